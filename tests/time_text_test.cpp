// One calendar for every user of a record's time text: the plot CSV's time_utc, the chart's time
// axis, duplicate detection and --kiss-out place a record in time alike, or leave it out alike.
#include "decoder/time_text.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/chart_model.h"
#include "decoder/duplicate_filter.h"
#include "decoder/log_decoder.h"
#include "output/kiss_writer.h"
#include "output/plot_csv.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::Join;
using testing::TelemetryFrameWith;
using testing::TimestampFrame;

struct TimeCase {
  std::string text;
  std::optional<std::int64_t> seconds;  // UTC seconds, nullopt for a text that is no time
};

const std::vector<TimeCase>& Cases() {
  static const std::vector<TimeCase> cases = {
      {"2016-03-01 12:00:05", 1456833605},
      {"1970-01-01 00:00:00", 0},
      {"2016-02-29 23:59:59", 1456790399},  // a leap day
      {"2000-02-29 00:00:00", 951782400},   // a leap day of a year divided by 400
      {"2100-02-28 23:59:59", 4107542399},
      {"2100-02-29 12:00:00", std::nullopt},  // 2100 is no leap year
      {"2015-02-29 00:00:00", std::nullopt},
      {"2016-04-31 00:00:00", std::nullopt},
      {"1969-12-31 23:59:59", std::nullopt},  // before 1970
      {"0000-01-01 00:00:00", std::nullopt},
      {"2016-03-01 12:00:05 UTC", std::nullopt},
      {"2016-03-01 12:00", std::nullopt},  // no seconds
      {"2016-03-01", std::nullopt},
      {"2016-03-01T12:00:05", std::nullopt},
      {"2016-03-01 24:00:00", std::nullopt},
      {"", std::nullopt},
  };
  return cases;
}

// A log of one telemetry frame after a timestamp of `text` (none for an empty text), twice.
std::vector<std::uint8_t> TwiceHeard(const std::string& text) {
  const std::vector<std::uint8_t> stamp =
      text.empty() ? std::vector<std::uint8_t>{} : TimestampFrame(text);
  const std::vector<std::uint8_t> frame = TelemetryFrameWith({{20, 0x80}});
  return Join({stamp, frame, stamp, frame});
}

TEST(TimeText, EveryUserPlacesARecordInTimeOrNotAlike) {
  for (const TimeCase& c : Cases()) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UtcSeconds(c.text), c.seconds);

    // Decoded with duplicates merged and written out as a KISS log.
    const std::vector<std::uint8_t> log = TwiceHeard(c.text);
    RecordStore store;
    LogDecoder decoder(store);
    DuplicateFilter duplicates;
    KissRunWriter kissOut;
    decoder.SetDuplicateFilter(&duplicates);
    decoder.SetFrameTap(&kissOut);
    store.StartRun();
    decoder.BeginLog();
    decoder.Feed(log);
    decoder.EndLog();
    // The same frame twice within a minute is one record when its time is known.
    ASSERT_EQ(store.RecordCount(), c.seconds ? 1 : 2);
    EXPECT_EQ(store.TimeText(1), c.text);

    // --kiss-out: a binary timestamp before the record's frame for a time; for anything else the
    // log comes out as it went in.
    if (c.seconds) {
      std::string binary;
      AppendTimestampFrame(binary, static_cast<std::uint64_t>(*c.seconds) * 1000);
      EXPECT_NE(kissOut.Bytes().find(binary), std::string::npos);
    } else {
      EXPECT_EQ(kissOut.Bytes(), std::string(log.begin(), log.end()));
    }

    // The plot CSV's time_utc.
    std::string line;
    AppendPlotCsvLine(line, store.TimeText(1), store.SatelliteOf(1),
                      std::vector<double>(kChannelCount));
    const std::string timeUtc = line.substr(0, line.find(','));
    if (c.seconds) {
      EXPECT_EQ(timeUtc, c.text.substr(0, 10) + "T" + c.text.substr(11) + "Z");
    } else {
      EXPECT_EQ(timeUtc, "");
    }

    // The chart's time axis: the record at its second, or left out of the time view.
    const ChartPlan plan = PlanChart(store, RowLabels(store), {{1}, true});
    ASSERT_EQ(plan.series.size(), 1u);
    if (c.seconds) {
      EXPECT_EQ(plan.recordsWithoutTime, 0);
      ASSERT_FALSE(plan.series[0].keys().empty());
      EXPECT_EQ(plan.series[0].keys()[0], static_cast<double>(*c.seconds));
    } else {
      EXPECT_EQ(plan.recordsWithoutTime, 2);
    }
  }
}

// Times read one after another, as the chart reads a run, give what each text gives alone, also
// after a text of the same date that is no time.
TEST(TimeText, ReaderOfManyTextsGivesWhatEachGivesAlone) {
  TimeTextReader reader;
  for (int round = 0; round < 2; ++round) {
    for (const TimeCase& c : Cases())
      EXPECT_EQ(reader(c.text), c.seconds) << c.text;
  }
}

TEST(TimeText, SecondsBeforeAndAfter1970AreWrittenAsTheCalendarHasThem) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01 00:00:00"},           {-1, "1969-12-31 23:59:59"},
      {-86400, "1969-12-31 00:00:00"},      {951782400, "2000-02-29 00:00:00"},
      {4107542399, "2100-02-28 23:59:59"},  {4107542400, "2100-03-01 00:00:00"},
      {253402300799, "9999-12-31 23:59:59"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(UtcTimeText(seconds), text) << seconds;
    if (seconds >= 0) {
      EXPECT_EQ(UtcText(static_cast<std::uint64_t>(seconds) * 1000), text);
    }
  }
}

// Moments written one after another, as binary timestamps come: the same day, the next, an
// earlier one, a year past 9999 and back, give what each gives alone.
TEST(TimeText, WriterOfManyMomentsGivesWhatEachGivesAlone) {
  constexpr std::uint64_t kDay = 86400000;
  const std::uint64_t march2016 = 1456790400000;
  const std::vector<std::uint64_t> moments = {march2016,
                                              march2016 + 999,
                                              march2016 + kDay - 1,
                                              march2016 + kDay,
                                              march2016 + kDay + 3723456,
                                              march2016 - 1,
                                              march2016 + 3 * kDay + 5000,
                                              253402300799999,  // 9999-12-31 23:59:59.999
                                              253402300800000,  // 10000-01-01
                                              253402300800000 + 61000,
                                              march2016 + 3 * kDay + 5000,
                                              0,
                                              18446744073709551615ull};
  UtcTextWriter writer;
  for (const std::uint64_t milliseconds : moments) {
    std::array<char, kUtcTextRoom> text{};
    const std::size_t length = writer(milliseconds, text.data());
    EXPECT_EQ(std::string(text.data(), length), UtcText(milliseconds)) << milliseconds;
  }
}

}  // namespace
}  // namespace orvanel
