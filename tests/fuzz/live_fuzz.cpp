// libFuzzer target: arbitrary bytes as the connections of a live run (laid out as the decoder's
// inputs, see fuzz_input.h: byte 0 seeds the block sizes, the logs are the connections). Each
// connection's bytes go to a LiveSession that stamps, decodes and records them into a folder of
// its own. Then
//  - each recording must hold exactly the stamped stream of its connection (a ReceptionStamper
//    fed the same blocks at the same times);
//  - decoding the recordings afterwards, as a run of logs, must give what the live run gave: the
//    same counts for every connection and the same records, time texts included.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "app/live_session.h"
#include "app/session.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "live/reception_stamper.h"

namespace orvanel {
namespace {

using fuzz::Check;

constexpr std::uint64_t kStartMs = 1456833600000;  // 2016-03-01 12:00:00

// A folder of this process's own for the recordings, emptied for every input.
class RecordingFolder {
 public:
  RecordingFolder() {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    path_ = base / ("orvanel-live-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~RecordingFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  void Empty() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
      std::filesystem::remove_all(entry.path(), ec);
  }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

RecordingFolder& Folder() {
  static RecordingFolder folder;
  return folder;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SameRecord(const TelemetryRecord& a, const TelemetryRecord& b) {
  return std::memcmp(a.values.data(), b.values.data(), sizeof a.values) == 0 &&
         a.satellite == b.satellite && a.timeText == b.timeText &&
         std::memcmp(a.timestampNumbers.data(), b.timestampNumbers.data(),
                     sizeof a.timestampNumbers) == 0;
}

bool SameCounts(const LogCounts& a, const LogCounts& b) {
  return a.frames == b.frames && a.timestampFrames == b.timestampFrames &&
         a.recordsStored == b.recordsStored && a.notStored == b.notStored &&
         a.shortFrames == b.shortFrames && a.cutOffFrames == b.cutOffFrames &&
         a.malformedEscapes == b.malformedEscapes;
}

}  // namespace
}  // namespace orvanel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel;
  const fuzz::Input input = fuzz::SplitInput({data, size});
  Folder().Empty();

  // The sessions live on from input to input (each run starts afresh): a store's first record
  // allocates room for thousands.
  static Session live;
  static Session archive;
  LiveSession reception(live, TncAddress{"127.0.0.1", 8001});
  reception.RecordToFolder(Folder().Path());
  reception.Start();
  fuzz::BlockSizes sizes(input.chunkSeed);
  std::vector<std::string> recordings;
  std::uint64_t ms = kStartMs;
  for (std::size_t c = 0; c < input.logs.size(); ++c) {
    const std::span<const std::uint8_t> bytes = input.logs[c];
    reception.Connecting();
    reception.Connected(ms);
    Check(reception.RecordingError().empty(),
          [&] { return "no recording: " + reception.RecordingError(); });
    recordings.push_back(reception.RecordingPath());
    ReceptionStamper stamper;
    stamper.Begin();
    std::string stamped;
    for (std::size_t at = 0; at < bytes.size(); ms += 250) {
      const std::size_t n = std::min(sizes.Next(), bytes.size() - at);
      reception.Received(bytes.subspan(at, n), ms);
      stamper.Take(bytes.subspan(at, n), ms, stamped);
      at += n;
    }
    stamper.End(stamped);
    if (c + 1 == input.logs.size()) {
      reception.Stop();
    } else {
      reception.Lost("closed by the peer");
    }
    // The next connection starts in another second, so its recording has a name of its own.
    ms += 2000;
    Check(reception.RecordingError().empty(),
          [&] { return "recording failed: " + reception.RecordingError(); });
    Check(ReadFile(recordings.back()) == stamped, [&] {
      return "recording " + std::to_string(c + 1) + " is not the stamped stream of its connection";
    });
  }

  archive.BeginOpen();
  archive.FinishOpen(recordings);
  archive.RunToEnd();
  const RecordStore& want = live.store();
  const RecordStore& got = archive.store();
  Check(got.RecordCount() == want.RecordCount() && got.NotStored() == want.NotStored(), [&] {
    return "the recordings hold " + std::to_string(got.RecordCount()) + " records, the live run " +
           std::to_string(want.RecordCount());
  });
  Check(archive.outcomes().size() == live.outcomes().size(),
        [&] { return "a connection's log is missing"; });
  for (std::size_t c = 0; c < live.outcomes().size(); ++c) {
    Check(archive.outcomes()[c].read &&
              SameCounts(archive.outcomes()[c].counts, live.outcomes()[c].counts),
          [&] { return "recording " + std::to_string(c + 1) + " counts other frames"; });
  }
  for (int n = 1; n <= got.RecordCount(); ++n) {
    Check(SameRecord(got.Record(n), want.Record(n)),
          [&] { return "record " + std::to_string(n) + " differs from the live run's"; });
  }
  return 0;
}
