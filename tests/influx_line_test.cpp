// InfluxDB points of records: escaping, field types, times and the batches of the sender.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/influx_feed.h"
#include "live/influx_sender.h"
#include "output/influx_line.h"
#include "telemetry/channel_table.h"
#include "test_files.h"

namespace orvanel {
namespace {

struct EscapeCase {
  std::string_view name;
  std::string_view measurement;
  std::string_view key;
  std::string_view stringField;
};

TEST(InfluxLine, EscapesAwkwardNamesAsTheProtocolRequires) {
  const EscapeCase cases[] = {
      {"Battery Voltage", "Battery\\ Voltage", "Battery\\ Voltage", "\"Battery Voltage\""},
      {"a,b", "a\\,b", "a\\,b", "\"a,b\""},
      {"x=1", "x=1", "x\\=1", "\"x=1\""},
      {"Bat Charge/Disch Curr", "Bat\\ Charge/Disch\\ Curr", "Bat\\ Charge/Disch\\ Curr",
       "\"Bat Charge/Disch Curr\""},
      {"say \"hi\"", "say\\ \"hi\"", "say\\ \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "back\\slash", "back\\slash", "\"back\\\\slash\""},
      {"line\nend", "line\\ end", "line\\ end", "\"line end\""},
      {"+X Panel Temp", "+X\\ Panel\\ Temp", "+X\\ Panel\\ Temp", "\"+X Panel Temp\""},
      {"", "", "", "\"\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(InfluxMeasurementText(c.name), c.measurement);
    EXPECT_EQ(InfluxKeyText(c.name), c.key);
    EXPECT_EQ(InfluxStringField(c.name), c.stringField);
  }
}

// InfluxDB refuses a point whose field has another type than before, so an integer channel must
// never meet a value with a fraction, whatever the bytes.
TEST(InfluxLine, IntegerChannelsHaveWholeValuesForEveryInput) {
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty() || InfluxFieldTypeOf(channel) != InfluxFieldType::Integer) continue;
    const ChannelInput input = InputOf(channel.number);
    for (unsigned in = 0; in < (1u << (8 * input.bytes)); ++in) {
      const double value = ChannelValueOfInput(channel.number, in);
      ASSERT_EQ(value, std::floor(value)) << channel.name << " input " << in;
    }
  }
}

std::array<std::uint8_t, kTelemetryByteCount> Bytes(std::uint8_t fill) {
  std::array<std::uint8_t, kTelemetryByteCount> bytes{};
  bytes.fill(fill);
  return bytes;
}

TEST(InfluxLine, WritesOnePointWithTypedFieldsAndTheTimeInNanoseconds) {
  InfluxLineWriter writer(SatelliteSeries(), RecordSource::Live, "DL1 ABC");
  auto bytes = Bytes(0);
  bytes[0] = 100;  // position 20: Primary Power Voltage
  bytes[5] = 80;   // position 25: OBC Temperature, 16 C
  std::string out;
  ASSERT_TRUE(writer.Append(out, "2016-03-01 08:14:22", Satellite::Xw2F, bytes.data()));
  ASSERT_EQ(out.back(), '\n');
  EXPECT_TRUE(
      out.starts_with("40910,satellite=XW-2F source=\"live\",observer=\"DL1 ABC\","
                      "Primary\\ Power\\ Voltage=7.76470588235294,"))
      << out;
  EXPECT_NE(out.find(",OBC\\ Temperature=16i,"), std::string::npos) << out;
  EXPECT_NE(out.find(",Autonomous\\ Operation=\"ON\","), std::string::npos) << out;
  EXPECT_NE(out.find(",Power\\ On\\ OP\\ Mode=\"Mode 0\","), std::string::npos) << out;
  EXPECT_NE(out.find(",Bat\\ Voltage\\ Tresh1=0,"), std::string::npos) << out;
  const std::int64_t expected = 1456820062LL * 1'000'000'000 + PointClock::OffsetOf(bytes.data());
  EXPECT_TRUE(out.ends_with(" " + std::to_string(expected) + "\n")) << out;
  EXPECT_EQ(writer.Written(), 1u);
}

TEST(InfluxLine, LeavesOutAndCountsRecordsWithoutADateAndTime) {
  InfluxLineWriter writer(SatelliteSeries(), RecordSource::File, "");
  const auto bytes = Bytes(7);
  std::string out;
  for (const std::string_view time : {"", "no date", "2016-13-01 00:00:00", "2016-03-01 08:14"})
    EXPECT_FALSE(writer.Append(out, time, Satellite::Xw2E, bytes.data())) << time;
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(writer.WithoutTime(), 4u);
  EXPECT_TRUE(writer.Append(out, "2016-03-01 08:14:22", Satellite::Xw2E, bytes.data()));
  EXPECT_EQ(out.find("observer"), std::string::npos) << "no observer, no field";
}

TEST(PointClock, RecordsOfOneSecondGetTimesOfTheirOwnThatARerunRepeats) {
  const auto a = Bytes(1);
  const auto b = Bytes(2);
  const auto run = [&] {
    PointClock clock;
    std::vector<std::int64_t> times;
    // A timestamp frame and the frames after it: the same bytes three times, others between.
    for (const auto* bytes : {&a, &b, &a, &a})
      times.push_back(clock.TimeOf(100, Satellite::Xw2E, bytes->data()));
    times.push_back(clock.TimeOf(100, Satellite::Xw2F, a.data()));
    times.push_back(clock.TimeOf(101, Satellite::Xw2E, a.data()));
    return times;
  };
  const std::vector<std::int64_t> times = run();
  const std::int64_t base = 100'000'000'000 + PointClock::OffsetOf(a.data());
  EXPECT_EQ(times[0], base);
  EXPECT_EQ(times[2], base + 1) << "a clash takes the next free nanosecond";
  EXPECT_EQ(times[3], base + 2);
  EXPECT_EQ(times[1], 100'000'000'000 + PointClock::OffsetOf(b.data()));
  EXPECT_EQ(times[4], base) << "another satellite is another series";
  EXPECT_EQ(times[5], base + 1'000'000'000);
  EXPECT_EQ(run(), times) << "the same records give the same times";
}

TEST(PointClock, ManyRecordsOfOneSecondWithRepeatedBytesAllStayDistinctWithinIt) {
  PointClock clock;
  std::set<std::int64_t> times;
  auto bytes = Bytes(0);
  for (int i = 0; i < 3000; ++i) {
    bytes[static_cast<std::size_t>(i % 4)] = static_cast<std::uint8_t>(i % 7);
    const std::int64_t time = clock.TimeOf(5, Satellite::Xw2E, bytes.data());
    ASSERT_GE(time, 5'000'000'000);
    ASSERT_LT(time, 6'000'000'000);
    times.insert(time);
  }
  EXPECT_EQ(times.size(), 3000u);
}

InfluxTarget V1Target() {
  InfluxTarget target;
  target.url = "http://127.0.0.1:8086/";
  target.database = "tele metry";
  return target;
}

TEST(InfluxTarget, WriteRequestsOfBothApiVersions) {
  InfluxTarget v1 = V1Target();
  HttpRequest request = InfluxWriteRequest(v1, "x\n");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:8086/write?db=tele%20metry&precision=ns");
  for (const std::string& header : request.headers)
    EXPECT_FALSE(header.starts_with("Authorization")) << "no token, no header";
  InfluxTarget v2 = v1;
  v2.org = "my org";
  v2.bucket = "xw2";
  v2.token = "s3cret==";
  request = InfluxWriteRequest(v2, "x\n");
  EXPECT_EQ(request.url, "http://127.0.0.1:8086/api/v2/write?org=my%20org&bucket=xw2&precision=ns");
  EXPECT_NE(
      std::find(request.headers.begin(), request.headers.end(), "Authorization: Token s3cret=="),
      request.headers.end());
  EXPECT_EQ(InfluxTargetText(v2).find("s3cret"), std::string::npos);
}

TEST(InfluxTarget, ProblemsNameWhatIsMissing) {
  struct Case {
    std::string url, database, org, bucket;
    std::string_view problem;  // a part of it; empty: none
  };
  const Case cases[] = {
      {"http://h:8086", "db", "", "", ""},
      {"https://h", "", "o", "b", ""},
      {"", "db", "", "", "no InfluxDB URL"},
      {"h:8086", "db", "", "", "no http:// or https://"},
      {"ftp://h", "db", "", "", "no http:// or https://"},
      {"http://h", "", "", "", "a database (INFLUX_DB)"},
      {"http://h", "", "", "b", "organisation (INFLUX_ORG)"},
  };
  for (const Case& c : cases) {
    InfluxTarget target;
    target.url = c.url;
    target.database = c.database;
    target.org = c.org;
    target.bucket = c.bucket;
    const std::string problem = InfluxTargetProblem(target);
    SCOPED_TRACE(c.url + " " + c.database + " " + c.bucket);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

HttpAnswer Answer(int status, std::string body = {}) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

std::string Points(int count, int first = 0) {
  std::string lines;
  for (int i = first; i < first + count; ++i)
    lines += "m f=" + std::to_string(i) + "i " + std::to_string(i) + "\n";
  return lines;
}

TEST(InfluxSender, GathersBatchesOfAtMostFiveThousandPointsOrOneSecond) {
  testing::TempDir dir;
  InfluxSender sender(V1Target(), dir / "queue", 1000);
  for (std::size_t i = 0; i < kInfluxBatchPoints + 3; ++i)
    sender.Add(Points(1, static_cast<int>(i)), 50);
  EXPECT_EQ(sender.QueuedBatches(), 1u);
  EXPECT_EQ(sender.GatheringPoints(), 3u);
  sender.Tick(1049);
  EXPECT_EQ(sender.QueuedBatches(), 1u);
  sender.Tick(1050);
  EXPECT_EQ(sender.QueuedBatches(), 2u) << "the oldest waiting point waited a second";
  std::optional<HttpRequest> first = sender.NextToSend(1050);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::count(first->body.begin(), first->body.end(), '\n'),
            static_cast<long>(kInfluxBatchPoints));
  EXPECT_FALSE(sender.NextToSend(1050)) << "one at a time";
  sender.Sent(Answer(204), 1100);
  std::optional<HttpRequest> second = sender.NextToSend(1100);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, Points(3, static_cast<int>(kInfluxBatchPoints)));
  sender.Sent(Answer(204), 1200);
  EXPECT_TRUE(sender.Done());
  EXPECT_EQ(sender.PointsWritten(), kInfluxBatchPoints + 3);
}

TEST(InfluxSender, WhatAnAnswerMeansForTheBatch) {
  struct Case {
    int status;
    bool kept;      // still first in the queue
    bool setAside;  // in rejected/
    bool waits;     // the next try waits
  };
  const Case cases[] = {
      {204, false, false, false}, {400, false, true, false}, {413, false, true, false},
      {401, true, false, true},   {403, true, false, true},  {404, true, false, true},
      {429, true, false, true},   {500, true, false, true},  {503, true, false, true},
      {0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    testing::TempDir dir;
    InfluxSender sender(V1Target(), dir / "queue", 0);
    sender.Add(Points(1), 0);
    sender.Flush();
    ASSERT_TRUE(sender.NextToSend(0));
    HttpAnswer answer = Answer(c.status, R"({"error":"partial write: field type conflict"})");
    if (c.status == 0) answer.error = "Connection refused";
    sender.Sent(answer, 0);
    EXPECT_EQ(sender.QueuedBatches(), c.kept ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(sender.QueueFolder()) / "rejected"),
              c.setAside);
    EXPECT_EQ(sender.NextToSend(999).has_value(), c.kept && !c.waits);
    EXPECT_EQ(sender.NextToSend(1000).has_value(), c.kept);
    if (c.status >= 400) {
      EXPECT_NE(sender.StatusText().find("field type conflict"), std::string::npos)
          << sender.StatusText();
    }
  }
}

TEST(InfluxSender, BatchesSurviveTheProgramAndAreSentByTheNextRun) {
  testing::TempDir dir;
  {
    InfluxSender sender(V1Target(), dir / "queue", 0);
    sender.Add(Points(2), 0);
    sender.Flush();
    sender.Add(Points(1, 2), 0);
    sender.Flush();
    ASSERT_TRUE(sender.NextToSend(0));  // under way when the program ends
  }
  InfluxTarget other = V1Target();
  other.database = "other";
  InfluxSender elsewhere(other, dir / "queue", 0);
  EXPECT_FALSE(elsewhere.NextToSend(0)) << "another database's queue is its own";
  InfluxSender again(V1Target(), dir / "queue", 0);
  EXPECT_EQ(again.QueuedBatches(), 2u);
  std::optional<HttpRequest> first = again.NextToSend(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, Points(2));
  again.Sent(Answer(204), 0);
  std::optional<HttpRequest> second = again.NextToSend(0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, Points(1, 2));
}

TEST(InfluxSender, ACutOffBatchFileIsRemovedAndNamed) {
  testing::TempDir dir;
  std::string folder;
  {
    InfluxSender sender(V1Target(), dir / "queue", 0);
    folder = sender.QueueFolder();
  }
  std::ofstream(folder + "/7.lp") << "m f=1i 1\nm f=2";
  InfluxSender sender(V1Target(), dir / "queue", 0);
  EXPECT_FALSE(sender.NextToSend(0));
  EXPECT_NE(sender.StatusText().find("7.lp"), std::string::npos) << sender.StatusText();
  EXPECT_FALSE(std::filesystem::exists(folder + "/7.lp"));
}

}  // namespace
}  // namespace orvanel
