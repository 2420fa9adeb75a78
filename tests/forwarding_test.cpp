// The forwarding rules without a network: which frames, the form's fields, the queue on disk.
#include <gtest/gtest.h>

#include <memory>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

#include "live/forwarding.h"
#include "platform/files.h"
#include "platform/version.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::Join;
using testing::TempDir;

constexpr std::uint64_t kReceivedMs = 1797072962000;  // 2026-12-12 10:56:02 UTC

ForwardSettings Station() {
  return {"http://127.0.0.1:1/telemetry", "DL1/ABC", 52.52, -13.4};
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char text[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    out += text;
  }
  return out;
}

TEST(Forwarding, FormHoldsEveryFieldOfASatelliteFrame) {
  // The default telemetry values hold a 0xC0 byte, which the KISS bytes carry escaped.
  const std::vector<std::uint8_t> body = logsynth::TelemetryFrame("BJ1SG", {});
  std::vector<std::uint8_t> kiss;
  logsynth::AppendKissFrame(kiss, body);
  ForwardFrameFinder finder(Station());
  finder.Begin();
  const std::vector<std::string> forms = finder.Take(kiss, kReceivedMs);
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0],
            "noradID=40910&source=DL1%2FABC&timestamp=2026-12-12T10%3A56%3A02.000Z"
            "&frame=" +
                Hex(std::span(body).subspan(1)) +
                "&locator=longLat&longitude=13.4W&latitude=52.52N&version=Orvanel%20" +
                std::string(kVersion));
}

TEST(Forwarding, OnlyWholeDataFramesOfTheTwoSatellitesAreSent) {
  std::vector<std::uint8_t> info(71, 0x40);
  std::vector<std::uint8_t> bytes = Join({testing::TimestampFrame("2016-03-01 12:00:00;1;2;3")});
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "BJ1SF", 0, info));
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "BJ1SF", 1, info));   // BJ1SF-1
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "N0CALL", 0, info));  // another
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "BJ1SG", 0, info, 0x01));
  logsynth::AppendKissFrame(bytes, logsynth::Ax25Frame("CQ", "BJ1SG", 0, info, 0x10));
  // Fed in any pieces, the same frames are found.
  for (std::size_t piece : {std::size_t{1}, std::size_t{13}, bytes.size()}) {
    ForwardFrameFinder finder(Station());
    finder.Begin();
    std::vector<std::string> forms;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      const auto found =
          finder.Take(std::span(bytes).subspan(i, std::min(piece, bytes.size() - i)), kReceivedMs);
      forms.insert(forms.end(), found.begin(), found.end());
    }
    ASSERT_EQ(forms.size(), 2u) << piece;  // BJ1SF, and BJ1SG's data frame on port 1
    EXPECT_TRUE(forms[0].starts_with("noradID=40909&")) << forms[0];
    EXPECT_TRUE(forms[1].starts_with("noradID=40910&")) << forms[1];
  }
}

TEST(Forwarding, NothingIsSentUnlessEverySettingIsGiven) {
  EXPECT_TRUE(Station().Complete());
  ForwardSettings s = Station();
  s.url.clear();
  EXPECT_FALSE(s.Complete());
  s = Station();
  s.callsign.clear();
  EXPECT_FALSE(s.Complete());
  s = Station();
  s.latitude.reset();
  EXPECT_FALSE(s.Complete());
  s = Station();
  s.longitude.reset();
  EXPECT_FALSE(s.Complete());
}

TEST(Forwarding, DegreesMustBeWholeNumbersWithinRange) {
  EXPECT_EQ(ParseLatitude("52.52"), 52.52);
  EXPECT_EQ(ParseLongitude("-13.4"), -13.4);
  EXPECT_EQ(ParseLatitude("0"), 0.0);
  for (const char* bad : {"", "52.5N", "abc", "181", "-180.5", "nan", "1e400"})
    EXPECT_FALSE(ParseLongitude(bad).has_value()) << bad;
}

TEST(Forwarding, LatitudeReachesOnlyToThePoles) {
  struct Case {
    const char* text;
    bool latitude;
    bool longitude;
  };
  for (const Case& c :
       {Case{"90", true, true}, Case{"-90", true, true}, Case{"90.0001", false, true},
        Case{"-91", false, true}, Case{"180", false, true}, Case{"-180", false, true},
        Case{"180.5", false, false}}) {
    EXPECT_EQ(ParseLatitude(c.text).has_value(), c.latitude) << c.text;
    EXPECT_EQ(ParseLongitude(c.text).has_value(), c.longitude) << c.text;
  }
}

TEST(Forwarding, UrlsAreShownWithoutCredentials) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (const Case& c : {
           Case{"http://db.example/telemetry", "http://db.example/telemetry"},
           Case{"http://user:secret@db.example:8080/t?token=secret#frag",
                "http://db.example:8080/t"},
           Case{"https://user@db.example", "https://db.example"},
           // A password with "@" in it: the host follows the last one.
           Case{"http://user:se@cret@db.example/t", "http://db.example/t"},
           // An "@" after the host belongs to the path or query, not to user info.
           Case{"http://db.example/a@b?mail=x@y", "http://db.example/a@b"},
           Case{"http://db.example?token=secret", "http://db.example"},
           Case{"http://[::1]:8080/t?key=secret", "http://[::1]:8080/t"},
           Case{"HTTP://U:P@DB.EXAMPLE/T", "HTTP://DB.EXAMPLE/T"},
           Case{"user:secret@db.example/t?token=secret", "db.example/t"},
           Case{"http://user:secret@", "http://"},
           Case{"", ""},
       }) {
    EXPECT_EQ(UrlForDisplay(c.url), c.shown) << c.url;
  }
}

TEST(Forwarding, ErrorTextsLoseTheCredentialsOfTheUrlsTheyQuote) {
  struct Case {
    const char* text;
    const char* shown;
  };
  for (const Case& c : {
           Case{"Error transferring http://user:secret@db.example/t?token=secret - server replied: "
                "Forbidden",
                "Error transferring http://db.example/t - server replied: Forbidden"},
           Case{"Connection refused", "Connection refused"},
           Case{"\"https://a:b@x/1?k=v\" and ftp://c:d@y/2", "\"https://x/1\" and ftp://y/2"},
           Case{"at the end: http://a:secret@h", "at the end: http://h"},
       }) {
    EXPECT_EQ(WithoutCredentials(c.text), c.shown) << c.text;
  }
}

TEST(Forwarding, EachServerHasAFolderOfItsOwn) {
  const std::string base = "/data/forward-queue";
  const std::string a = ForwardQueueFolder(base, "http://user:secret@db.example:8080/t?token=1");
  const std::string b = ForwardQueueFolder(base, "http://user:secret@db.example:8080/t?token=2");
  const std::string c = ForwardQueueFolder(base, "http://127.0.0.1:9/test");
  // A folder of the base, joined with the system's separator.
  const auto inBase = [&base](const std::string& folder, const std::string& start) {
    const std::filesystem::path path = platform::FsPath(folder);
    return path.parent_path() == platform::FsPath(base) &&
           platform::PathText(path.filename()).starts_with(start);
  };
  EXPECT_TRUE(inBase(a, "db.example_8080-")) << a;
  EXPECT_TRUE(inBase(c, "127.0.0.1_9-")) << c;
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, ForwardQueueFolder(base, "http://user:secret@db.example:8080/t?token=1"));
  EXPECT_EQ(a.find("secret"), std::string::npos) << a;
}

// Distinct forms, by their reception time.
std::string Form(int n) {
  const std::vector<std::uint8_t> ax25(80, 0x40);
  return ForwardFormBody(Station(), 40909, kReceivedMs + static_cast<std::uint64_t>(n), ax25);
}

std::optional<std::string> OldestBody(ForwardQueue& queue) {
  const std::optional<ForwardQueue::Item> item = queue.Oldest();
  if (!item) return std::nullopt;
  return item->body;
}

int FilesIn(const std::string& folder) {
  std::error_code error;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(platform::FsPath(folder), error))
    count += entry.is_regular_file() ? 1 : 0;
  return count;
}

TEST(ForwardQueue, KeepsBodiesOnDiskOldestFirstAcrossRuns) {
  TempDir dir;
  // In a profile named beyond ASCII, which Windows spells in wide characters.
  const std::string folder = platform::PathText(dir.path() / platform::FsPath("Jürgen Яж/queue"));
  {
    ForwardQueue queue(folder, 100);
    queue.Add(Form(1));
    queue.Add(Form(2));
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(OldestBody(queue), Form(1));
    EXPECT_EQ(queue.Error(), "");
  }
  EXPECT_EQ(FilesIn(folder), 2) << "the queue's two files are in " << folder;
  ForwardQueue later(folder, 100);  // the program ran again
  EXPECT_EQ(later.Size(), 2u);
  EXPECT_EQ(OldestBody(later), Form(1));
  later.Remove(*later.Oldest());
  later.Add(Form(3));
  EXPECT_EQ(OldestBody(later), Form(2));
  later.Remove(*later.Oldest());
  EXPECT_EQ(OldestBody(later), Form(3));
  later.Remove(*later.Oldest());
  EXPECT_EQ(later.Oldest(), std::nullopt);
  EXPECT_EQ(later.Size(), 0u);
  EXPECT_EQ(FilesIn(folder), 0);
}

// The database points' queue is held the same way, and its message speaks of points, not frames.
TEST(ForwardQueue, AHeldPointsQueueSaysThatAnotherRunIsSendingPoints) {
  TempDir dir;
  const std::string folder = platform::PathText(dir.path() / "points");
  const QueuedBodyKind points{".lp", [](std::string_view) { return true; }, "sending points"};
  ForwardQueue first(folder, 10, points);
  ForwardQueue second(folder, 10, points);
  EXPECT_TRUE(second.InUseElsewhere());
  EXPECT_EQ(second.Error(),
            "not sending points: another run is sending points to this server (its queue " +
                folder + " is in use)");
}

// Two runs forwarding to one server would post its frames twice and number their files alike: a
// second queue on a folder finds it in use, keeps and writes nothing, until the first is gone.
TEST(ForwardQueue, OneProcessAtATimeKeepsAQueue) {
  TempDir dir;
  const std::string folder = platform::PathText(dir.path() / "queue");
  auto first = std::make_unique<ForwardQueue>(folder, 100);
  first->Add(Form(1));
  EXPECT_FALSE(first->InUseElsewhere());
  {
    ForwardQueue second(folder, 100);
    EXPECT_TRUE(second.InUseElsewhere());
    EXPECT_NE(second.Error().find("another run is forwarding to this server"), std::string::npos)
        << second.Error();
    EXPECT_EQ(second.Size(), 0u);
    second.Add(Form(2));
    EXPECT_EQ(second.Oldest(), std::nullopt);
  }
  EXPECT_EQ(FilesIn(folder), 1);
  EXPECT_EQ(OldestBody(*first), Form(1));
  first.reset();
  ForwardQueue later(folder, 100);
  EXPECT_FALSE(later.InUseElsewhere());
  EXPECT_EQ(later.Error(), "");
  EXPECT_EQ(OldestBody(later), Form(1));
}

// A queue file left empty or cut off (a full disk under an earlier version) is no frame: it is
// removed, not posted.
TEST(ForwardQueue, FilesThatAreNoFormAreRemovedAndNamed) {
  TempDir dir;
  const std::string folder = dir / "queue";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/257.form");
  std::ofstream(folder + "/258.form") << Form(1).substr(0, 20) << " cut off\n";
  std::ofstream(folder + "/259.form") << Form(2);
  std::ofstream(folder + "/notes.txt") << "not a queue file";
  ForwardQueue queue(folder, 100);
  EXPECT_EQ(OldestBody(queue), Form(2));
  EXPECT_FALSE(std::filesystem::exists(folder + "/257.form"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/258.form"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
  EXPECT_NE(queue.Error().find("258.form was no form and has been removed"), std::string::npos)
      << queue.Error();
  EXPECT_EQ(queue.Size(), 1u);
}

#if !defined(_WIN32)
// The disk takes no more than a few bytes of any file, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(ForwardQueue, AFrameTheDiskRefusesLeavesNoFileAndWaitsInMemory) {
  TempDir dir;
  const std::string folder = dir / "queue";
  ForwardQueue queue(folder, 100);
  {
    const FileSizeLimit full(16);
    queue.Add(Form(1));
  }
  // No cut-off file that a later run would post.
  EXPECT_EQ(FilesIn(folder), 0);
  EXPECT_NE(queue.Error().find("cannot be written"), std::string::npos) << queue.Error();
  EXPECT_EQ(OldestBody(queue), Form(1));
  // Once the disk takes files again, the next frame is kept there, after the first.
  queue.Add(Form(2));
  EXPECT_EQ(queue.Error(), "");
  EXPECT_EQ(FilesIn(folder), 1);
  queue.Remove(*queue.Oldest());
  EXPECT_EQ(OldestBody(queue), Form(2));
}
#endif

// The answers a transport gives.
PostResult Answer(int status) {
  return {status, false, ""};
}
PostResult NoAnswer() {
  return {0, true, "Operation timed out after 10000 milliseconds with 0 bytes received"};
}
PostResult Refused() {
  return {0, false, "Connection refused"};
}

std::vector<std::string> Forms(const ForwardSettings& settings, int count) {
  ForwardFrameFinder finder(settings);
  finder.Begin();
  return finder.Take(testing::TncFrames("BJ1SF", count), kReceivedMs);
}

constexpr std::uint64_t kMinute = 60 * 1000;

// A server slower than the transport's timeout may have taken the frame: it is posted again a
// few times, but never before the frames behind it.
TEST(Forwarder, AFrameWithoutAnswerMakesWayAndIsSetAsideAfterAFewTries) {
  TempDir dir;
  const std::vector<std::string> forms = Forms(Station(), 2);
  auto forwarder = std::make_unique<Forwarder>(Station(), dir / "queue");
  forwarder->Received(testing::TncFrames("BJ1SF", 2), kReceivedMs);
  std::map<std::string, int> posts;
  std::vector<std::string> order;
  std::uint64_t now = kReceivedMs;
  for (int attempt = 0; attempt < 20; ++attempt) {
    now += 10 * kMinute;  // past any wait
    const std::optional<std::string> body = forwarder->NextToSend(now);
    if (!body) break;
    ++posts[*body];
    order.push_back(*body);
    forwarder->Sent(NoAnswer(), now);
    // The tries are kept on disk: a new run does not start counting again. The old run ends
    // first, as it holds the queue's lock.
    if (attempt == 0) {
      forwarder.reset();
      forwarder = std::make_unique<Forwarder>(Station(), dir / "queue");
    }
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], forms[0]);
  EXPECT_EQ(order[1], forms[1]) << "the second frame goes before the first is posted again";
  EXPECT_EQ(posts[forms[0]], Forwarder::kMostUnansweredTries);
  EXPECT_EQ(posts[forms[1]], Forwarder::kMostUnansweredTries);
  EXPECT_EQ(forwarder->Queued(), 0u);
  EXPECT_EQ(FilesIn(forwarder->QueueFolder() + "/unanswered"), 2);
  EXPECT_NE(forwarder->StatusText().find("forwarded 0, 2 unanswered (Operation timed out"),
            std::string::npos)
      << forwarder->StatusText();
}

TEST(Forwarder, WaitsAfterFailuresGrowFromOneSecondToFiveMinutes) {
  TempDir dir;
  const std::vector<std::string> forms = Forms(Station(), 2);
  Forwarder forwarder(Station(), dir / "queue");
  forwarder.Received(testing::TncFrames("BJ1SF", 2), kReceivedMs);
  std::uint64_t now = kReceivedMs;
  ASSERT_EQ(forwarder.NextToSend(now), forms[0]);
  EXPECT_EQ(forwarder.NextToSend(now), std::nullopt) << "one post at a time";
  for (const std::uint64_t seconds : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 300u, 300u}) {
    forwarder.Sent(Refused(), now);
    EXPECT_EQ(forwarder.NextToSend(now + seconds * 1000 - 1), std::nullopt) << seconds;
    now += seconds * 1000;
    // Nothing went out: the first frame stays first.
    ASSERT_EQ(forwarder.NextToSend(now), forms[0]) << seconds;
  }
  EXPECT_NE(forwarder.StatusText().find("2 waiting (Connection refused)"), std::string::npos)
      << forwarder.StatusText();
  forwarder.Sent(Answer(200), now);
  EXPECT_EQ(forwarder.NextToSend(now), forms[1]) << "after a success, no wait";
  forwarder.Sent(Answer(201), now);
  EXPECT_EQ(forwarder.StatusText(), "forwarded 2");
}

// A 4xx answer other than 408 and 429 refuses the body itself: it is set aside and the queue goes
// on. Other failures keep it first.
TEST(Forwarder, AFrameRejectedForGoodIsSetAsideAndTheNextFollowsAtOnce) {
  struct Case {
    int status;
    bool setAside;
  };
  for (const Case& c :
       {Case{400, true}, Case{404, true}, Case{413, true}, Case{422, true}, Case{408, false},
        Case{429, false}, Case{500, false}, Case{503, false}, Case{301, false}}) {
    SCOPED_TRACE(c.status);
    TempDir dir;
    const std::vector<std::string> forms = Forms(Station(), 2);
    Forwarder forwarder(Station(), dir / "queue");
    forwarder.Received(testing::TncFrames("BJ1SF", 2), kReceivedMs);
    ASSERT_EQ(forwarder.NextToSend(kReceivedMs), forms[0]);
    forwarder.Sent(Answer(c.status), kReceivedMs);
    const std::string answered = "the server answered " + std::to_string(c.status);
    EXPECT_NE(forwarder.StatusText().find(answered), std::string::npos) << forwarder.StatusText();
    if (c.setAside) {
      EXPECT_EQ(forwarder.NextToSend(kReceivedMs), forms[1]);
      EXPECT_EQ(FilesIn(forwarder.QueueFolder() + "/rejected"), 1);
      EXPECT_NE(forwarder.StatusText().find("1 waiting, 1 rejected"), std::string::npos)
          << forwarder.StatusText();
    } else {
      EXPECT_EQ(forwarder.NextToSend(kReceivedMs), std::nullopt);
      EXPECT_EQ(forwarder.NextToSend(kReceivedMs + 1000), forms[0]);
      EXPECT_EQ(FilesIn(forwarder.QueueFolder() + "/rejected"), 0);
    }
  }
}

TEST(Forwarder, AFullQueueDropsItsOldestFramesAndSaysHowMany) {
  TempDir dir;
  ForwardSettings settings = Station();
  settings.queueMost = 3;
  const std::vector<std::string> forms = Forms(settings, 6);
  Forwarder forwarder(settings, dir / "queue");
  forwarder.Received(testing::TncFrames("BJ1SF", 5), kReceivedMs);
  EXPECT_EQ(forwarder.Queued(), 3u);
  EXPECT_EQ(FilesIn(forwarder.QueueFolder()), 3);
  EXPECT_NE(forwarder.StatusText().find("3 waiting, 2 dropped"), std::string::npos)
      << forwarder.StatusText();
  // The frame being posted may be dropped meanwhile; its answer then changes nothing else.
  ASSERT_EQ(forwarder.NextToSend(kReceivedMs), forms[2]);
  forwarder.Received(testing::TncFrames("BJ1SF", 1, 5), kReceivedMs);
  forwarder.Sent(Answer(200), kReceivedMs);
  EXPECT_EQ(forwarder.Queued(), 3u);
  EXPECT_EQ(forwarder.NextToSend(kReceivedMs), forms[3]);
  EXPECT_NE(forwarder.StatusText().find("forwarded 1, 3 waiting, 3 dropped"), std::string::npos)
      << forwarder.StatusText();
}

// Runs with other settings (a test server, another database) share the data folder: each posts
// only what it queued itself.
TEST(Forwarder, FramesQueuedForOneServerAreNeverSentToAnother) {
  TempDir dir;
  const std::string base = dir / "forward-queue";
  ForwardSettings database = Station();
  database.url = "https://db.example/api/telemetry/";
  ForwardSettings test = Station();
  test.url = "http://127.0.0.1:8000/";
  {
    Forwarder forwarder(database, base);
    forwarder.Received(testing::TncFrames("BJ1SF", 2), kReceivedMs);
  }
  // One frame as an earlier version queued it, for whichever server was set then.
  std::ofstream(base + "/7.form") << Form(7);

  Forwarder other(test, base);
  EXPECT_EQ(other.Queued(), 0u);
  EXPECT_EQ(other.NextToSend(kReceivedMs), std::nullopt);
  EXPECT_NE(other.StatusText().find("1 frame queued by an earlier version for an unknown server "
                                    "is left in " +
                                    base),
            std::string::npos)
      << other.StatusText();
  EXPECT_TRUE(std::filesystem::exists(base + "/7.form"));

  Forwarder same(database, base);
  EXPECT_EQ(same.Queued(), 2u);
  EXPECT_EQ(same.NextToSend(kReceivedMs), Forms(database, 1)[0]);
}

TEST(Forwarder, StatusNeverShowsTheCredentialsOfTheUrl) {
  TempDir dir;
  ForwardSettings settings = Station();
  settings.url = "http://station:secret@127.0.0.1:1/t?token=secret";
  Forwarder forwarder(settings, dir / "queue");
  forwarder.Received(testing::TncFrames("BJ1SF", 1), kReceivedMs);
  ASSERT_TRUE(forwarder.NextToSend(kReceivedMs));
  forwarder.Sent({0, false,
                  "Error transferring http://station:secret@127.0.0.1:1/t?token=secret - server "
                  "replied: Bad Gateway"},
                 kReceivedMs);
  EXPECT_NE(forwarder.StatusText().find("Error transferring http://127.0.0.1:1/t - server replied"),
            std::string::npos)
      << forwarder.StatusText();
  EXPECT_EQ(forwarder.StatusText().find("secret"), std::string::npos) << forwarder.StatusText();
  EXPECT_EQ(forwarder.QueueFolder().find("secret"), std::string::npos) << forwarder.QueueFolder();
}

}  // namespace
}  // namespace orvanel
