#include "decoder/decode_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "test_files.h"

namespace orvanel {
namespace {

using testing::TelemetryLog;
using testing::TempDir;
using testing::WriteBytes;

TEST(SortPathsIgnoringCase, SortsLikeTheSelectionList) {
  std::vector<std::string> paths{"/d/b.kss", "/d/C.kss", "/d/a.kss", "/D/B.kss"};
  SortPathsIgnoringCase(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/a.kss", "/D/B.kss", "/d/b.kss", "/d/C.kss"}));
}

// Names already in order are recognised without sorting them: that check must agree with the
// sort on every pair, whatever the names hold (both cases, other scripts, bytes that are not
// UTF-8, one name the other's beginning).
TEST(SortPathsIgnoringCase, GivesOneOrderWhateverOrderTheNamesCameIn) {
  const std::vector<std::string> pieces = {
      "a",        "A",        "b",    "B", "\xd0\xaf", "\xd1\x8f", "\xd0\xb6", "\xd0\x96",
      "\xc3\xa9", "\xc3\x89", "\xff", "1", "_",        "\xc3\x9f", ".kss"};
  std::mt19937 random(9);
  const auto name = [&] {
    std::string text = "/d/";
    for (std::size_t n = 1 + random() % 4; n > 0; --n)
      text += pieces[random() % pieces.size()];
    return text;
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string a = name();
    const std::string b = name();
    std::vector<std::string> ab{a, b}, ba{b, a};
    SortPathsIgnoringCase(ab);
    SortPathsIgnoringCase(ba);
    ASSERT_EQ(ab, ba) << a << " / " << b;
  }
}

struct SortCase {
  const char* label;
  std::vector<std::string> given;
  std::vector<std::string> sorted;
};

void PrintTo(const SortCase& c, std::ostream* os) {
  *os << c.label;
}

class SortInEveryScriptTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortInEveryScriptTest, IgnoresCaseOfEveryLetter) {
  std::vector<std::string> paths = GetParam().given;
  SortPathsIgnoringCase(paths);
  EXPECT_EQ(paths, GetParam().sorted);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SortInEveryScriptTest,
    ::testing::Values(
        SortCase{"Cyrillic", {"Яa.kss", "жb.kss"}, {"жb.kss", "Яa.kss"}},
        SortCase{"CyrillicBeyondTheAlphabet",
                 {"Ёж.kss", "ёa.kss", "Ђ.kss"},
                 {"ёa.kss", "Ёж.kss", "Ђ.kss"}},
        SortCase{"LatinWithMarks",
                 {"ÄB.kss", "äa.kss", "Ça.kss", "cz.kss"},
                 {"cz.kss", "äa.kss", "ÄB.kss", "Ça.kss"}},
        SortCase{"LatinExtended", {"Ōb.kss", "ōa.kss", "Ŵ.kss"}, {"ōa.kss", "Ōb.kss", "Ŵ.kss"}},
        SortCase{"Greek",
                 {"Ωmega.kss", "αlpha.kss", "Βeta.kss"},
                 {"αlpha.kss", "Βeta.kss", "Ωmega.kss"}},
        SortCase{"Fullwidth", {"Ｂ.kss", "ａ.kss"}, {"ａ.kss", "Ｂ.kss"}},
        SortCase{"SameButCaseKeepsAFixedOrder",
                 {"жA.kss", "Жa.kss", "жa.kss"},
                 {"Жa.kss", "жA.kss", "жa.kss"}},
        // Bytes that are not UTF-8 (Latin-1 names, a cut-off sequence) compare as bytes, and the
        // letters around them still ignore case.
        SortCase{"NotUtf8",
                 {"\xC4"
                  "b.kss",
                  "\xE4"
                  "a.kss",
                  "\xC4"
                  "A.kss"},
                 {"\xC4"
                  "A.kss",
                  "\xC4"
                  "b.kss",
                  "\xE4"
                  "a.kss"}},
        SortCase{"CutOffSequence", {"x\xD0", "X", "x\xD0\x90"}, {"X", "x\xD0", "x\xD0\x90"}}),
    [](const auto& row) { return std::string(row.param.label); });

struct RunResult {
  RecordStore store;
  LogDecoder decoder{store};
  std::vector<LogOutcome> outcomes;

  void Decode(std::vector<std::string> paths) {
    store.StartRun();
    DecodeRun run(decoder, std::move(paths));
    run.RunToEnd([&](DecodeRun::Event event) {
      if (event == DecodeRun::Event::LogFinished) outcomes.push_back(run.LastOutcome());
    });
  }
};

TEST(DecodeRun, DecodesLogsInTheGivenOrderIntoOneRun) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 10, 0));
  WriteBytes(dir / "b.kss", TelemetryLog("BJ1SG", 5, 100));
  RunResult run;
  run.Decode({dir / "a.kss", dir / "b.kss"});
  EXPECT_EQ(run.store.RecordCount(), 15);
  EXPECT_EQ(run.store.Record(11).values[1], 7.7647058823529402);
  ASSERT_EQ(run.outcomes.size(), 2u);
  EXPECT_TRUE(run.outcomes[1].read);
  EXPECT_EQ(run.outcomes[1].counts.recordsStored, 5u);
  EXPECT_EQ(run.outcomes[1].counts.frames, 10u);
}

TEST(DecodeRun, UnreadableLogIsReportedAndTheNextOneDecoded) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 4));
  std::filesystem::create_directory(dir / "b.kss");
  WriteBytes(dir / "d.kss", TelemetryLog("BJ1SG", 3));
  RunResult run;
  run.Decode({dir / "a.kss", dir / "b.kss", dir / "c.kss", dir / "d.kss"});
  EXPECT_EQ(run.store.RecordCount(), 7);
  ASSERT_EQ(run.outcomes.size(), 4u);
  EXPECT_FALSE(run.outcomes[1].read);
  EXPECT_EQ(run.outcomes[1].error, "it is a folder, not a log file");
  EXPECT_FALSE(run.outcomes[2].read);
  EXPECT_EQ(run.outcomes[2].error, "No such file or directory");
  EXPECT_TRUE(run.outcomes[3].read);
}

TEST(DecodeRun, SlicedRunGivesTheSameRecordsAndReportsProgress) {
  TempDir dir;
  // Larger than a few blocks, so that slices end in the middle of the log.
  std::vector<std::uint8_t> big;
  for (int i = 0; i < 40; ++i) {
    const auto part = TelemetryLog(i % 2 ? "BJ1SF" : "BJ1SG", 50, i);
    big.insert(big.end(), part.begin(), part.end());
  }
  while (big.size() < 3 * DecodeRun::kBlockSize)
    big.insert(big.end(), big.begin(), big.end());
  WriteBytes(dir / "big.kss", big);

  RunResult whole;
  whole.Decode({dir / "big.kss"});

  RecordStore store;
  LogDecoder decoder(store);
  store.StartRun();
  DecodeRun run(decoder, {dir / "big.kss"});
  int slices = 0;
  std::uint64_t lastDone = 0;
  for (DecodeRun::Event event{}; event != DecodeRun::Event::RunFinished;) {
    // A deadline in the past: one block per step.
    event = run.Step(std::chrono::steady_clock::time_point::min());
    if (event == DecodeRun::Event::Working) {
      ++slices;
      EXPECT_GT(run.BytesDone(), lastDone);
      EXPECT_EQ(run.CurrentSize(), big.size());
      lastDone = run.BytesDone();
    }
  }
  EXPECT_GE(slices, 2);
  EXPECT_EQ(run.BytesDone(), big.size());
  ASSERT_EQ(store.RecordCount(), whole.store.RecordCount());
  EXPECT_EQ(store.NotStored(), whole.store.NotStored());
  for (int n = 1; n <= store.RecordCount(); ++n) {
    ASSERT_EQ(store.Record(n).values, whole.store.Record(n).values) << "record " << n;
    ASSERT_EQ(store.Record(n).timeText, whole.store.Record(n).timeText) << "record " << n;
  }
}

}  // namespace
}  // namespace orvanel
