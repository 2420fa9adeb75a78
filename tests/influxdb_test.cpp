// orvanel-cli --influx against a real InfluxDB 1.x server (Debian's influxd), started by the test
// on loopback ports in a folder of its own, and against a stand-in of the InfluxDB 2 write API
// (Debian packages no InfluxDB 2).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "live_peer.h"
#include "test_files.h"

namespace orvanel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::FreePort;
using testing::ReadText;
using testing::TempDir;
using testing::WaitFor;

// The output of a shell command; empty when it failed.
std::string CommandOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, got);
  return ::pclose(pipe) == 0 ? out : std::string();
}

std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) rows.push_back(SplitCsvLine(line));
  }
  return rows;
}

// influxd in a temporary folder: data, meta and WAL inside it, reporting off, loopback ports.
class InfluxServer {
 public:
  InfluxServer() : httpPort_(FreePort()), bindPort_(FreePort()) {
    std::ofstream(dir_ / "influxdb.conf")
        << "reporting-disabled = true\n"
        << "bind-address = \"127.0.0.1:" << bindPort_ << "\"\n"
        << "[meta]\n  dir = \"" << dir_ / "meta"
        << "\"\n"
        << "[data]\n  dir = \"" << dir_ / "data"
        << "\"\n  wal-dir = \"" << dir_ / "wal"
        << "\"\n  query-log-enabled = false\n"
        << "[http]\n  bind-address = \"127.0.0.1:" << httpPort_ << "\"\n  log-enabled = false\n"
        << "[monitor]\n  store-enabled = false\n"
        << "[continuous_queries]\n  enabled = false\n";
  }
  // Empty when it answers queries, else why not.
  std::string Start() {
    if (CommandOutput("command -v influxd").empty() || CommandOutput("command -v influx").empty())
      return "influxd or influx is not installed (scripts/deps.sh installs influxdb and "
             "influxdb-client)";
    ++starts_;
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"influxd", "run", "-config", dir_ / "influxdb.conf"},
        dir_ / "influxd.out", dir_ / ("influxd-" + std::to_string(starts_) + ".log"));
    if (!server_->Started()) return "influxd could not be started";
    if (!WaitFor([&] { return !Query("SHOW DATABASES").empty(); }, 30s)) {
      return "influxd did not answer on 127.0.0.1:" + std::to_string(httpPort_) +
             " within 30 s; its log:\n" +
             ReadText(dir_ / ("influxd-" + std::to_string(starts_) + ".log"));
    }
    return {};
  }
  void Kill() {
    server_->Signal(SIGKILL);
    server_->Wait(10s);
    server_.reset();
  }
  // The query's result as CSV rows (the header first), times in nanoseconds.
  std::string Query(const std::string& query, const std::string& database = "") const {
    // In the shell's single quotes, a quote is '\''.
    std::string quoted;
    for (const char c : query)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return CommandOutput("influx -host 127.0.0.1 -port " + std::to_string(httpPort_) +
                         " -format csv -precision ns" +
                         (database.empty() ? "" : " -database '" + database + "'") + " -execute '" +
                         quoted + "' 2>/dev/null");
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

 private:
  TempDir dir_;
  std::uint16_t httpPort_;
  std::uint16_t bindPort_;
  int starts_ = 0;
  std::unique_ptr<Child> server_;
};

// A pass with many frames after one timestamp frame, some of them the same bytes: points of one
// second that must all be kept.
std::vector<std::uint8_t> OneSecondLog() {
  std::vector<std::uint8_t> log = testing::TimestampFrame("2016-03-05 10:00:00;1;2;3");
  for (int i = 0; i < 40; ++i) {
    const std::vector<std::uint8_t> frame =
        testing::TelemetryFrameWith({{29, static_cast<std::uint8_t>(i % 8)}, {35, 70}}, "BJ1SG");
    log.insert(log.end(), frame.begin(), frame.end());
  }
  return log;
}

// What the plot CSV says of each satellite's records: the second, and three channels' texts.
using Sample = std::tuple<std::string, std::string, std::string, std::string>;
std::map<std::string, std::multiset<Sample>> PlotCsvSamples(const std::string& csv) {
  std::map<std::string, std::multiset<Sample>> samples;
  const auto rows = CsvRows(csv);
  const auto& header = rows.at(0);
  const auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t voltage = column("Battery Voltage [V]");
  const std::size_t temperature = column("Bat Pack central Temp [C]");
  const std::size_t state = column("Autonomous Operation");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row[0].empty()) continue;
    samples[row[1] == "XW-2E" ? "40909" : "40910"].insert(
        {row[0], row[voltage], row[temperature], row[state]});
  }
  return samples;
}

// "2016-03-01T08:14:22Z" of nanoseconds since 1970.
std::string IsoSecond(const std::string& nanoseconds) {
  const std::time_t seconds = static_cast<std::time_t>(std::stoll(nanoseconds) / 1'000'000'000);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&seconds));
  return text;
}

std::map<std::string, std::multiset<Sample>> DatabaseSamples(const InfluxServer& server) {
  std::map<std::string, std::multiset<Sample>> samples;
  const auto rows = CsvRows(server.Query(
      "SELECT \"Battery Voltage\",\"Bat Pack central Temp\",\"Autonomous Operation\" FROM "
      "\"40909\",\"40910\"",
      "xw2"));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];  // name,time,three values
    if (row.size() < 5 || row[0] == "name") continue;
    samples[row[0]].insert({IsoSecond(row[1]), row[2], row[3], row[4]});
  }
  return samples;
}

// Floats compared as the numbers they are, to the last digit.
bool SameNumbers(const std::map<std::string, std::multiset<Sample>>& a,
                 const std::map<std::string, std::multiset<Sample>>& b) {
  const auto normal = [](const std::map<std::string, std::multiset<Sample>>& samples) {
    std::map<std::string, std::multiset<std::tuple<std::string, double, std::string, std::string>>>
        out;
    for (const auto& [name, set] : samples)
      for (const auto& [time, voltage, temperature, state] : set)
        out[name].insert({time, std::stod(voltage), temperature, state});
    return out;
  };
  return normal(a) == normal(b);
}

int Count(const InfluxServer& server, const std::string& measurement) {
  const auto rows =
      CsvRows(server.Query("SELECT count(\"Index Number\") FROM \"" + measurement + "\"", "xw2"));
  return rows.size() < 2 ? 0 : std::stoi(rows[1].back());
}

class InfluxDb : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = server_.Start();
    ASSERT_EQ(why, "") << "The InfluxDB tests need a running influxd: " << why;
    server_.Query("CREATE DATABASE xw2");
    ASSERT_NE(server_.Query("SHOW DATABASES").find("xw2"), std::string::npos);
  }
  // orvanel-cli sending LOGS to the server, with the plot CSV of the same run beside.
  std::vector<std::string> Command(const std::vector<std::string>& logs) {
    std::vector<std::string> command{"env",
                                     "XDG_DATA_HOME=" + (dir_ / "data"),
                                     ORVANEL_CLI_PATH,
                                     "--influx-url",
                                     server_.Url(),
                                     "--influx-db",
                                     "xw2",
                                     "--csv",
                                     dir_ / "run.csv",
                                     "--csv-style",
                                     "plot",
                                     "--max-records",
                                     "all",
                                     "--conf",
                                     dir_ / "conf.ini"};
    command.insert(command.end(), logs.begin(), logs.end());
    return command;
  }
  void WriteLogs() {
    testing::WriteBytes(dir_ / "demo.kss", logsynth::MakeDemoLog());
    testing::WriteBytes(dir_ / "one-second.kss", OneSecondLog());
    // About 130 bytes a record: at least 100,000 records.
    testing::WriteBytes(dir_ / "generated.kss", logsynth::MakeBenchmarkLog(13'500'000));
    std::ofstream(dir_ / "conf.ini") << "CALLSIGN=DL1ABC\n";
  }

  TempDir dir_;
  InfluxServer server_;
};

TEST_F(InfluxDb, PointsMatchThePlotCsvOfTheSameRun) {
  WriteLogs();
  Child cli(Command({dir_ / "demo.kss", dir_ / "one-second.kss", dir_ / "generated.kss"}),
            dir_ / "cli.out", dir_ / "cli.err");
  ASSERT_EQ(cli.Wait(300s), 0) << ReadText(dir_ / "cli.err");
  const auto expected = PlotCsvSamples(ReadText(dir_ / "run.csv"));
  std::size_t records = 0;
  for (const auto& [name, set] : expected) {
    EXPECT_EQ(Count(server_, name), static_cast<int>(set.size())) << name;
    records += set.size();
  }
  EXPECT_GE(records, 100'000u + 296 + 40);
  EXPECT_TRUE(SameNumbers(DatabaseSamples(server_), expected))
      << "the times, battery voltages, temperatures and states differ from the plot CSV";
  // The observer and the source are fields of every point.
  const auto sources = CsvRows(server_.Query(
      "SELECT count(\"source\") FROM \"40909\" WHERE \"observer\" = 'DL1ABC'", "xw2"));
  ASSERT_GE(sources.size(), 2u);
  EXPECT_EQ(std::stoi(sources[1].back()), Count(server_, "40909"));

  // Sending the same run again doubles nothing.
  Child again(Command({dir_ / "demo.kss", dir_ / "one-second.kss"}), dir_ / "again.out",
              dir_ / "again.err");
  ASSERT_EQ(again.Wait(120s), 0) << ReadText(dir_ / "again.err");
  for (const auto& [name, set] : expected)
    EXPECT_EQ(Count(server_, name), static_cast<int>(set.size())) << name;
}

TEST_F(InfluxDb, AServerKilledMidRunLosesNoPointAndDoublesNone) {
  WriteLogs();
  Child cli(Command({dir_ / "demo.kss", dir_ / "generated.kss"}), dir_ / "cli.out",
            dir_ / "cli.err");
  ASSERT_TRUE(WaitFor([&] { return Count(server_, "40909") > 0; }, 120s))
      << ReadText(dir_ / "cli.err");
  server_.Kill();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(server_.Start(), "");
  ASSERT_EQ(cli.Wait(300s), 0) << ReadText(dir_ / "cli.err");
  const auto expected = PlotCsvSamples(ReadText(dir_ / "run.csv"));
  for (const auto& [name, set] : expected)
    EXPECT_EQ(Count(server_, name), static_cast<int>(set.size())) << name;
  EXPECT_TRUE(SameNumbers(DatabaseSamples(server_), expected));
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

// A stand-in for the InfluxDB 2 write endpoint as its documentation describes it: POST
// /api/v2/write?org=..&bucket=..&precision=ns with "Authorization: Token ..."; 204 when written,
// 401 {"code":"unauthorized",...} for a wrong token, 404 {"code":"not found",...} for a bucket it
// does not have, 400 {"code":"invalid",...} for a body that is no line protocol.
class InfluxV2StandIn {
 public:
  InfluxV2StandIn()
      : server_(
            [this](testing::Socket& peer, int) {
              const testing::ReceivedRequest request = testing::ReadRequest(peer, 10s);
              if (!request.complete) return;
              const std::string& head = request.head;
              const std::string& body = request.body;
              std::string status = "204 No Content";
              std::string answer;
              if (!head.starts_with("POST /api/v2/write?org=station&bucket=") ||
                  head.find("&precision=ns ") == std::string::npos) {
                status = "404 Not Found";
                answer = R"({"code":"not found","message":"path not found"})";
              } else if (head.find("\r\nAuthorization: Token good-token\r\n") ==
                         std::string::npos) {
                status = "401 Unauthorized";
                answer = R"({"code":"unauthorized","message":"unauthorized access"})";
              } else if (head.find("bucket=xw2&") == std::string::npos) {
                status = "404 Not Found";
                answer = R"({"code":"not found","message":"bucket \"other\" not found"})";
              } else if (body.empty() || body.back() != '\n') {
                status = "400 Bad Request";
                answer = R"({"code":"invalid","message":"unable to parse"})";
              } else {
                std::lock_guard lock(mutex_);
                points_ += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
              }
              const std::string reply = "HTTP/1.1 " + status +
                                        "\r\nContent-Type: application/json" +
                                        "\r\nContent-Length: " + std::to_string(answer.size()) +
                                        "\r\nConnection: close\r\n\r\n" + answer;
              testing::SendText(peer, reply);
            },
            100) {}
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  int Points() {
    std::lock_guard lock(mutex_);
    return points_;
  }

 private:
  std::mutex mutex_;
  int points_ = 0;
  testing::LoopbackServer server_;
};

TEST(InfluxV2, TokenOrgAndBucketReachTheWriteApiAndItsRefusalsAreNamed) {
  TempDir dir;
  InfluxV2StandIn server;
  testing::WriteBytes(dir / "demo.kss", logsynth::MakeDemoLog());
  const auto run = [&](const std::string& token, const std::string& bucket,
                       const std::string& name) {
    std::ofstream(dir / (name + ".ini"))
        << "INFLUX_URL=" << server.Url() << "\nINFLUX_ORG=station\nINFLUX_BUCKET=" << bucket
        << "\nINFLUX_TOKEN=" << token << "\n";
    Child cli({"env", "XDG_DATA_HOME=" + (dir / "data"), ORVANEL_CLI_PATH, "--influx", "--conf",
               dir / (name + ".ini"), dir / "demo.kss"},
              dir / (name + ".out"), dir / (name + ".err"));
    const int status = cli.Wait(60s);
    const std::string said = ReadText(dir / (name + ".err")) + ReadText(dir / (name + ".out"));
    EXPECT_EQ(said.find(token), std::string::npos) << "the token is never shown: " << said;
    return std::make_pair(status, said);
  };
  const auto [refused, refusedSaid] = run("wrong-token", "xw2", "refused");
  EXPECT_EQ(refused, 1) << refusedSaid;
  EXPECT_NE(refusedSaid.find("401: {\"code\":\"unauthorized\""), std::string::npos) << refusedSaid;
  EXPECT_EQ(server.Points(), 0);
  const auto [missing, missingSaid] = run("good-token", "other", "missing");
  EXPECT_EQ(missing, 1) << missingSaid;
  EXPECT_NE(missingSaid.find("bucket \\\"other\\\" not found"), std::string::npos) << missingSaid;
  // The good token and bucket: the batch the refused run left in the queue goes too.
  const auto [written, writtenSaid] = run("good-token", "xw2", "written");
  EXPECT_EQ(written, 0) << writtenSaid;
  EXPECT_EQ(server.Points(), 2 * 296) << writtenSaid;
}

}  // namespace
}  // namespace orvanel
