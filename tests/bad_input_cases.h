// The bad inputs that both end-to-end tables (the core with orvanel-cli, and the window) run
// through, and the means to make them: unreadable files even for root, file systems that are
// full or read-only, and a count of what the process has open.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

namespace orvanel::testing {

// A fresh folder for the running test, removed afterwards. Named after the test like TempDir,
// with the "/" of parameterised names made "-" so that no folder is left above it.
class CaseDir {
 public:
  CaseDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("orvanel-") + ProcessToken() + "-" + info->test_suite_name() +
                       "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~CaseDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  CaseDir(const CaseDir&) = delete;
  CaseDir& operator=(const CaseDir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The selection of every case: a good log before the bad one and one after it.
inline constexpr int kRecordsBefore = 4;  // a.kss
inline constexpr int kRecordsAfter = 3;   // c.kss

inline void WriteGoodLogs(const CaseDir& dir) {
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", kRecordsBefore, 0, "2016-03-01"));
  WriteBytes(dir / "c.kss", TelemetryLog("BJ1SG", kRecordsAfter, 100, "2016-03-03"));
}

// Time text of record n (from 1) of a run of a.kss, the bad log (without records) and c.kss.
inline std::string ExpectedTimeText(int n) {
  return n <= kRecordsBefore ? "2016-03-01 12:00:0" + std::to_string(n - 1)
                             : "2016-03-03 12:00:0" + std::to_string(n - kRecordsBefore - 1);
}

// Cheap, fixed pseudo-random bytes (xorshift64).
inline void FillRandom(std::vector<std::uint8_t>& bytes, std::uint64_t seed) {
  std::uint64_t x = seed | 1;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min<std::size_t>(8, bytes.size() - i));
  }
}

// While alive, the calling thread cannot pass over file permissions, as root otherwise does.
class NoPermissionOverride {
 public:
  NoPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~NoPermissionOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  NoPermissionOverride(const NoPermissionOverride&) = delete;
  NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// Prefix for a command that must not pass over file permissions either.
inline std::string WithoutPermissionOverride() {
  return geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search "
                          "--inh-caps=-dac_override,-dac_read_search "
                        : "";
}

// True when `path` cannot be opened for reading by this thread (under NoPermissionOverride).
inline bool Unreadable(const std::string& path) {
  NoPermissionOverride guard;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return true;
  std::fclose(file);
  return false;
}

// Descriptors of this process: all of them, and those that refer to files in `dir`.
// The calling thread moves, once, into a mount namespace of its own whose mounts propagate
// nowhere: what the tests mount is seen by them and the programs they start, and by nobody else.
// False where the process may not mount.
inline bool OwnMountNamespace() {
  static const bool ok =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

// A folder whose files cannot be written: a small tmpfs filled to the last byte, or one mounted
// read-only. Where mounting is not allowed, a full folder is faked with links to /dev/full and a
// read-only one with a folder without write permission (which holds for root only while
// NoPermissionOverride is alive, or for a command with WithoutPermissionOverride()).
class FailingFolder {
 public:
  enum class Kind { Full, ReadOnly };

  // `files` (name, bytes) are put in first, e.g. the log whose report goes beside it.
  FailingFolder(const std::filesystem::path& path, Kind kind,
                const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files)
      : path_(path), kind_(kind) {
    std::filesystem::create_directories(path_);
    mounted_ = OwnMountNamespace() &&
               mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
    for (const auto& [name, bytes] : files)
      WriteBytes((path_ / name).string(), bytes);
    if (mounted_ && kind_ == Kind::Full) {
      // One file takes every byte that is left.
      std::FILE* filler = std::fopen((path_ / "filler").c_str(), "wb");
      const std::vector<char> block(4096, 'x');
      while (filler != nullptr &&
             std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
      }
      if (filler != nullptr) std::fclose(filler);
    } else if (mounted_) {
      mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    } else if (kind_ == Kind::ReadOnly) {
      std::filesystem::permissions(
          path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                     std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    }
  }
  ~FailingFolder() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;  // so that the test's folder can be removed
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  }
  FailingFolder(const FailingFolder&) = delete;
  FailingFolder& operator=(const FailingFolder&) = delete;

  // Where a file named `name` goes; with the /dev/full stand-in, that is where it points.
  std::string File(const std::string& name) const {
    const auto file = path_ / name;
    if (!mounted_ && kind_ == Kind::Full && !std::filesystem::is_symlink(file)) {
      std::filesystem::create_symlink("/dev/full", file);
    }
    return file.string();
  }
  const std::filesystem::path& path() const { return path_; }
  // Why a write fails, as the system says it.
  std::string Reason() const {
    if (kind_ == Kind::Full) return "No space left on device";
    return mounted_ ? "Read-only file system" : "Permission denied";
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path path_;
  Kind kind_;
  bool mounted_ = false;
};

// The frames of a log with numbered telemetry: frame i carries i in channel 46 (the index
// number), i mod 256 in channels 1 and 90, so a record shows which frame it came from and whether
// it is whole. Between them, frames of another station with `filler` bytes each.
inline std::vector<std::uint8_t> NumberedFrames(int first, int count, std::size_t filler = 0) {
  std::vector<std::uint8_t> log;
  for (int i = first; i < first + count; ++i) {
    if (filler > 0) {
      logsynth::AppendKissFrame(
          log, logsynth::Ax25Frame("CQ", "DL1ABC", 0, std::vector<std::uint8_t>(filler, 0x55)));
    }
    std::vector<std::uint8_t> info(71, 0x11);
    info[20 - 18] = static_cast<std::uint8_t>(i);
    info[48 - 18] = static_cast<std::uint8_t>(i >> 8);
    info[49 - 18] = static_cast<std::uint8_t>(i);
    info[88 - 18] = static_cast<std::uint8_t>(i);
    logsynth::AppendKissFrame(log, logsynth::Ax25Frame("CQ", "BJ1SF", 0, info));
  }
  return log;
}

// Channel 46 of a record made from NumberedFrames, or -1 when the record is not whole.
inline int FrameNumber(const std::vector<double>& value) {
  const int i = static_cast<int>(value[46]);
  const bool whole = value[1] == ((6 * 3.3) / 255) * (i % 256) && value[90] == i % 256;
  return whole ? i : -1;
}

// A bad log of the table: how to make it, and what becomes of it.
struct BadLogCase {
  const char* name;
  // Makes the bad log at `path` (b.kss in the case's folder); false when this machine cannot.
  std::function<bool(const std::string& path)> make;
  // Why it cannot be read, as the user is told; empty when it is read (and holds no records).
  std::string error;
  bool deletedAfterChoice = false;  // removed after it was chosen, before its turn
  bool unreadable = false;          // decode without passing over file permissions
};

inline void PrintTo(const BadLogCase& c, std::ostream* os) {
  *os << c.name;
}

inline std::vector<BadLogCase> BadLogCases() {
  const auto bytes = [](std::vector<std::uint8_t> content) {
    return [content](const std::string& path) {
      WriteBytes(path, content);
      return true;
    };
  };
  std::vector<std::uint8_t> text;
  for (int line = 0; line < 2000; ++line) {
    const std::string words =
        "Line " + std::to_string(line) + ": this is a text file, chosen by mistake.\r\n";
    text.insert(text.end(), words.begin(), words.end());
  }
  return {
      {"EmptyFile", bytes({}), ""},
      // More than one read block, so that a frame stays open across blocks.
      {"OnlyFendBytes", bytes(std::vector<std::uint8_t>(200 * 1024, 0xC0)), ""},
      {"RandomBytes100MB",
       [](const std::string& path) {
         std::vector<std::uint8_t> noise(100u << 20);
         FillRandom(noise, 0x6F7276616E656Cu);
         WriteBytes(path, noise);
         return true;
       },
       ""},
      {"TextFile", bytes(text), ""},
      {"FolderChosenAsLog",
       [](const std::string& path) { return std::filesystem::create_directory(path); },
       "it is a folder, not a log file"},
      {"NoReadPermission",
       [](const std::string& path) {
         WriteBytes(path, TelemetryLog("BJ1SF", 2));
         std::filesystem::permissions(path, std::filesystem::perms::none);
         return Unreadable(path);
       },
       "Permission denied", false, true},
      {"DeletedBeforeItsTurn",
       [](const std::string& path) {
         WriteBytes(path, TelemetryLog("BJ1SF", 2));
         return true;
       },
       "No such file or directory", true},
  };
}

}  // namespace orvanel::testing
