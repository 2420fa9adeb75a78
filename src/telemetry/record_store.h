// The records of one decode run, reused from run to run. A record keeps only what its values are
// made from: the frame bytes the channel rules read, its time text and timestamp numbers (shared
// by the records that follow one timestamp frame) and its satellite. Values are decoded when a
// record is shown, plotted or written, so a million records fit in about a hundred megabytes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel {

inline constexpr int kChannelCount = 92;
// How many records a run keeps unless the settings say otherwise.
inline constexpr int kDefaultMaxRecords = 2000;
// "All": a run holds as many records as a count can number.
inline constexpr int kAllRecords = std::numeric_limits<int>::max();

// Frame positions the channel rules read; a record keeps these bytes of its frame.
inline constexpr int kTelemetryFirstPosition = 20;
inline constexpr int kTelemetryLastPosition = 88;
inline constexpr std::size_t kTelemetryByteCount =
    static_cast<std::size_t>(kTelemetryLastPosition - kTelemetryFirstPosition + 1);

// Which satellite sent a telemetry frame, from its source callsign: its number among the
// satellites of the loaded profiles (profile_set.h). The XW-2E/F profile's two come first; the
// satellites of added profiles follow.
enum class Satellite : std::uint8_t { Xw2E, Xw2F };

struct TelemetryRecord {
  // One value per channel of the satellite's profile (NaN for one its frame does not carry).
  std::vector<double> values = std::vector<double>(kChannelCount);
  // Bytes exactly as the timestamp frame carried them (one byte per character).
  std::string timeText;
  // The three numbers after the time in a text timestamp frame.
  std::array<double, 3> timestampNumbers{};
  Satellite satellite = Satellite::Xw2E;
};

// Takes every record of a run as it is stored, for output that must not wait for the whole run
// (or hold it): record n with its time text and the bytes its values are decoded from.
class RecordSink {
 public:
  // `telemetry` holds the positions of the record's frame that its satellite's profile keeps
  // (for XW-2E/F 20..88: DecodeChannels, InputOf).
  virtual void OnRecord(int n, std::string_view timeText, Satellite satellite,
                        const std::uint8_t* telemetry) = 0;

 protected:
  ~RecordSink() = default;
};

class RecordStore {
 public:
  explicit RecordStore(int maxRecords = kDefaultMaxRecords);
  ~RecordStore();
  RecordStore(RecordStore&&) noexcept;
  RecordStore& operator=(RecordStore&&) noexcept;

  // The most records a run holds (from 1; kAllRecords for no limit). Takes effect at once.
  void SetMaxRecords(int maxRecords);
  int MaxRecords() const { return maxRecords_; }

  // Hands every record to `sink` (or none) as it is stored and keeps only the first `keptRecords`
  // in memory, so a run of any length needs no more memory than those.
  void SetSink(RecordSink* sink, int keptRecords);

  int RecordCount() const { return recordCount_; }

  // Records are numbered from 1. Records above RecordCount() keep what an earlier run left there;
  // a number that no run ever reached (or a record not kept beside a sink) reads as zeros.
  TelemetryRecord Record(int n) const;
  // Whether record n's bytes are held; one that is not reads as zeros (as TelemetryRecord{}).
  bool Holds(int n) const { return n >= 1 && static_cast<std::size_t>(n) <= slots_; }
  // The values and satellite of record n alone, for output that goes through every record.
  void DecodeValues(int n, std::array<double, kChannelCount>& values) const;
  // The same for a record of any profile: one value per channel of its satellite's profile.
  void DecodeValues(int n, std::vector<double>& values) const;
  Satellite SatelliteOf(int n) const;
  // The bytes record n's channels are decoded from: the positions its profile keeps (for
  // XW-2E/F 20..88 of its frame; see InputOf).
  const std::uint8_t* TelemetryBytes(int n) const;
  std::string_view TimeText(int n) const;

  // Starts a new run: the count goes back to 0, the records themselves stay as they are.
  void StartRun();
  // Grows with every run, so that what was made from a run's records can tell it is still valid.
  std::uint64_t RunNumber() const { return runNumber_; }

  // True when the run holds MaxRecords() records: a frame now is not stored.
  bool Full() const { return recordCount_ >= maxRecords_; }
  // Stores the next record of the run. `telemetry` holds the `byteCount` bytes of the frame that
  // the satellite's profile keeps (XW-2E/F: positions 20..88). Does nothing but count the frame
  // when the run is full.
  void Append(const std::uint8_t* telemetry, std::size_t byteCount, std::string_view timeText,
              const std::array<double, 3>& timestampNumbers, Satellite satellite);
  void Append(const std::uint8_t* telemetry, std::string_view timeText,
              const std::array<double, 3>& timestampNumbers, Satellite satellite) {
    Append(telemetry, kTelemetryByteCount, timeText, timestampNumbers, satellite);
  }
  // A telemetry frame that found the run full.
  void CountNotStored() { ++notStored_; }

  // Telemetry frames of this run that arrived after the run was full.
  std::uint64_t NotStored() const { return notStored_; }

 private:
  static constexpr std::size_t kChunkRecords = 4096;
  struct Chunk;
  // One timestamp as records refer to it, in eight bytes, since a run may have one per record:
  // where its text starts in the text blocks (block number times 2^16 plus offset; the text ends
  // where the next stamp's starts, or at its block's end), and which numbers it carries.
  struct Stamp {
    std::uint32_t text;
    std::uint32_t numbers;  // an index into wholeNumbers_, or with kOtherNumbers into otherNumbers_
  };
  static constexpr std::uint32_t kOtherNumbers = 0x8000'0000u;

  std::size_t Slots() const { return slots_; }
  std::uint32_t InternStamp(std::string_view timeText, const std::array<double, 3>& numbers);
  std::string_view StampText(std::uint32_t stamp) const;
  std::array<double, 3> StampNumbers(std::uint32_t stamp) const;
  std::uint32_t StoreNumbers(const std::array<double, 3>& numbers);
  void DropUnusedStamps();
  const std::uint8_t* Bytes(std::size_t slot) const;

  int maxRecords_;
  int recordCount_ = 0;
  std::uint64_t runNumber_ = 0;
  std::uint64_t notStored_ = 0;
  RecordSink* sink_ = nullptr;
  int keptRecords_ = kAllRecords;

  std::vector<std::unique_ptr<Chunk>> chunks_;
  // Bytes a slot holds: the largest window of the loaded profiles, fixed with the first chunk.
  std::size_t slotBytes_ = 0;
  std::size_t slots_ = 0;  // records ever written, of this run or an earlier one
  std::deque<Stamp> stamps_;
  std::uint32_t runFirstStamp_ = 0;  // stamps before this one belong to earlier runs
  // Timestamp numbers are mostly whole (counters, frequencies in Hz), and whole numbers take half
  // the room.
  std::deque<std::array<std::int32_t, 3>> wholeNumbers_;
  std::deque<std::array<double, 3>> otherNumbers_;
  std::vector<std::unique_ptr<char[]>> textBlocks_;
  std::vector<std::uint32_t> textBlockUsed_;  // bytes used of each text block
};

}  // namespace orvanel
