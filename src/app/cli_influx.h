// orvanel-cli's InfluxDB options: --influx-out writes the run's points to a file, --influx and
// --influx-url send them to a server (the rest of the target from conf.ini's INFLUX_* keys).
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/influx_feed.h"
#include "output/file_output.h"
#include "output/influx_line.h"

namespace orvanel {

struct InfluxCliOptions {
  std::optional<std::string> outPath;  // --influx-out
  bool send = false;                   // --influx
  std::optional<std::string> url;      // --influx-url
  std::optional<std::string> database;
  std::optional<std::string> org;
  std::optional<std::string> bucket;
  // Records are sent to a server.
  bool Sending() const { return send || url.has_value(); }
};

// `sending` is false in a build that cannot post: the sending options are left out.
void DefineInfluxOptions(CLI::App& app, InfluxCliOptions& options, bool sending);

// conf.ini's target with the command line's values over it; nullopt, with why in `problem`, when
// it cannot be used.
std::optional<InfluxTarget> InfluxCliTarget(const InfluxCliOptions& options,
                                            const InfluxTarget& fromSettings, std::string& problem);

// Hands every record to each of several sinks.
class RecordSinks final : public RecordSink {
 public:
  void Add(RecordSink* sink) {
    if (sink != nullptr) sinks_.push_back(sink);
  }
  bool Empty() const { return sinks_.empty(); }
  void OnRecord(int n, std::string_view timeText, Satellite satellite,
                const std::uint8_t* telemetry) override {
    for (RecordSink* sink : sinks_)
      sink->OnRecord(n, timeText, satellite, telemetry);
  }

 private:
  std::vector<RecordSink*> sinks_;
};

// The points of the run into a file ("-": standard output), written as records are decoded; a
// file replaces the old one when it is whole.
class InfluxFileOutput final : public RecordSink {
 public:
  InfluxFileOutput(std::string file, std::string_view observer);
  void OnRecord(int n, std::string_view timeText, Satellite satellite,
                const std::uint8_t* telemetry) override;
  // Writes the rest and puts the file in place; false (with a message) on failure.
  bool Finish();
  std::uint64_t Written() const { return lines_.Written(); }
  std::uint64_t WithoutTime() const { return lines_.WithoutTime(); }

 private:
  void Flush();

  std::string file_;
  InfluxLineWriter lines_;
  OutputFile output_;
  std::string error_;
  bool stdoutFailed_ = false;
  std::string buffer_;
};

}  // namespace orvanel
