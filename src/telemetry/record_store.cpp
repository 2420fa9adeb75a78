#include "telemetry/record_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "telemetry/channel_table.h"
#include "telemetry/profile_set.h"

namespace orvanel {
namespace {

// Time texts are kept in blocks of this size; a text never spans two blocks (a timestamp text
// holds at most 510 bytes; a longer one would get a block of its own).
constexpr int kTextOffsetBits = 16;
constexpr std::size_t kTextBlockSize = std::size_t{1} << kTextOffsetBits;
constexpr std::size_t kMaxTextBlocks = std::size_t{1} << (32 - kTextOffsetBits);

// The numbers as three whole numbers when each is one exactly (and -0 is not), else nothing.
bool AsWholeNumbers(const std::array<double, 3>& numbers, std::array<std::int32_t, 3>& whole) {
  for (std::size_t i = 0; i < 3; ++i) {
    const double x = numbers[i];
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) return false;  // NaN fails too
    whole[i] = static_cast<std::int32_t>(x);
    if (std::bit_cast<std::uint64_t>(static_cast<double>(whole[i])) !=
        std::bit_cast<std::uint64_t>(x)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The records of 4096 slots, allocated as one piece when the first of them is written, so that a
// growing run never copies what it holds.
struct RecordStore::Chunk {
  explicit Chunk(std::size_t slotBytes)
      : bytes(std::make_unique<std::uint8_t[]>(kChunkRecords * slotBytes)) {}
  std::unique_ptr<std::uint8_t[]> bytes;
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
  return chunks_[slot / kChunkRecords]->bytes.get() + (slot % kChunkRecords) * slotBytes_;
}

std::string_view RecordStore::StampText(std::uint32_t stamp) const {
  const std::uint32_t start = stamps_[stamp].text;
  const std::uint32_t block = start >> kTextOffsetBits;
  const std::uint32_t offset = start & (kTextBlockSize - 1);
  std::uint32_t end = textBlockUsed_[block];
  if (stamp + 1 < stamps_.size() && stamps_[stamp + 1].text >> kTextOffsetBits == block)
    end = stamps_[stamp + 1].text & (kTextBlockSize - 1);
  return {textBlocks_[block].get() + offset, end - offset};
}

std::array<double, 3> RecordStore::StampNumbers(std::uint32_t stamp) const {
  const std::uint32_t numbers = stamps_[stamp].numbers;
  if (numbers & kOtherNumbers) return otherNumbers_[numbers & ~kOtherNumbers];
  const auto& whole = wholeNumbers_[numbers];
  return {static_cast<double>(whole[0]), static_cast<double>(whole[1]),
          static_cast<double>(whole[2])};
}

TelemetryRecord RecordStore::Record(int n) const {
  TelemetryRecord record;
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) return record;
  const auto slot = static_cast<std::size_t>(n - 1);
  const Chunk& chunk = *chunks_[slot / kChunkRecords];
  record.satellite = chunk.satellite[slot % kChunkRecords];
  DecodeValues(n, record.values);
  const std::uint32_t stamp = chunk.stamp[slot % kChunkRecords];
  record.timeText = StampText(stamp);
  record.timestampNumbers = StampNumbers(stamp);
  return record;
}

void RecordStore::DecodeValues(int n, std::vector<double>& values) const {
  const Satellite satellite = SatelliteOf(n);
  if (IsBuiltInSatellite(satellite)) {
    if (n < 1 || static_cast<std::size_t>(n) > Slots()) {
      values.assign(kChannelCount, 0);
      return;
    }
    DecodeChannels(Bytes(static_cast<std::size_t>(n - 1)), values);
    return;
  }
  const Profile& profile = ProfileOf(satellite);
  values.resize(profile.channels.size());
  const std::uint8_t* bytes = TelemetryBytes(n);
  for (int c = 0; c < profile.ChannelCount(); ++c)
    values[static_cast<std::size_t>(c)] = profile.ChannelValue(c, bytes);
}

void RecordStore::DecodeValues(int n, std::array<double, kChannelCount>& values) const {
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) {
    values.fill(0);
    return;
  }
  DecodeChannels(Bytes(static_cast<std::size_t>(n - 1)), values);
}

Satellite RecordStore::SatelliteOf(int n) const {
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) return Satellite{};
  const auto slot = static_cast<std::size_t>(n - 1);
  return chunks_[slot / kChunkRecords]->satellite[slot % kChunkRecords];
}

const std::uint8_t* RecordStore::TelemetryBytes(int n) const {
  // A record that is not held reads as zeros, whatever its profile's window.
  static constexpr std::array<std::uint8_t, 512> kZeros{};
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) return kZeros.data();
  return Bytes(static_cast<std::size_t>(n - 1));
}

std::string_view RecordStore::TimeText(int n) const {
  if (n < 1 || static_cast<std::size_t>(n) > Slots()) return {};
  const auto slot = static_cast<std::size_t>(n - 1);
  return StampText(chunks_[slot / kChunkRecords]->stamp[slot % kChunkRecords]);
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
  RecordStore old(1);
  old.stamps_.swap(stamps_);
  old.wholeNumbers_.swap(wholeNumbers_);
  old.otherNumbers_.swap(otherNumbers_);
  old.textBlocks_.swap(textBlocks_);
  old.textBlockUsed_.swap(textBlockUsed_);
  runFirstStamp_ = 0;
  for (std::size_t slot = 0; slot < Slots(); ++slot) {
    std::uint32_t& stamp = chunks_[slot / kChunkRecords]->stamp[slot % kChunkRecords];
    if (newIndex[stamp] == kUnmapped)
      newIndex[stamp] = InternStamp(old.StampText(stamp), old.StampNumbers(stamp));
    stamp = newIndex[stamp];
  }
  runFirstStamp_ = static_cast<std::uint32_t>(stamps_.size());
}

std::uint32_t RecordStore::StoreNumbers(const std::array<double, 3>& numbers) {
  std::array<std::int32_t, 3> whole{};
  if (AsWholeNumbers(numbers, whole)) {
    if (wholeNumbers_.empty() || wholeNumbers_.back() != whole) wholeNumbers_.push_back(whole);
    return static_cast<std::uint32_t>(wholeNumbers_.size() - 1);
  }
  if (otherNumbers_.empty() ||
      std::memcmp(otherNumbers_.back().data(), numbers.data(), sizeof numbers) != 0) {
    otherNumbers_.push_back(numbers);
  }
  return static_cast<std::uint32_t>(otherNumbers_.size() - 1) | kOtherNumbers;
}

std::uint32_t RecordStore::InternStamp(std::string_view timeText,
                                       const std::array<double, 3>& numbers) {
  // The records after one timestamp frame share its stamp; so do runs of equal numbers.
  if (stamps_.size() > runFirstStamp_) {
    const auto last = static_cast<std::uint32_t>(stamps_.size() - 1);
    const std::array<double, 3> lastNumbers = StampNumbers(last);
    if (std::memcmp(lastNumbers.data(), numbers.data(), sizeof numbers) == 0 &&
        StampText(last) == timeText) {
      return last;
    }
  }
  // A text that would end right at the block's end starts a new block, so that an offset always
  // stays below 2^16.
  if (textBlocks_.empty() || textBlockUsed_.back() + timeText.size() >= kTextBlockSize) {
    // Some 3,000 timestamps fit a block, so the blocks run out only far beyond any memory.
    if (textBlocks_.size() == kMaxTextBlocks) throw std::length_error("too many time texts");
    textBlocks_.push_back(std::make_unique<char[]>(std::max(kTextBlockSize, timeText.size())));
    textBlockUsed_.push_back(0);
  }
  Stamp stamp{};
  stamp.numbers = StoreNumbers(numbers);
  std::uint32_t& used = textBlockUsed_.back();
  stamp.text = static_cast<std::uint32_t>(textBlocks_.size() - 1) << kTextOffsetBits | used;
  if (!timeText.empty())
    std::memcpy(textBlocks_.back().get() + used, timeText.data(), timeText.size());
  used += static_cast<std::uint32_t>(timeText.size());
  stamps_.push_back(stamp);
  return static_cast<std::uint32_t>(stamps_.size() - 1);
}

void RecordStore::Append(const std::uint8_t* telemetry, std::size_t byteCount,
                         std::string_view timeText, const std::array<double, 3>& timestampNumbers,
                         Satellite satellite) {
  if (Full()) {
    CountNotStored();
    return;
  }
  const int n = ++recordCount_;
  if (n <= keptRecords_) {
    const auto slot = static_cast<std::size_t>(n - 1);
    if (slot / kChunkRecords >= chunks_.size()) {
      if (chunks_.empty()) slotBytes_ = std::max(kTelemetryByteCount, LargestRecordWindow());
      chunks_.push_back(std::make_unique<Chunk>(slotBytes_));
    }
    Chunk& chunk = *chunks_[slot / kChunkRecords];
    std::uint8_t* bytes = chunk.bytes.get() + (slot % kChunkRecords) * slotBytes_;
    const std::size_t kept = std::min(byteCount, slotBytes_);
    std::memcpy(bytes, telemetry, kept);
    // The rest of a wide slot would hold an earlier record's bytes.
    if (kept < slotBytes_) std::memset(bytes + kept, 0, slotBytes_ - kept);
    chunk.stamp[slot % kChunkRecords] = InternStamp(timeText, timestampNumbers);
    chunk.satellite[slot % kChunkRecords] = satellite;
    slots_ = std::max(slots_, slot + 1);
  }
  if (sink_ != nullptr) sink_->OnRecord(n, timeText, satellite, telemetry);
}

}  // namespace orvanel
