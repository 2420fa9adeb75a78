// Following a log another program writes: the follower's events, and a session fed by them.
// Runs on Windows too, where the writer must be able to append, rename and delete the log while
// the follower holds it open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "app/live_session.h"
#include "app/session.h"
#include "live/log_follower.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::AppendBytes;
using testing::TempDir;
using testing::WriteBytes;

// Wine reports no file as "delete pending" (Windows does), so there a follower cannot see that
// the log it holds was deleted, and the name stays taken until it lets go.
bool DeletionGoesUnseen() {
#if defined(_WIN32)
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// What a follower handed on: a line per log, "open <bytes> end".
struct EventLog {
  LogFollower::Events Events() {
    return LogFollower::Events{
        .logOpened =
            [this](const std::string& path) {
              logs.push_back({path, {}, false});
              EXPECT_TRUE(logs.size() < 2 || logs[logs.size() - 2].ended);
            },
        .bytesRead =
            [this](std::span<const std::uint8_t> bytes) {
              ASSERT_FALSE(logs.empty());
              ASSERT_FALSE(logs.back().ended);
              logs.back().bytes.insert(logs.back().bytes.end(), bytes.begin(), bytes.end());
            },
        .logEnded =
            [this] {
              ASSERT_FALSE(logs.empty());
              EXPECT_FALSE(logs.back().ended);
              logs.back().ended = true;
            },
    };
  }
  struct Log {
    std::string path;
    std::vector<std::uint8_t> bytes;
    bool ended = false;
  };
  std::vector<Log> logs;
};

TEST(LogFollower, HandsOnEachLogsBytesBetweenItsOpeningAndItsEnd) {
  TempDir dir;
  const std::string path = dir / "followed.kss";
  const auto first = testing::TelemetryLog("BJ1SF", 2);
  const auto appended = testing::TelemetryLog("BJ1SF", 1, 5);
  const auto afterRotation = testing::TelemetryLog("BJ1SF", 1, 9);
  const auto second = testing::TelemetryLog("BJ1SG", 3);
  WriteBytes(path, first);
  EventLog events;
  LogFollower follower(path, events.Events());
  ASSERT_TRUE(follower.Poll()) << follower.Error();
  ASSERT_EQ(events.logs.size(), 1u);
  EXPECT_EQ(events.logs[0].path, path);
  EXPECT_EQ(events.logs[0].bytes, first);
  EXPECT_EQ(follower.Offset(), first.size());

  ASSERT_TRUE(follower.Poll());  // nothing new
  AppendBytes(path, appended);
  ASSERT_TRUE(follower.Poll());
  EXPECT_EQ(events.logs[0].bytes, testing::Join({first, appended}));

  // Moved away, and appended to there before a new log has its name: the open log goes on.
  std::filesystem::rename(path, dir / "followed.kss.1");
  AppendBytes(dir / "followed.kss.1", afterRotation);
  ASSERT_TRUE(follower.Poll()) << follower.Error();
  ASSERT_EQ(events.logs.size(), 1u);
  EXPECT_EQ(events.logs[0].bytes, testing::Join({first, appended, afterRotation}));

  WriteBytes(path, second);
  ASSERT_TRUE(follower.Poll()) << follower.Error();
  ASSERT_EQ(events.logs.size(), 2u);
  EXPECT_TRUE(events.logs[0].ended);
  EXPECT_EQ(events.logs[1].bytes, second);
  EXPECT_EQ(follower.Offset(), second.size());
  // The rotated log can go while it is still open.
  std::filesystem::remove(dir / "followed.kss.1");

  follower.Stop();
  EXPECT_TRUE(events.logs[1].ended);
  follower.Stop();  // ends nothing twice
  EXPECT_EQ(events.logs.size(), 2u);
}

// A writer that deletes its log and makes a new one under the same name: the deleted log ends at
// the next poll (what was appended is read first), so that on Windows the new one can be made.
TEST(LogFollower, ADeletedLogIsReadToItsEndAndLetGo) {
  if (DeletionGoesUnseen()) GTEST_SKIP() << "SKIPPED: Wine reports no deletion pending";
  TempDir dir;
  const std::string path = dir / "deleted.kss";
  const auto first = testing::TelemetryLog("BJ1SF", 2);
  const auto last = testing::TelemetryLog("BJ1SF", 1, 7);
  const auto next = testing::TelemetryLog("BJ1SG", 1);
  WriteBytes(path, first);
  EventLog events;
  LogFollower follower(path, events.Events());
  ASSERT_TRUE(follower.Poll()) << follower.Error();
  AppendBytes(path, last);
  std::error_code error;
  std::filesystem::remove(path, error);
  ASSERT_FALSE(error) << "the followed log cannot be deleted: " << error.message();
  EXPECT_FALSE(follower.Poll());
  ASSERT_EQ(events.logs.size(), 1u);
  EXPECT_TRUE(events.logs[0].ended);
  EXPECT_EQ(events.logs[0].bytes, testing::Join({first, last}));
  EXPECT_EQ(follower.Error().rfind(path + " cannot be read: ", 0), 0u) << follower.Error();

  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(next.data()), static_cast<std::streamsize>(next.size()));
  ASSERT_TRUE(follower.Poll()) << follower.Error();
  ASSERT_EQ(events.logs.size(), 2u);
  EXPECT_EQ(events.logs[1].bytes, next);
}

TEST(LogFollower, ANameThatCannotBeFollowedIsNamedWithWhyAndTriedAgain) {
  TempDir dir;
  const std::string path = dir / "not-yet.kss";
  EventLog events;
  LogFollower follower(path, events.Events());
  EXPECT_FALSE(follower.Poll());
  EXPECT_EQ(follower.Error().rfind(path + " cannot be read: ", 0), 0u) << follower.Error();
  EXPECT_GT(follower.Error().size(), (path + " cannot be read: ").size());

  WriteBytes(path, testing::TelemetryLog("BJ1SF", 1));
  ASSERT_TRUE(follower.Poll()) << follower.Error();
  ASSERT_EQ(events.logs.size(), 1u);

  const std::string folder = dir / "a folder";
  std::filesystem::create_directory(folder);
  LogFollower ofFolder(folder, events.Events());
  EXPECT_FALSE(ofFolder.Poll());
  EXPECT_EQ(ofFolder.Error(), folder + " cannot be followed: it is not a regular file");
  EXPECT_EQ(events.logs.size(), 1u);
}

// The writer appends while its log is open here, then rotates it (renames it away, starts a new
// one) and deletes it; on Windows the follower must share writing and deletion for that.
TEST(LogFollower, TheWriterCanAppendRenameAndDeleteTheLogWhileItIsFollowed) {
  TempDir dir;
  const std::string path = dir / "held.kss";
  const auto first = testing::TelemetryLog("BJ1SF", 2);
  const auto more = testing::TelemetryLog("BJ1SF", 2, 4);
  EventLog events;
  LogFollower follower(path, events.Events());
  {
    std::ofstream writer(path, std::ios::binary);
    writer.write(reinterpret_cast<const char*>(first.data()),
                 static_cast<std::streamsize>(first.size()));
    writer.flush();
    ASSERT_TRUE(follower.Poll()) << follower.Error();
    writer.write(reinterpret_cast<const char*>(more.data()),
                 static_cast<std::streamsize>(more.size()));
    writer.flush();
    ASSERT_TRUE(follower.Poll()) << follower.Error();
  }
  std::error_code error;
  std::filesystem::rename(path, dir / "held.kss.1", error);
  ASSERT_FALSE(error) << "the followed log cannot be renamed: " << error.message();
  WriteBytes(path, first);
  ASSERT_TRUE(follower.Poll()) << follower.Error();
  ASSERT_EQ(events.logs.size(), 2u);
  EXPECT_EQ(events.logs[0].bytes, testing::Join({first, more}));
  EXPECT_EQ(events.logs[1].bytes, first);
  std::filesystem::remove(path, error);
  EXPECT_FALSE(error) << "the followed log cannot be deleted: " << error.message();
}

TEST(LogFollower, ReadsWhatIsAppendedAndStartsANewLogWhenTheFileShrinksOrIsReplaced) {
  TempDir dir;
  Session session;
  session.InitChannelCaptions();
  const std::string path = dir / "growing.kss";
  WriteBytes(path, testing::TelemetryLog("BJ1SF", 2));
  LogFollower follower(path, FollowedLogEvents(session));
  session.BeginLiveRun();
  follower.Poll();
  EXPECT_EQ(session.store().RecordCount(), 2);

  const auto more = testing::TelemetryLog("BJ1SF", 3, 10);
  // Half a frame first: it waits for the rest instead of becoming a cut-off frame.
  AppendBytes(path, more.data(), 50);
  ASSERT_TRUE(follower.Poll());
  EXPECT_EQ(session.store().RecordCount(), 2);
  AppendBytes(path, more.data() + 50, more.size() - 50);
  ASSERT_TRUE(follower.Poll());
  EXPECT_EQ(session.store().RecordCount(), 5);
  EXPECT_EQ(session.screen().scrollValue, 5);

  WriteBytes(path, testing::TelemetryLog("BJ1SG", 1));  // written anew, shorter
  ASSERT_TRUE(follower.Poll());
  EXPECT_EQ(session.store().RecordCount(), 6);
  EXPECT_EQ(session.outcomes().size(), 1u);

  if (DeletionGoesUnseen()) {
    follower.Stop();
    GTEST_SKIP() << "SKIPPED the rest: Wine reports no deletion pending";
  }
  std::filesystem::remove(path);  // replaced by another file
  // Read to its end and let go, so that the name can be taken (Windows keeps the name of a
  // deleted file until its last handle is closed); nothing to follow until then.
  EXPECT_FALSE(follower.Poll());
  WriteBytes(dir / "other.kss", testing::TelemetryLog("BJ1SG", 2));
  std::filesystem::rename(dir / "other.kss", path);
  ASSERT_TRUE(follower.Poll());
  EXPECT_EQ(session.store().RecordCount(), 8);
  follower.Stop();
  EXPECT_EQ(session.outcomes().size(), 3u);
}

// A log rotated away (mv log log.1, then a new log): what was appended to it before the move is
// read before the new file.
TEST(LogFollower, ReadsARotatedLogToItsEndBeforeTheNewOne) {
  TempDir dir;
  Session session;
  session.InitChannelCaptions();
  const std::string path = dir / "rotating.kss";
  WriteBytes(path, testing::TelemetryLog("BJ1SF", 2));
  LogFollower follower(path, FollowedLogEvents(session));
  session.BeginLiveRun();
  follower.Poll();
  ASSERT_EQ(session.store().RecordCount(), 2);

  AppendBytes(path, testing::TelemetryLog("BJ1SF", 3, 10));
  std::filesystem::rename(path, dir / "rotating.kss.1");
  WriteBytes(path, testing::TelemetryLog("BJ1SG", 1, 20));
  ASSERT_TRUE(follower.Poll()) << follower.Error();
  EXPECT_EQ(session.store().RecordCount(), 6);
  ASSERT_EQ(session.outcomes().size(), 1u);  // the rotated log is over
  EXPECT_EQ(session.outcomes()[0].counts.recordsStored, 5u);
  follower.Stop();
  ASSERT_EQ(session.outcomes().size(), 2u);
  EXPECT_EQ(session.outcomes()[1].counts.recordsStored, 1u);
}

}  // namespace
}  // namespace orvanel
