// orvanel-cli --kiss-tcp and --kiss-serial: live reception from a TNC, the CSV written as records
// arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/live_session.h"
#include "live/influx_sender.h"
#include "telemetry/record_store.h"

namespace orvanel {

struct LiveCliOptions {
  TncAddress address;
  std::string serialInit;                  // sent to a serial TNC each time it is opened
  std::optional<std::string> recordPath;   // keep the received bytes here
  std::string recordFolder;                // or a recording per connection in this folder...
  bool recordDaily = false;                // ...and a new one at each UTC midnight
  std::string csvPath;                     // "-" for standard output, empty for none
  std::optional<double> forSeconds;        // end after this long
  std::optional<ForwardSettings> forward;  // forward the satellite frames
  std::string forwardQueue;                // folder of the queues of frames not yet accepted
  int maxRecords = kDefaultMaxRecords;     // the most records the run keeps
  bool summary = false;                    // --summary: the counts and passes at the end
  std::string stationLog;                  // the station log's file, empty for none
  bool replaceCsv = false;                 // --force: a new CSV may take an existing file's name
  std::optional<InfluxTarget> influx{};    // send the records as points
  std::string influxQueue{};               // folder of the queues of points not yet written
  std::string observer{};                  // CALLSIGN: the points' observer
  // A recording goes on in the next file before it grows past this.
  std::uint64_t recordingLimit = std::uint64_t{kDefaultRecordingMb} * kBytesPerMb;
};

// Runs until --for is over or the user asks it to stop (SIGINT or SIGTERM; on Windows Ctrl-C,
// Ctrl-Break or closing the console); returns the exit status (0 after a clean end, 1 when the CSV
// could not be written: at once, before connecting, when it cannot be opened or is an existing
// file and replaceCsv is not set).
int RunLive(const LiveCliOptions& options);

}  // namespace orvanel
