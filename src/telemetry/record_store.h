// The records of one decode run: a fixed table of 2000 telemetry records, reused from run to run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvanel {

inline constexpr int kChannelCount = 92;
inline constexpr int kMaxRecords = 2000;

// Which satellite sent a telemetry frame, from its source callsign.
enum class Satellite : std::uint8_t { Xw2E, Xw2F };

struct TelemetryRecord {
  std::array<double, kChannelCount> values{};
  // Bytes exactly as the timestamp frame carried them (one byte per character).
  std::string timeText;
  // The three numbers after the time in a text timestamp frame.
  std::array<double, 3> timestampNumbers{};
  Satellite satellite = Satellite::Xw2E;
};

class RecordStore {
 public:
  RecordStore() : records_(kMaxRecords) {}

  int RecordCount() const { return recordCount_; }

  // Records are numbered from 1. Records above RecordCount() keep what an earlier run left there.
  const TelemetryRecord& Record(int n) const {
    return records_.at(static_cast<std::size_t>(n - 1));
  }

  // Starts a new run: the count goes back to 0, the records themselves stay as they are.
  void StartRun() {
    recordCount_ = 0;
    notStored_ = 0;
  }

  // The next record of the run, or nullptr when the table is full; frames that find it full are
  // counted so that the user can be told how many were not kept.
  TelemetryRecord* Append() {
    if (recordCount_ == kMaxRecords) {
      ++notStored_;
      return nullptr;
    }
    return &records_[static_cast<std::size_t>(recordCount_++)];
  }

  // Telemetry frames of this run that arrived after the table was full.
  std::uint64_t NotStored() const { return notStored_; }

 private:
  std::vector<TelemetryRecord> records_;
  int recordCount_ = 0;
  std::uint64_t notStored_ = 0;
};

}  // namespace orvanel
