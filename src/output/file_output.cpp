#include "output/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/files.h"

namespace orvanel {
namespace {

namespace fs = std::filesystem;

std::string SystemError(const char* fallback) {
  return errno != 0 ? std::strerror(errno) : fallback;
}

// The file a chain of symbolic links ends at (`path` itself if it is none), which may not exist
// yet; empty with `error` set when the chain does not end.
fs::path FinalTarget(fs::path path, std::string& error) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) {
      error = ec.message();
      return {};
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  error = std::strerror(ELOOP);
  return {};
}

// Temporaries are named after the target's file name, so that one left by a killed program is
// found and removed on the next write of the same target: ".orvanel-HHHHHHHH-RRRRRR.tmp", with
// HHHHHHHH a hash of the target's name and RRRRRR random. Short, whatever the target's length.
constexpr std::string_view kTemporaryStart = ".orvanel-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kRandomLength = 6;

std::string TemporaryPrefix(const fs::path& target) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : platform::PathText(target.filename())) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string prefix(kTemporaryStart);
  for (int shift = 28; shift >= 0; shift -= 4)
    prefix.push_back(kHex[(hash >> shift) & 0xFu]);
  prefix.push_back('-');
  return prefix;
}

bool IsTemporaryOf(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + kRandomLength + kTemporaryEnd.size() &&
         name.starts_with(prefix) && name.ends_with(kTemporaryEnd);
}

void RemoveAbandonedTemporaries(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (IsTemporaryOf(platform::PathText(it->path().filename()), prefix)) {
      platform::RemoveIfAbandoned(platform::PathText(it->path()));
    }
  }
}

// Creates a new temporary for `target` in its folder; -1 and errno when none can be created.
int CreateTemporary(const fs::path& target, bool keepPrivate, std::string& temporary) {
  thread_local std::mt19937 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prefix = TemporaryPrefix(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (std::size_t i = 0; i < kRandomLength; ++i)
      name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    name += kTemporaryEnd;
    temporary = platform::PathText(target.parent_path() / platform::FsPath(name));
    errno = 0;
    const int fd = platform::CreateNewFile(temporary, keepPrivate);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

fs::path FsParent(const std::string& path) {
  return platform::FsPath(path).parent_path();
}

}  // namespace

OutputFile::~OutputFile() {
  if (inPlace_ != nullptr) std::fclose(inPlace_);
  if (fd_ >= 0) {
    platform::CloseFile(fd_);
    std::error_code ec;
    fs::remove(platform::FsPath(temporary_), ec);
    platform::ForgetTemporary(slot_);
  }
}

std::string OutputFile::Open(const std::string& path, bool ownerOnly) {
  // The system would cut the name at a NUL byte and write some other file.
  if (path.find('\0') != std::string::npos) return std::strerror(EINVAL);
  if (path.empty()) return std::strerror(ENOENT);
  std::error_code ec;
  if (fs::is_directory(platform::FsPath(path), ec)) return "a folder of that name exists";
  // A link stays a link: the file it ends at is replaced, beside itself.
  const fs::path absolute = fs::absolute(platform::FsPath(path), ec);
  if (ec) return ec.message();
  std::string error;
  const fs::path target = FinalTarget(absolute, error);
  if (target.empty()) return error;
  target_ = platform::PathText(target);
  // Devices and pipes are written as they are.
  const auto status = fs::status(target, ec);
  const bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    return ownerOnly ? "not a regular file" : OpenInPlace();
  }
  if (exists) {
    error = platform::WriteRefusal(target_);
    if (!error.empty()) return error;
  }

  // A new file beside the old one replaces it only once it is whole, so a full disk or a killed
  // program never leaves the previous file cut off.
  RemoveAbandonedTemporaries(target.parent_path(), TemporaryPrefix(target));
  fd_ = CreateTemporary(target, exists || ownerOnly, temporary_);
  if (fd_ < 0 && ownerOnly) return SystemError("cannot be created");
  if (fd_ < 0) return OpenInPlace();  // e.g. a writable file in a read-only folder
  slot_ = platform::RememberTemporary(temporary_);
  platform::HoldWhileWriting(fd_);
  if (ownerOnly) {
    platform::SetMode(fd_, 0600);
  } else if (exists) {
    platform::SetMode(fd_, platform::FileMode(target_));
  }
  return {};
}

std::string OutputFile::OpenInPlace() {
  errno = 0;
  inPlace_ = platform::OpenStream(target_, "wb");
  return inPlace_ != nullptr ? std::string() : SystemError("cannot be created");
}

void OutputFile::Write(std::string_view bytes) {
  if (!error_.empty()) return;
  if (inPlace_ != nullptr) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), inPlace_) != bytes.size()) {
      error_ = SystemError("write error");
    }
    return;
  }
  if (fd_ < 0) return;
  // Gathered into large writes: a CSV arrives a line at a time.
  constexpr std::size_t kBlock = 256 * 1024;
  if (pending_.size() + bytes.size() < kBlock) {
    pending_.append(bytes);
    return;
  }
  if (!pending_.empty()) {
    error_ = platform::WriteAll(fd_, pending_);
    pending_.clear();
  }
  if (error_.empty()) error_ = platform::WriteAll(fd_, bytes);
}

std::string OutputFile::Finish() {
  std::string error = error_;
  if (inPlace_ != nullptr) {
    errno = 0;
    if (std::fflush(inPlace_) != 0 && error.empty()) error = SystemError("write error");
    errno = 0;
    if (std::fclose(inPlace_) != 0 && error.empty()) error = SystemError("write error");
    inPlace_ = nullptr;
    return error;
  }
  if (fd_ < 0) return error.empty() ? "not open" : error;
  if (error.empty() && !pending_.empty()) error = platform::WriteAll(fd_, pending_);
  pending_.clear();
  // On the disk before it takes the old file's name: after a power cut the name shows the old
  // file or the new one, never an empty one.
  if (error.empty()) error = platform::FlushToDisk(fd_);
  const std::string closed = platform::CloseFile(fd_);
  fd_ = -1;
  if (error.empty()) error = closed;
  if (error.empty()) error = platform::RenameReplacing(temporary_, target_);
  if (error.empty()) platform::FlushFolderToDisk(platform::PathText(FsParent(target_)));
  std::error_code ec;
  if (!error.empty()) fs::remove(platform::FsPath(temporary_), ec);
  platform::ForgetTemporary(slot_);
  slot_ = -1;
  return error;
}

std::FILE* OpenGrowingFile(const std::string& path, bool replace, std::string& error) {
  error.clear();
  if (path.find('\0') != std::string::npos) error = std::strerror(EINVAL);
  if (path.empty()) error = std::strerror(ENOENT);
  std::error_code ec;
  const fs::path absolute = fs::absolute(platform::FsPath(path), ec);
  if (error.empty() && ec) error = ec.message();
  if (!error.empty()) return nullptr;
  const fs::path target = FinalTarget(absolute, error);
  if (target.empty()) return nullptr;
  const std::string targetText = platform::PathText(target);
  const auto status = fs::status(target, ec);
  if (fs::is_directory(status)) {
    error = "a folder of that name exists";
    return nullptr;
  }
  errno = 0;
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // Devices and pipes are written as they are.
    std::FILE* file = platform::OpenStream(targetText, "wb");
    if (file == nullptr) error = SystemError("cannot be opened");
    return file;
  }
  if (!fs::exists(status)) {
    // Created only if still nothing is there, and never through a link made meanwhile.
    std::FILE* file = platform::CreateNewStream(targetText);
    if (file != nullptr || errno != EEXIST) {
      if (file == nullptr) error = SystemError("cannot be created");
      return file;
    }
  }
  if (!replace) {
    error = std::strerror(EEXIST);
    return nullptr;
  }
  error = platform::WriteRefusal(targetText);
  if (!error.empty()) return nullptr;
  // A new, empty file takes the old one's name: the old bytes stay with its other names and are
  // never written over.
  RemoveAbandonedTemporaries(target.parent_path(), TemporaryPrefix(target));
  std::string temporary;
  const int fd = CreateTemporary(target, true, temporary);
  if (fd < 0) {
    error = SystemError("cannot be created");
    return nullptr;
  }
  platform::SetMode(fd, platform::FileMode(targetText));
  error = platform::CloseFile(fd);
  if (error.empty()) error = platform::RenameReplacing(temporary, targetText);
  if (!error.empty()) {
    fs::remove(platform::FsPath(temporary), ec);
    return nullptr;
  }
  platform::FlushFolderToDisk(platform::PathText(target.parent_path()));
  errno = 0;
  std::FILE* file = platform::OpenStream(targetText, "ab");
  if (file == nullptr) error = SystemError("cannot be opened");
  return file;
}

std::string WriteFileBytes(const std::string& path, std::string_view bytes) {
  OutputFile file;
  const std::string error = file.Open(path);
  if (!error.empty()) return error;
  file.Write(bytes);
  return file.Finish();
}

std::string WritePrivateFileBytes(const std::string& path, std::string_view bytes) {
  OutputFile file;
  const std::string error = file.Open(path, true);
  if (!error.empty()) return error;
  file.Write(bytes);
  return file.Finish();
}

std::string WriteFileInBlocks(const std::string& path, std::string first, int count,
                              const std::function<void(std::string& out, int n)>& append) {
  OutputFile file;
  if (std::string error = file.Open(path); !error.empty()) return error;
  constexpr std::size_t kBlockBytes = 1 << 20;
  std::string block = std::move(first);
  for (int n = 1; n <= count; ++n) {
    append(block, n);
    if (block.size() >= kBlockBytes) {
      file.Write(block);
      block.clear();
    }
  }
  file.Write(block);
  return file.Finish();
}

}  // namespace orvanel
