#include "decoder/decode_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanel {
namespace {

int CompareIgnoringCase(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

}  // namespace

void SortPathsIgnoringCase(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const int order = CompareIgnoringCase(a, b);
    return order != 0 ? order < 0 : a < b;
  });
}

LogFile::LogFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) {  // the system would open a shorter name
    error_ = std::strerror(EINVAL);
    return;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error_ = "it is a folder, not a log file";
    return;
  }
  // Without blocking, so that a pipe nobody writes to cannot stop the program in open(); and only
  // regular files, as a device such as /dev/zero never ends.
  errno = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error_ = "it is not a regular file";
    ::close(fd);
    return;
  }
  file_.reset(::fdopen(fd, "rb"));
  if (!file_) {
    error_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  // We read in large blocks ourselves; a second buffer would only copy.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  size_ = static_cast<std::uint64_t>(status.st_size);
}

std::size_t LogFile::Read(std::uint8_t* buffer, std::size_t capacity) {
  if (!file_) return 0;
  errno = 0;
  const std::size_t n = std::fread(buffer, 1, capacity, file_.get());
  if (n == 0 && std::ferror(file_.get())) {
    error_ = errno != 0 ? std::strerror(errno) : "read error";
  }
  return n;
}

DecodeRun::DecodeRun(LogDecoder& decoder, std::vector<std::string> paths)
    : decoder_(decoder), paths_(std::move(paths)) {}

DecodeRun::Event DecodeRun::Step(std::chrono::steady_clock::time_point deadline) {
  if (current_ >= paths_.size()) return Event::RunFinished;
  const std::string& path = paths_[current_];

  if (!announced_) {
    announced_ = true;
    currentFile_ = path;
    return Event::LogStarting;
  }

  if (!file_) {
    file_ = std::make_unique<LogFile>(path);
    bytesDone_ = 0;
    outcome_ = LogOutcome{};
    outcome_.path = path;
    kindKnown_ = false;
    decoder_.BeginLog();
    if (block_.empty()) block_.resize(kBlockSize);
  }

  bool ended = !file_->IsOpen();
  while (!ended) {
    const std::size_t n = file_->Read(block_.data(), block_.size());
    if (n == 0) {
      ended = true;
      break;
    }
    bytesDone_ += n;
    const std::span<const std::uint8_t> bytes(block_.data(), n);
    if (!kindKnown_) {
      kindKnown_ = true;
      outcome_.frameExport = IsFrameExport(path, bytes);
      if (outcome_.frameExport) exportReader_.BeginLog();
    }
    if (outcome_.frameExport) {
      exportReader_.Feed(bytes, decoder_);
    } else {
      decoder_.Feed(bytes);
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (!ended) return Event::Working;

  // Whatever was read of a log that failed half-way is kept, like the rest of the run.
  if (file_->IsOpen()) {
    if (outcome_.frameExport) {
      exportReader_.EndLog(decoder_);
      outcome_.badLines = exportReader_.BadLines();
      outcome_.firstBadLine = exportReader_.FirstBadLine();
      outcome_.firstBadLineError = exportReader_.FirstBadLineError();
    }
    decoder_.EndLog();
  }
  outcome_.error = file_->Error();
  outcome_.read = outcome_.error.empty();
  outcome_.counts = decoder_.Counts();
  file_.reset();
  ++current_;
  announced_ = false;
  return Event::LogFinished;
}

}  // namespace orvanel
