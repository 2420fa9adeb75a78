// orvanel-cli --satnogs-db against tools/satnogs_db_server.py, a DB on 127.0.0.1 that answers as
// the real one documents (key required, pages of 25 in either form, newest first, 429, 502).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "live/satnogs_db.h"
#include "live_peer.h"
#include "satnogs_db_peer.h"
#include "test_files.h"

namespace orvanel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Child;
using testing::ReadText;
using testing::TempDir;
using testing::WaitFor;

using testing::Hex;
using testing::kJan2021;

constexpr const char* kToken = "tok-9f8e7d6c5b4a3210";

// `count` telemetry frames of both satellites, `step` seconds apart from `first`; every value
// differs from the one before, so that an order or a frame wrong shows in the CSV.
struct Frames {
  Json items = Json::array();
  std::string exportText;  // the same frames as the DB's e-mail export, oldest first
};

Frames MakeFrames(int count, std::int64_t first, std::int64_t step) {
  Frames frames;
  for (int i = 0; i < count; ++i) {
    logsynth::TelemetryValues values;
    values.primaryPowerVoltage = 10 + (i % 97) * 0.05;
    values.obcTemperature = -20 + (i % 61);
    values.operationMode = i % 16;
    const bool xw2f = i % 3 == 2;
    const std::vector<std::uint8_t> body =
        logsynth::TelemetryFrame(xw2f ? "BJ1SG" : "BJ1SF", values);
    const std::string hex = Hex({body.data() + 1, body.size() - 1});
    const std::int64_t seconds = first + i * step;
    frames.items.push_back({{"norad_cat_id", xw2f ? 40910 : 40909},
                            {"frame", i % 2 == 0 ? hex : std::string(hex.size(), 'x')},
                            {"timestamp", satnogs::IsoText(seconds)},
                            {"observer", "DL1ABC-JO62qm"},
                            {"app_source", "network"},
                            {"transmitter", "KqFv"},
                            {"version", "1.0"},
                            {"observation_id", i}});
    // Lower-case hex on every other item, as some uploads have it.
    if (i % 2 == 1) {
      std::string lower = hex;
      for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      frames.items.back()["frame"] = lower;
    }
    const std::string iso = satnogs::IsoText(seconds);
    frames.exportText += iso.substr(0, 10) + " " + iso.substr(11, 8) + "|" + hex + "\n";
  }
  return frames;
}

// The test DB with `items` for kToken, for at most 240 s.
struct DbServer : testing::SatnogsDbServer {
  DbServer(const TempDir& dir, const Json& items, std::vector<std::string> extra)
      : SatnogsDbServer(dir, items.dump(), kToken, 240, std::move(extra)) {}
};

// The requests the DB logged, in order.
std::vector<Json> Requests(const TempDir& dir) {
  std::vector<Json> requests;
  std::ifstream in(dir / "requests.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) requests.push_back(Json::parse(line));
  return requests;
}

void WriteConf(const TempDir& dir, const DbServer& db, const std::string& token = kToken) {
  std::ofstream(dir / "conf.ini") << "SATNOGS_DB_URL=http://127.0.0.1:" << db.port()
                                  << "/\nSATNOGS_DB_TOKEN=" << token << "\n";
}

// Runs orvanel-cli with the test's data folder and conf.ini, keeping every record (as
// DecodeExport does: both sides otherwise stop at the default 2,000); its exit status.
int Cli(const TempDir& dir, std::vector<std::string> args, const std::string& name = "cli",
        std::chrono::seconds limit = 120s) {
  std::vector<std::string> argv{"env",
                                "XDG_DATA_HOME=" + (dir / "data"),
                                ORVANEL_CLI_PATH,
                                "--satnogs-db",
                                "--conf",
                                dir / "conf.ini",
                                "--max-records",
                                "all"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child cli(argv, dir / (name + ".out"), dir / (name + ".err"));
  return cli.Wait(limit);
}

int DecodeExport(const TempDir& dir, const std::string& exportText, const std::string& style,
                 const std::string& csv) {
  std::ofstream(dir / "export.csv", std::ios::binary) << exportText;
  Child cli({ORVANEL_CLI_PATH, "--max-records", "all", "--csv-style", style, "--csv", csv,
             dir / "export.csv"},
            dir / "export.out", dir / "export.err");
  return cli.Wait(60s);
}

class SatnogsForms : public ::testing::TestWithParam<const char*> {};

// 10,000 frames over 400 pages: the CSVs of the download, and of the archive on the second run,
// are those of the same frames read from an export file, byte for byte.
TEST_P(SatnogsForms, TenThousandFramesDecodeAsTheirExportFile) {
  TempDir dir;
  // Within January 2021: one date window per satellite.
  const Frames frames = MakeFrames(10000, kJan2021 + 60, 240);
  DbServer db(dir, frames.items, {"--form", GetParam()});
  WriteConf(dir, db);
  ASSERT_EQ(Cli(dir, {"--since", "2021-01-01", "--until", "2021-01-31", "--csv", dir / "dl.csv"}),
            0)
      << ReadText(dir / "cli.err");
  EXPECT_EQ(Requests(dir).size(), 267u + 134) << "6667 frames of XW-2E and 3333 of XW-2F";
  ASSERT_EQ(DecodeExport(dir, frames.exportText, "classic", dir / "export.csv.csv"), 0);
  EXPECT_EQ(ReadText(dir / "dl.csv"), ReadText(dir / "export.csv.csv"));
  EXPECT_EQ(testing::Lines(ReadText(dir / "dl.csv")), 10001);
  // Again: from the archive, with no page asked (all of it is older than a week).
  ASSERT_EQ(Cli(dir,
                {"--since", "2021-01-01", "--until", "2021-01-31", "--csv-style", "plot", "--csv",
                 dir / "again.csv", "--save", dir / "saved.csv"},
                "again"),
            0)
      << ReadText(dir / "again.err");
  EXPECT_EQ(Requests(dir).size(), 401u);
  ASSERT_EQ(DecodeExport(dir, frames.exportText, "plot", dir / "export-plot.csv"), 0);
  EXPECT_EQ(ReadText(dir / "again.csv"), ReadText(dir / "export-plot.csv"));
  // The saved frames read as an export too, observer and all.
  Child fromSaved({ORVANEL_CLI_PATH, "--max-records", "all", "--csv", dir / "saved-decoded.csv",
                   dir / "saved.csv"},
                  dir / "saved.out", dir / "saved.err");
  ASSERT_EQ(fromSaved.Wait(60s), 0) << ReadText(dir / "saved.err");
  EXPECT_EQ(ReadText(dir / "saved-decoded.csv"), ReadText(dir / "dl.csv"));
}

INSTANTIATE_TEST_SUITE_P(Pages, SatnogsForms, ::testing::Values("link", "object"));

// Killed halfway, then run again: every frame once in the archive and in the CSV.
TEST(SatnogsCli, KilledDownloadResumesWithoutGapOrDuplicate) {
  TempDir dir;
  // Three months, slowly served, so that the kill comes in the middle.
  const Frames frames = MakeFrames(2990, kJan2021 + 30, 2600);
  DbServer db(dir, frames.items, {"--delay", "0.02"});
  WriteConf(dir, db);
  {
    Child cli({"env", "XDG_DATA_HOME=" + (dir / "data"), ORVANEL_CLI_PATH, "--satnogs-db", "--conf",
               dir / "conf.ini", "--since", "2021-01-01", "--until", "2021-03-31", "--csv",
               dir / "killed.csv"},
              dir / "killed.out", dir / "killed.err");
    ASSERT_TRUE(WaitFor([&] { return Requests(dir).size() >= 70; }, 60s));
    cli.Signal(SIGKILL);
    cli.Wait(10s);
  }
  const std::size_t before = Requests(dir).size();
  ASSERT_LT(before, 130u) << "the kill came after the end";
  ASSERT_EQ(Cli(dir, {"--since", "2021-01-01", "--until", "2021-03-31", "--csv", dir / "dl.csv"}),
            0)
      << ReadText(dir / "cli.err");
  ASSERT_EQ(DecodeExport(dir, frames.exportText, "classic", dir / "export.csv.csv"), 0);
  EXPECT_EQ(ReadText(dir / "dl.csv"), ReadText(dir / "export.csv.csv"));
  std::multiset<std::string> lines;
  for (const char* name : {"40909.csv", "40910.csv"}) {
    std::ifstream in(dir / ("data/orvanel/satnogs/" + std::string(name)));
    for (std::string line; std::getline(in, line);)
      lines.insert(line);
  }
  EXPECT_EQ(lines.size(), 2990u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
  // The windows finished before the kill were not asked again.
  EXPECT_LT(Requests(dir).size() - before, 122u);
}

// After a 429 the next request waits at least Retry-After; a window the server finds too large
// is asked again in smaller ones; nothing is lost.
TEST(SatnogsCli, WaitsAsToldAndAsksAgainInSmallerWindows) {
  TempDir dir;
  const Frames frames = MakeFrames(300, kJan2021 + 30, 8000);
  DbServer db(dir, frames.items,
              {"--throttle-every", "4", "--retry-after", "2", "--max-window-days", "12"});
  WriteConf(dir, db);
  ASSERT_EQ(Cli(dir, {"--since", "2021-01-01", "--until", "2021-01-28", "--csv", dir / "dl.csv"}),
            0)
      << ReadText(dir / "cli.err");
  const std::vector<Json> requests = Requests(dir);
  int throttled = 0;
  int tooLarge = 0;
  for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
    const double gap = requests[i + 1]["t"].get<double>() - requests[i]["t"].get<double>();
    if (requests[i]["status"] == 429) {
      ++throttled;
      EXPECT_GE(gap, 2.0) << "request " << i + 2 << " came " << gap << " s after a 429";
    }
    if (requests[i]["status"] == 502) ++tooLarge;
  }
  EXPECT_GE(throttled, 3);
  EXPECT_GE(tooLarge, 1);
  const std::string err = ReadText(dir / "cli.err");
  EXPECT_NE(err.find("asks to wait 2 s"), std::string::npos) << err;
  EXPECT_NE(err.find("502; asking again in windows of"), std::string::npos) << err;
  std::string expected;
  // The frames up to the end of the 28th.
  std::istringstream all(frames.exportText);
  for (std::string line; std::getline(all, line);)
    if (line.substr(0, 10) < "2021-01-29") expected += line + "\n";
  ASSERT_EQ(DecodeExport(dir, expected, "classic", dir / "export.csv.csv"), 0);
  EXPECT_EQ(ReadText(dir / "dl.csv"), ReadText(dir / "export.csv.csv"));
}

// Bad JSON, a body cut off, frames that are not hex and items of another satellite: counted and
// named on standard error; every good frame arrives; the key shows nowhere.
TEST(SatnogsCli, FaultsAreCountedAndNamedAndTheKeyShowsNowhere) {
  TempDir dir;
  Frames frames = MakeFrames(200, kJan2021 + 30, 3000);
  frames.items.push_back({{"norad_cat_id", 40909},
                          {"frame", "A0G0"},
                          {"timestamp", "2021-01-02T00:00:00Z"},
                          {"observer", "X"}});
  frames.items.push_back({{"norad_cat_id", 40910},
                          {"frame", "A0"},
                          {"timestamp", "2021-01-02T00:00:01Z"},
                          {"observer", "X"},
                          {"_as", 40909}});
  DbServer db(dir, frames.items, {"--bad-json", "2", "--truncate", "5", "--form", "object"});
  WriteConf(dir, db);
  std::ofstream(dir / "key") << kToken << "\n";
  ASSERT_EQ(Cli(dir, {"--since", "2021-01-01", "--until", "2021-01-10", "--csv", dir / "dl.csv",
                      "--kiss-out", dir / "dl.kss", "--save", dir / "saved.csv", "--report", "1",
                      "--token-file", dir / "key"}),
            0)
      << ReadText(dir / "cli.err");
  const std::string err = ReadText(dir / "cli.err");
  EXPECT_NE(err.find("1 frame that is not hexadecimal skipped"), std::string::npos) << err;
  EXPECT_NE(err.find("1 item of another satellite skipped"), std::string::npos) << err;
  EXPECT_NE(err.find("1 unreadable answers"), std::string::npos) << err;
  EXPECT_NE(err.find("bytes remaining"), std::string::npos) << err;
  EXPECT_NE(err.find("the answer is no JSON"), std::string::npos) << err;
  ASSERT_EQ(DecodeExport(dir, frames.exportText, "classic", dir / "export.csv.csv"), 0);
  EXPECT_EQ(ReadText(dir / "dl.csv"), ReadText(dir / "export.csv.csv"));
  // A wrong key: refused, said, and not repeated.
  WriteConf(dir, db, "wrong-key-1234");
  EXPECT_EQ(Cli(dir, {"--since", "2021-02-01", "--until", "2021-02-02", "--csv", dir / "x.csv"},
                "refused"),
            1);
  EXPECT_NE(ReadText(dir / "refused.err").find("refused the request (401)"), std::string::npos)
      << ReadText(dir / "refused.err");
  std::vector<std::string> outputs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name == "conf.ini" || name == "key" || name == "items.json") continue;
    const std::string text = ReadText(entry.path().string());
    EXPECT_EQ(text.find(kToken), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("wrong-key-1234"), std::string::npos) << entry.path();
    outputs.push_back(name);
  }
  EXPECT_GE(outputs.size(), 8u);
}

// --from and --to: the download asks for the span when --since and --until are not given; every
// output, --save too, keeps the span alone when the archive holds more.
TEST(SatnogsCli, FromAndToKeepTheSpanOfTheDownload) {
  TempDir dir;
  // Hourly from 2021-01-01 00:01: 24 frames on 2 January from 00:01 on.
  const Frames frames = MakeFrames(100, kJan2021 + 60, 3600);
  DbServer db(dir, frames.items, {});
  WriteConf(dir, db);
  const std::vector<std::string> span = {"--from", "2021-01-02T00:01:00", "--to", "2021-01-02"};
  std::vector<std::string> args = span;
  args.insert(args.end(), {"--csv", dir / "dl.csv", "--save", dir / "saved.csv"});
  ASSERT_EQ(Cli(dir, args), 0) << ReadText(dir / "cli.err");
  const std::vector<Json> requests = Requests(dir);
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.front()["path"].get<std::string>().find("start=2021-01-02T00:01:00Z"),
            std::string::npos)
      << requests.front();
  EXPECT_EQ(testing::Lines(ReadText(dir / "dl.csv")), 1 + 24);
  const std::string saved = ReadText(dir / "saved.csv");
  EXPECT_EQ(testing::Lines(saved), 24);
  EXPECT_TRUE(saved.starts_with("2021-01-02 00:01:00|")) << saved;

  // The whole range downloaded, then decoded from the archive with the span.
  ASSERT_EQ(
      Cli(dir, {"--since", "2021-01-01", "--until", "2021-01-05", "--csv", dir / "all.csv"}, "all"),
      0)
      << ReadText(dir / "all.err");
  EXPECT_EQ(testing::Lines(ReadText(dir / "all.csv")), 1 + 100);
  args = span;
  args.insert(args.end(), {"--since", "2021-01-01", "--until", "2021-01-05", "--csv",
                           dir / "again.csv", "--save", dir / "saved-again.csv"});
  ASSERT_EQ(Cli(dir, args, "again"), 0) << ReadText(dir / "again.err");
  EXPECT_EQ(ReadText(dir / "again.csv"), ReadText(dir / "dl.csv"));
  EXPECT_EQ(ReadText(dir / "saved-again.csv"), saved);
}

// A download's passes go by the times of its frames: BJ1SG, heard every six minutes, makes a
// pass of each frame.
TEST(SatnogsCli, SummaryOfADownload) {
  TempDir dir;
  const Frames frames = MakeFrames(9, kJan2021 + 60, 120);
  DbServer db(dir, frames.items, {});
  WriteConf(dir, db);
  ASSERT_EQ(Cli(dir, {"--since", "2021-01-01", "--until", "2021-01-01", "--summary", "--csv",
                      dir / "dl.csv"}),
            0)
      << ReadText(dir / "cli.err");
  EXPECT_EQ(testing::SummaryLines(ReadText(dir / "cli.err")),
            (std::vector<std::string>{
                "BJ1SF pass 2021-01-01T00:01:00.000Z to 2021-01-01T00:15:00.000Z: 6 records of 6 "
                "frames heard, longest gap 240 s",
                "BJ1SG pass 2021-01-01T00:05:00.000Z to 2021-01-01T00:05:00.000Z: 1 records of 1 "
                "frames heard, longest gap 0 s",
                "BJ1SG pass 2021-01-01T00:11:00.000Z to 2021-01-01T00:11:00.000Z: 1 records of 1 "
                "frames heard, longest gap 0 s",
                "BJ1SG pass 2021-01-01T00:17:00.000Z to 2021-01-01T00:17:00.000Z: 1 records of 1 "
                "frames heard, longest gap 0 s",
                "Summary: heard 9 frames, 9 of BJ1SF/BJ1SG, 9 records, 0 not telemetry, 0 bad "
                "framing",
            }))
      << ReadText(dir / "cli.err");
}

TEST(SatnogsCli, NoKeyOrBadOptionsAreUsageErrors) {
  TempDir dir;
  std::ofstream(dir / "conf.ini") << "SATNOGS_DB_URL=http://127.0.0.1:9/\n";
  EXPECT_EQ(Cli(dir, {"--csv", dir / "x.csv"}, "nokey"), 2);
  EXPECT_NE(ReadText(dir / "nokey.err").find("SATNOGS_DB_TOKEN"), std::string::npos);
  EXPECT_EQ(Cli(dir, {"--norad", "25544", "--token-file", dir / "conf.ini"}, "norad"), 2);
  EXPECT_NE(ReadText(dir / "norad.err").find("40909"), std::string::npos);
  EXPECT_EQ(Cli(dir, {"--since", "last week"}, "since"), 2);
  EXPECT_EQ(Cli(dir, {"some.kss"}, "logs"), 2);
}

}  // namespace
}  // namespace orvanel
