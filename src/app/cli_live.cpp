#include "app/cli_live.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "app/influx_feed.h"
#include "app/session.h"
#include "live/http_post.h"
#include "live/post_worker.h"
#include "live/serial_port.h"
#include "live/station_log.h"
#include "live/tcp_client.h"
#include "live/utc_time.h"
#include "output/csv_writer.h"
#include "output/file_output.h"
#include "platform/process.h"
#include "telemetry/number_text.h"
#include "telemetry/profile_set.h"

namespace orvanel {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

// The CSV, one line per record as it arrives, flushed so that a reader of a pipe or of the file
// sees it at once. A file the user had is never written over: it is refused, or with --force a
// new file takes its name (see OpenGrowingFile).
class CsvStream {
 public:
  bool Open(const std::string& path, bool replace) {
    path_ = path;
    if (path.empty()) return true;
    if (path == "-") {
      file_ = stdout;
    } else {
      std::string error;
      owned_.reset(OpenGrowingFile(path, replace, error));
      file_ = owned_.get();
      if (!file_ && error == std::strerror(EEXIST)) {
        error = "it exists, and the live CSV replaces a file only with --force";
      }
      if (!file_) return Fail(error.c_str());
    }
    return Put(CsvHeaderLine());
  }
  bool WriteNew(const RecordStore& store, char decimalMark) {
    if (!file_) return false;
    std::string lines;
    for (; written_ < store.RecordCount(); ++written_) {
      // The live CSV has the XW-2E/F form; records of an added profile's family are left out.
      if (!IsBuiltInSatellite(store.SatelliteOf(written_ + 1))) continue;
      AppendCsvLine(lines, store.Record(written_ + 1), decimalMark);
    }
    return lines.empty() || Put(lines);
  }
  bool Failed() const { return failed_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  bool Put(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
      return Fail(std::strerror(errno));
    }
    return true;
  }
  bool Fail(const char* reason) {
    if (!failed_) {
      std::cerr << "orvanel-cli: the CSV could not be written to "
                << (path_ == "-" ? std::string("standard output") : path_) << ": " << reason
                << "\n";
    }
    failed_ = true;
    file_ = nullptr;
    return false;
  }

  std::unique_ptr<std::FILE, Closer> owned_;
  std::FILE* file_ = nullptr;
  std::string path_;
  int written_ = 0;
  bool failed_ = false;
};

}  // namespace

int RunLive(const LiveCliOptions& options) {
  // Before anything is received: a CSV that cannot be written ends the run at once.
  CsvStream csv;
  if (!csv.Open(options.csvPath, options.replaceCsv)) return 1;
  platform::InstallStopHandlers(stopRequested);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      options.forSeconds ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(*options.forSeconds))
                         : Clock::time_point::max();
  const auto over = [&] { return stopRequested != 0 || Clock::now() >= end; };
  const auto untilEnd = [&](std::chrono::milliseconds most) {
    if (end == Clock::time_point::max()) return most;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(most, left));
  };

  Session session(UserDecimalMark());
  session.SetMaxRecords(options.maxRecords);
  session.InitChannelCaptions();
  LiveSession live(session, options.address);
  if (options.recordPath) live.RecordToFile(*options.recordPath);
  if (!options.recordFolder.empty()) live.RecordToFolder(options.recordFolder);
  live.NewFileEachUtcDay(options.recordDaily);
  live.LimitRecordingSize(options.recordingLimit);
  StationLog stationLog(options.stationLog);
  if (!options.stationLog.empty()) live.LogTo(&stationLog);
  live.Start();
  // The status, and what was heard so far, so that a silent TNC shows at once.
  const auto say = [&] {
    std::cerr << live.StatusText() << " [" << live.health().CountsText() << "]" << std::endl;
  };
  // Passes of satellites silent for five minutes, said and logged once.
  const auto endPasses = [&](bool all) {
    for (const PassSummary& pass : live.EndPasses(WallClockMs(), all))
      if (options.summary) std::cerr << pass.Text() << std::endl;
  };

  // Posts go to a thread of their own: whatever the server does, reception, the recording and the
  // CSV go on, and the end of the run waits for no answer.
  std::unique_ptr<PostWorker> poster;
  std::string shownUrl;
  if (options.forward) {
    live.ForwardWith(std::make_unique<Forwarder>(*options.forward, options.forwardQueue));
    shownUrl = UrlForDisplay(options.forward->url);
#if defined(ORVANEL_HAVE_HTTP)
    poster = std::make_unique<PostWorker>(
        [url = options.forward->url](const std::string& body, const std::atomic<bool>& stop) {
          return HttpPostForm(url, body, stop);
        });
#endif
    std::cerr << "Forwarding to " << shownUrl << ": " << live.forwarder()->StatusText()
              << std::endl;
  }
  // Records go to InfluxDB within a second of their arrival, on the feed's own thread.
  std::unique_ptr<InfluxFeed> influx;
  bool influxWorks = true;
#if defined(ORVANEL_HAVE_HTTP)
  if (options.influx) {
    influx = std::make_unique<InfluxFeed>(*options.influx, options.influxQueue, RecordSource::Live,
                                          options.observer, 1000, &HttpExchange);
    std::cerr << "Sending records to " << InfluxTargetText(*options.influx) << std::endl;
  }
#endif
  // Collects the answer of the last post and hands over the next body; one line on standard error
  // when forwarding (or sending to InfluxDB) starts or stops working.
  bool forwardingWorks = true;
  const auto forward = [&] {
    if (influx) {
      influx->AddNewRecords(session.store());
      influx->Pump();
      if (influx->sender().Working() != influxWorks) {
        influxWorks = influx->sender().Working();
        std::cerr << influx->StatusText() << std::endl;
      }
    }
    Forwarder* forwarder = live.forwarder();
    if (forwarder == nullptr || !poster) return;
    if (const std::optional<PostResult> answer = poster->TakeAnswer()) {
      forwarder->Sent(*answer, WallClockMs());
      live.ForwardingChanged();
      if (answer->Accepted() != forwardingWorks) {
        forwardingWorks = answer->Accepted();
        std::cerr << "Forwarding to " << shownUrl << ": " << forwarder->StatusText() << std::endl;
        live.LogEvent(
            std::string(forwardingWorks ? "forwarding works again: " : "forwarding failed: ") +
            shownUrl + ": " + forwarder->StatusText() + "; " + std::to_string(forwarder->Queued()) +
            " frames queued");
      }
    }
    if (!poster->Busy() && !over()) {
      if (std::optional<std::string> body = forwarder->NextToSend(WallClockMs()))
        poster->Start(std::move(*body));
    }
  };
  const auto waitUntil = [&](Clock::time_point until) {
    while (!over() && Clock::now() < until) {
      forward();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };

  TcpClient client;
  SerialPort serial;
  ByteStream& stream = options.address.serial ? static_cast<ByteStream&>(serial) : client;
  // Opens the serial line, or connects; the reason when it failed.
  const auto open = [&]() -> std::string {
    if (!options.address.serial) {
      return client.Connect(options.address.host, options.address.port,
                            untilEnd(std::chrono::milliseconds(10000)), stopRequested);
    }
    std::string error = serial.Open(*options.address.serial);
    if (error.empty() && !options.serialInit.empty()) {
      error = serial.Write(options.serialInit);
      if (!error.empty()) {
        error = "the text that starts KISS could not be sent: " + error;
        serial.Close();
      }
    }
    return error;
  };
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::string recordingError;
  // Reception goes on without the recording, but the run did not keep what it was asked to.
  std::string firstRecordingError;
  const auto noteRecording = [&] {
    recordingError = live.RecordingError();
    if (firstRecordingError.empty()) firstRecordingError = recordingError;
  };
  while (!over()) {
    live.Connecting();
    say();
    const std::string error = open();
    if (!error.empty()) {
      if (over()) break;
      const std::chrono::seconds wait = live.Lost(error);
      say();
      waitUntil(Clock::now() + wait);
      continue;
    }
    live.Connected(WallClockMs());
    say();
    if (!live.RecordingError().empty()) noteRecording();
    std::string lostReason;
    while (!over()) {
      std::size_t received = 0;
      std::string readError;
      const ByteStream::Result result =
          stream.Read(buffer.data(), buffer.size(), received,
                      untilEnd(std::chrono::milliseconds(100)), readError);
      if (result == ByteStream::Result::Data) {
        live.Received(std::span(buffer.data(), received), WallClockMs());
        csv.WriteNew(session.store(), session.decimalMark());
        forward();
        if (live.RecordingError() != recordingError) {
          noteRecording();
          say();
        }
      } else if (result == ByteStream::Result::Nothing) {
        forward();
        endPasses(false);
      } else if (result == ByteStream::Result::Closed) {
        // A serial device ends its input when it is unplugged or hung up.
        lostReason = options.address.serial ? "the device ended its input" : "closed by the peer";
        break;
      } else if (result == ByteStream::Result::Failed) {
        lostReason = readError;
        break;
      }
    }
    stream.Close();
    if (over()) break;
    const std::chrono::seconds wait = live.Lost(lostReason);
    csv.WriteNew(session.store(), session.decimalMark());
    say();
    waitUntil(Clock::now() + wait);
  }
  stream.Close();
  // What is being posted stays queued for the next run.
  if (poster) poster->Abandon(std::chrono::milliseconds(300));
  endPasses(true);
  live.Stop();
  csv.WriteNew(session.store(), session.decimalMark());
  say();
  if (influx) {
    // A short last chance for what gathered; the rest waits in the queue for the next run.
    influx->AddNewRecords(session.store());
    static const std::atomic<bool> never{false};
    influx->Drain(std::chrono::seconds(2), never);
    influx->Abandon();
    std::cerr << influx->StatusText() << std::endl;
  }
  if (live.RecordingError() != recordingError) noteRecording();
  if (options.summary) {
    const ReceptionCounts counts = live.health().Counts();
    std::cerr << "Summary: " << live.health().CountsText() << "; forwarded " << counts.forwarded
              << ", " << counts.queued << " still queued" << std::endl;
  }
  if (!firstRecordingError.empty()) {
    std::cerr << "orvanel-cli: the recording is incomplete: " << firstRecordingError << "\n";
  }
  return csv.Failed() || !firstRecordingError.empty() ? 1 : 0;
}

}  // namespace orvanel
