#include "telemetry/record_store.h"

#include <algorithm>
#include <cstring>

#include "telemetry/channel_table.h"

namespace orvanel {
namespace {

// Time texts are kept in blocks of this size; a text never spans two blocks (a timestamp text
// holds at most 510 bytes).
constexpr std::size_t kTextBlockSize = 64 * 1024;

}  // namespace

// The records of 4096 slots, allocated as one piece when the first of them is written, so that a
// growing run never copies what it holds.
struct RecordStore::Chunk {
  std::array<std::uint8_t, kChunkRecords * kTelemetryByteCount> bytes;
  std::array<std::uint32_t, kChunkRecords> stamp;
  std::array<Satellite, kChunkRecords> satellite;
};

RecordStore::RecordStore(int maxRecords) : maxRecords_(std::max(1, maxRecords)) {}

RecordStore::~RecordStore() = default;
RecordStore::RecordStore(RecordStore&&) noexcept = default;
RecordStore& RecordStore::operator=(RecordStore&&) noexcept = default;

void RecordStore::SetMaxRecords(int maxRecords) {
  maxRecords_ = std::max(1, maxRecords);
}

void RecordStore::SetSink(RecordSink* sink, int keptRecords) {
  sink_ = sink;
  keptRecords_ = std::max(0, keptRecords);
}

const std::uint8_t* RecordStore::Bytes(std::size_t slot) const {
  return chunks_[slot / kChunkRecords]->bytes.data() + (slot % kChunkRecords) * kTelemetryByteCount;
}

std::string_view RecordStore::StampText(const Stamp& stamp) const {
  return {textBlocks_[stamp.block].get() + stamp.offset, stamp.length};
}

TelemetryRecord RecordStore::Record(int n) const {
  TelemetryRecord record;
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) return record;
  const auto slot = static_cast<std::size_t>(n - 1);
  const Chunk& chunk = *chunks_[slot / kChunkRecords];
  DecodeChannels(Bytes(slot), record.values);
  const Stamp& stamp = stamps_[chunk.stamp[slot % kChunkRecords]];
  record.timeText = StampText(stamp);
  record.timestampNumbers = numbers_[stamp.numbers];
  record.satellite = chunk.satellite[slot % kChunkRecords];
  return record;
}

void RecordStore::DecodeValues(int n, std::array<double, kChannelCount>& values) const {
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) {
    values.fill(0);
    return;
  }
  DecodeChannels(Bytes(static_cast<std::size_t>(n - 1)), values);
}

Satellite RecordStore::SatelliteOf(int n) const {
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) return Satellite::Xw2E;
  const auto slot = static_cast<std::size_t>(n - 1);
  return chunks_[slot / kChunkRecords]->satellite[slot % kChunkRecords];
}

double RecordStore::Value(int n, int channel) const {
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) return 0;
  return ChannelValue(channel, Bytes(static_cast<std::size_t>(n - 1)));
}

std::string_view RecordStore::TimeText(int n) const {
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) return {};
  const auto slot = static_cast<std::size_t>(n - 1);
  return StampText(stamps_[chunks_[slot / kChunkRecords]->stamp[slot % kChunkRecords]]);
}

void RecordStore::StartRun() {
  ++runNumber_;
  recordCount_ = 0;
  notStored_ = 0;
  DropUnusedStamps();
}

// Keeps the stamps that the slots still refer to, so the timestamps a program keeps are bounded by
// its largest run, however many runs it makes.
void RecordStore::DropUnusedStamps() {
  constexpr std::uint32_t kUnmapped = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> newIndex(stamps_.size(), kUnmapped);
  std::deque<Stamp> oldStamps;
  std::deque<std::array<double, 3>> oldNumbers;
  std::vector<std::unique_ptr<char[]>> oldBlocks;
  oldStamps.swap(stamps_);
  oldNumbers.swap(numbers_);
  oldBlocks.swap(textBlocks_);
  textUsed_ = 0;
  runFirstStamp_ = 0;
  for (std::size_t slot = 0; slot < Slots(); ++slot) {
    std::uint32_t& stamp = chunks_[slot / kChunkRecords]->stamp[slot % kChunkRecords];
    if (newIndex[stamp] == kUnmapped) {
      const Stamp& old = oldStamps[stamp];
      newIndex[stamp] =
          InternStamp(std::string_view(oldBlocks[old.block].get() + old.offset, old.length),
                      oldNumbers[old.numbers]);
    }
    stamp = newIndex[stamp];
  }
  runFirstStamp_ = static_cast<std::uint32_t>(stamps_.size());
}

std::uint32_t RecordStore::InternStamp(std::string_view timeText,
                                       const std::array<double, 3>& numbers) {
  // The records after one timestamp frame share its stamp; so do runs of equal numbers.
  if (stamps_.size() > runFirstStamp_) {
    const Stamp& last = stamps_.back();
    if (std::memcmp(numbers_[last.numbers].data(), numbers.data(), sizeof numbers) == 0 &&
        StampText(last) == timeText) {
      return static_cast<std::uint32_t>(stamps_.size() - 1);
    }
  }
  Stamp stamp{};
  if (!numbers_.empty() &&
      std::memcmp(numbers_.back().data(), numbers.data(), sizeof numbers) == 0) {
    stamp.numbers = static_cast<std::uint32_t>(numbers_.size() - 1);
  } else {
    numbers_.push_back(numbers);
    stamp.numbers = static_cast<std::uint32_t>(numbers_.size() - 1);
  }
  if (textBlocks_.empty() || textUsed_ + timeText.size() > kTextBlockSize) {
    textBlocks_.push_back(std::make_unique<char[]>(std::max(kTextBlockSize, timeText.size())));
    textUsed_ = 0;
  }
  stamp.block = static_cast<std::uint32_t>(textBlocks_.size() - 1);
  stamp.offset = static_cast<std::uint32_t>(textUsed_);
  stamp.length = static_cast<std::uint32_t>(timeText.size());
  if (!timeText.empty())
    std::memcpy(textBlocks_.back().get() + textUsed_, timeText.data(), timeText.size());
  textUsed_ += timeText.size();
  stamps_.push_back(stamp);
  return static_cast<std::uint32_t>(stamps_.size() - 1);
}

void RecordStore::Append(const std::uint8_t* telemetry, std::string_view timeText,
                         const std::array<double, 3>& timestampNumbers, Satellite satellite) {
  if (Full()) {
    CountNotStored();
    return;
  }
  const int n = ++recordCount_;
  if (n <= keptRecords_) {
    const auto slot = static_cast<std::size_t>(n - 1);
    if (slot / kChunkRecords >= chunks_.size()) chunks_.push_back(std::make_unique<Chunk>());
    Chunk& chunk = *chunks_[slot / kChunkRecords];
    std::memcpy(chunk.bytes.data() + (slot % kChunkRecords) * kTelemetryByteCount, telemetry,
                kTelemetryByteCount);
    chunk.stamp[slot % kChunkRecords] = InternStamp(timeText, timestampNumbers);
    chunk.satellite[slot % kChunkRecords] = satellite;
    slots_ = std::max(slots_, slot + 1);
  }
  if (sink_ != nullptr) {
    std::array<double, kChannelCount> values{};
    DecodeChannels(telemetry, values);
    sink_->OnRecord(n, timeText, satellite, values);
  }
}

}  // namespace orvanel
