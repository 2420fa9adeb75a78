/*
 * Ties orvanel-cli's InfluxDB options to CLI11 and turns them into output. InfluxCliTarget lays
 * the command line's values over the target from the settings and checks the result.
 * InfluxFileOutput turns each record into line protocol points in a buffer and writes the buffer
 * out in chunks. Finish must follow the last record: it writes the rest, reports to standard error
 * and says whether everything was written.
 */
#include "app/cli_influx.h"

#include <cstdio>
#include <iostream>

namespace orvanel {

void DefineInfluxOptions(CLI::App& app, InfluxCliOptions& options, bool sending) {
  app.add_option("--influx-out", options.outPath,
                 "also write every record of the run with a date and time as an InfluxDB line "
                 "protocol point to FILE ('-' for standard output)")
      ->type_name("FILE");
  // A build without posting offers only --influx-out.
  if (!sending) return;
  app.add_flag("--influx", options.send,
               "send every record with a date and time as a point to the InfluxDB server of "
               "INFLUX_URL and INFLUX_DB (or INFLUX_ORG and INFLUX_BUCKET) in conf.ini, with "
               "INFLUX_TOKEN; batches not yet written wait in "
               "~/.local/share/orvanel/influx-queue for the next run");
  app.add_option("--influx-url", options.url,
                 "as --influx, to the server at URL (e.g. http://localhost:8086)")
      ->type_name("URL");
  app.add_option("--influx-db", options.database, "with --influx: the InfluxDB 1.x database")
      ->type_name("NAME");
  app.add_option("--influx-org", options.org, "with --influx: the InfluxDB 2 organisation")
      ->type_name("ORG");
  app.add_option("--influx-bucket", options.bucket,
                 "with --influx: the InfluxDB 2 bucket (the 2.x write API is used)")
      ->type_name("BUCKET");
}

std::optional<InfluxTarget> InfluxCliTarget(const InfluxCliOptions& options,
                                            const InfluxTarget& fromSettings,
                                            std::string& problem) {
  // Only options that were given override a field, so --influx-url alone keeps the database or
  // bucket from the settings.
  InfluxTarget target = fromSettings;
  if (options.url) target.url = *options.url;
  if (options.database) target.database = *options.database;
  if (options.org) target.org = *options.org;
  if (options.bucket) target.bucket = *options.bucket;
  // The merged target is checked as a whole, so the problem may lie in a value from the settings.
  problem = InfluxTargetProblem(target);
  if (!problem.empty()) return std::nullopt;
  return target;
}

InfluxFileOutput::InfluxFileOutput(std::string file, std::string_view observer)
    : file_(std::move(file)), lines_(SatelliteSeries(), RecordSource::File, observer) {
  // For "-" no file is opened. A failed Open is kept in error_, later flushes skip the file, and
  // Finish reports it.
  if (file_ != "-") error_ = output_.Open(file_);
}

void InfluxFileOutput::OnRecord(int, std::string_view timeText, Satellite satellite,
                                const std::uint8_t* telemetry) {
  lines_.Append(buffer_, timeText, satellite, telemetry);
  // 256 << 10 is 262144 bytes, so the buffer stays near 256 KiB however long the run is.
  if (buffer_.size() >= (256 << 10)) Flush();
}

void InfluxFileOutput::Flush() {
  if (file_ == "-") {
    // A short write is only noted here; Finish reports it once.
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size())
      stdoutFailed_ = true;
  } else if (error_.empty()) {
    // With an earlier error the buffer is dropped, but it is still cleared below.
    output_.Write(buffer_);
  }
  buffer_.clear();
}

bool InfluxFileOutput::Finish() {
  Flush();
  if (file_ == "-") {
    // Success needs both the final fflush and every earlier write to have worked.
    if (std::fflush(stdout) == 0 && !stdoutFailed_) return true;
    std::cerr << "orvanel-cli: the points could not be written to standard output\n";
    return false;
  }
  // An open error is kept as it is; otherwise the error from finishing the file, if any, is the
  // one reported.
  if (error_.empty()) error_ = output_.Finish();
  if (!error_.empty()) {
    std::cerr << "orvanel-cli: " << file_ << " could not be written: " << error_ << "\n";
    return false;
  }
  std::cerr << file_ << " has been written (" << lines_.Written() << " points";
  if (lines_.WithoutTime() > 0)
    std::cerr << ", " << lines_.WithoutTime() << " records without a date and time left out";
  std::cerr << ")\n";
  return true;
}

}  // namespace orvanel
