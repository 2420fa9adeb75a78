// A decode run: the selected logs, decoded one after another into one series of records, in
// slices of work so that a window can handle its events in between.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decoder/frame_export.h"
#include "decoder/log_decoder.h"

namespace orvanel {

// Sorts paths as the selection list keeps them: ascending, ignoring case.
void SortPathsIgnoringCase(std::vector<std::string>& paths);

// One log file, read in large blocks.
class LogFile {
 public:
  // Opens the file; on failure Error() says why.
  explicit LogFile(const std::string& path);

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Error() const { return error_; }
  // Size when opened, for progress; a log that grows while read is read to its new end.
  std::uint64_t Size() const { return size_; }

  // Reads the next block; returns the bytes read, 0 at the end or on a read error (see Error()).
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity);
  void Close() { file_.reset(); }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::string error_;
  std::uint64_t size_ = 0;
};

struct LogOutcome {
  std::string path;
  bool read = false;  // read to its end
  std::string error;  // why it could not be read
  LogCounts counts;
  // A frame export rather than a KISS log, and its lines that held no frame.
  bool frameExport = false;
  std::uint64_t badLines = 0;
  std::uint64_t firstBadLine = 0;  // line number, from 1
  std::string firstBadLineError;
};

class DecodeRun {
 public:
  // Where the run stands after a step.
  enum class Event {
    Working,      // the time slice ran out in the middle of a log
    LogStarting,  // CurrentFile() is about to be opened; the next step reads it
    LogFinished,  // CurrentFile() is done: LastOutcome() tells how it went
    RunFinished,  // every log of the run is done
  };

  // `paths` in the order to decode; the caller has started the store's run.
  DecodeRun(LogDecoder& decoder, std::vector<std::string> paths);

  // Does the next piece of work and returns what happened. Decoding stops at the first block
  // boundary after `deadline`, so a slice overruns it by at most one block.
  Event Step(std::chrono::steady_clock::time_point deadline);

  // Runs to the end without slicing, calling `onEvent` for every event but Working.
  template <typename OnEvent>
  void RunToEnd(OnEvent&& onEvent) {
    for (Event event = Event::Working; event != Event::RunFinished;) {
      event = Step(std::chrono::steady_clock::time_point::max());
      if (event != Event::Working) onEvent(event);
    }
  }

  // The log being decoded, or the one last decoded.
  const std::string& CurrentFile() const { return currentFile_; }
  const LogOutcome& LastOutcome() const { return outcome_; }
  std::uint64_t BytesDone() const { return bytesDone_; }
  std::uint64_t CurrentSize() const { return file_ ? file_->Size() : 0; }
  bool Finished() const { return current_ >= paths_.size() && !file_; }
  // The log being decoded, counted from 0, of LogCount().
  std::size_t LogIndex() const {
    return paths_.empty() ? 0 : std::min(current_, paths_.size() - 1);
  }
  std::size_t LogCount() const { return paths_.size(); }

  static constexpr std::size_t kBlockSize = 64 * 1024;

 private:
  LogDecoder& decoder_;
  std::vector<std::string> paths_;
  std::size_t current_ = 0;
  bool announced_ = false;
  std::unique_ptr<LogFile> file_;
  bool kindKnown_ = false;  // whether the log is a KISS log or a frame export, once read
  FrameExportReader exportReader_;
  std::vector<std::uint8_t> block_;
  std::uint64_t bytesDone_ = 0;
  LogOutcome outcome_;
  std::string currentFile_;
};

}  // namespace orvanel
