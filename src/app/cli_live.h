// orvanel-cli --kiss-tcp: live reception from a TNC, the CSV written as records arrive.
#pragma once

#include <optional>
#include <string>

#include "app/live_session.h"
#include "telemetry/record_store.h"

namespace orvanel {

struct LiveCliOptions {
  TncAddress address;
  std::optional<std::string> recordPath;   // keep the received bytes here
  std::string csvPath;                     // "-" for standard output
  std::optional<double> forSeconds;        // end after this long
  std::optional<ForwardSettings> forward;  // forward the satellite frames
  std::string forwardQueue;                // folder of the frames not yet accepted
  int maxRecords = kDefaultMaxRecords;     // the most records the run keeps
};

// Runs until --for is over or the user asks it to stop (SIGINT or SIGTERM; on Windows Ctrl-C,
// Ctrl-Break or closing the console); returns the exit status (0 after a clean end, 1 when the CSV
// could not be written).
int RunLive(const LiveCliOptions& options);

}  // namespace orvanel
