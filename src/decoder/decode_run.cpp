#include "decoder/decode_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "decoder/name_order.h"
#include "platform/files.h"

namespace orvanel {

namespace {

// The order the sort below gives: by case-folded key, then by bytes; without building keys while
// the names are ASCII.
bool BeforeIgnoringCase(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    if (static_cast<unsigned char>(a[i]) >= 0x80 || static_cast<unsigned char>(b[i]) >= 0x80) {
      // The keys agree up to here; what follows decides.
      const int byKey = CaseFoldedKey(std::string_view(a).substr(i))
                            .compare(CaseFoldedKey(std::string_view(b).substr(i)));
      return byKey != 0 ? byKey < 0 : a < b;
    }
    const auto x = static_cast<unsigned char>(FoldedAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldedAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();  // a key that is the other's beginning
  return a < b;
}

}  // namespace

void SortPathsIgnoringCase(std::vector<std::string>& paths) {
  // Logs mostly come in order already (a file manager's, a shell's): that is checked in passing.
  if (std::is_sorted(paths.begin(), paths.end(), BeforeIgnoringCase)) return;
  // The keys lie in one block; an archive of 20,000 logs is sorted in a few milliseconds.
  struct Entry {
    std::size_t offset, length, index;
  };
  std::string keys;
  std::size_t bytes = 0;
  for (const std::string& path : paths)
    bytes += path.size();
  keys.reserve(bytes + bytes / 8);  // a folded letter may take a byte more now and then
  std::vector<Entry> entries;
  entries.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::size_t offset = keys.size();
    AppendCaseFoldedKey(keys, paths[i]);
    entries.push_back({offset, keys.size() - offset, i});
  }
  const std::string_view all(keys);
  const auto key = [&](const Entry& e) { return all.substr(e.offset, e.length); };
  // The logs of one folder share a long beginning, which no comparison needs to read again.
  std::size_t common = entries.empty() ? 0 : entries.front().length;
  for (const Entry& e : entries) {
    const std::string_view k = key(e).substr(0, common);
    common = static_cast<std::size_t>(
        std::mismatch(k.begin(), k.end(), key(entries.front()).begin()).first - k.begin());
  }
  // Names that tie on their key are told apart by their bytes, so any sort gives one order.
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const int byKey = key(a).substr(common).compare(key(b).substr(common));
    return byKey != 0 ? byKey < 0 : paths[a.index] < paths[b.index];
  });
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  for (const Entry& e : entries)
    sorted.push_back(std::move(paths[e.index]));
  paths = std::move(sorted);
}

LogFile::LogFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) {  // the system would open a shorter name
    error_ = std::strerror(EINVAL);
    return;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(platform::FsPath(path), ec)) {
    error_ = "it is a folder, not a log file";
    return;
  }
  file_.reset(platform::OpenRegularFileForReading(path, size_, error_));
  // We read in large blocks ourselves; a second buffer would only copy.
  if (file_) std::setvbuf(file_.get(), nullptr, _IONBF, 0);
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
