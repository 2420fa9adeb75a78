// --from and --to: the texts they take, and which reception times a span keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/time_span_option.h"
#include "decoder/time_span.h"

namespace orvanel {
namespace {

constexpr std::int64_t kMarch1st2021 = 1614556800;  // 2021-03-01 00:00:00 UTC

struct SpanCase {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::int64_t> begin;  // expected; both nullopt with `error` for a refusal
  std::optional<std::int64_t> end;
  const char* error = nullptr;  // a piece of the expected message
};

TEST(TimeSpanOption, TextsOfFromAndTo) {
  const std::int64_t day = kMarch1st2021;
  const SpanCase cases[] = {
      // A date starts at its midnight; a --to date includes that whole day.
      {"2021-03-01", "2021-03-01", day, day + 86400},
      // A time includes that second, with or without a trailing Z.
      {"2021-03-01T10:00:00", "2021-03-01T10:00:30Z", day + 36000, day + 36031},
      {"2021-03-01T10:00:00z", std::nullopt, day + 36000, std::nullopt},
      {std::nullopt, "2021-02-28", std::nullopt, day},
      // The same second at both ends is a span of one second.
      {"2021-03-01T23:59:59", "2021-03-01T23:59:59", day + 86399, day + 86400},
      // Leap day.
      {"2020-02-29", std::nullopt, day - 366 * 86400, std::nullopt},
      // Refused: other forms, impossible dates and times, a --from after the --to.
      {"2021-3-1", std::nullopt, std::nullopt, std::nullopt, "--from 2021-3-1 is no UTC time"},
      {"01/03/2021", std::nullopt, std::nullopt, std::nullopt, "--from 01/03/2021"},
      {std::nullopt, "2021-02-30", std::nullopt, std::nullopt, "--to 2021-02-30 is no UTC time"},
      {"2021-02-29", std::nullopt, std::nullopt, std::nullopt, "--from 2021-02-29"},
      {std::nullopt, "2021-03-01T24:00:00", std::nullopt, std::nullopt, "--to"},
      {std::nullopt, "2021-03-01T10:00", std::nullopt, std::nullopt, "YYYY-MM-DDTHH:MM:SS"},
      {"", std::nullopt, std::nullopt, std::nullopt, "YYYY-MM-DD or"},
      {"yesterday", std::nullopt, std::nullopt, std::nullopt, "--from yesterday"},
      {"2021-03-02", "2021-03-01", std::nullopt, std::nullopt,
       "--from 2021-03-02 is later than --to 2021-03-01"},
      {"2021-03-01T10:00:01", "2021-03-01T10:00:00", std::nullopt, std::nullopt, "later than"},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.from.value_or("(none)") + " .. " + c.to.value_or("(none)"));
    std::string error;
    const std::optional<TimeSpan> span = ParseTimeSpan(c.from, c.to, error);
    if (c.error != nullptr) {
      EXPECT_FALSE(span);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(span) << error;
    EXPECT_EQ(span->begin, c.begin);
    EXPECT_EQ(span->end, c.end);
  }
}

TEST(TimeSpan, PlaceOfReceptionTimes) {
  const TimeSpan span{100, 131};
  const TimeSpan fromOnly{100, std::nullopt};
  const TimeSpan toOnly{std::nullopt, 131};
  struct Case {
    const TimeSpan& span;
    std::optional<std::int64_t> seconds;
    TimeSpan::Place place;
  };
  const Case cases[] = {
      {span, 99, TimeSpan::Place::Outside},
      {span, 100, TimeSpan::Place::Inside},
      {span, 115, TimeSpan::Place::Inside},
      {span, 130, TimeSpan::Place::Inside},
      {span, 131, TimeSpan::Place::Outside},
      {span, std::nullopt, TimeSpan::Place::NoTime},
      {fromOnly, 99, TimeSpan::Place::Outside},
      {fromOnly, 1LL << 40, TimeSpan::Place::Inside},
      {toOnly, 0, TimeSpan::Place::Inside},
      {toOnly, 131, TimeSpan::Place::Outside},
      {toOnly, std::nullopt, TimeSpan::Place::NoTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : std::string("no time"));
    EXPECT_EQ(c.span.PlaceOf(c.seconds), c.place);
  }
}

TEST(TimeSpan, OnlyADateAndTimeTextIsAKnownTime) {
  const TimeSpan span{kMarch1st2021, kMarch1st2021 + 86400};
  EXPECT_EQ(span.PlaceOfTimeText("2021-03-01 00:00:00"), TimeSpan::Place::Inside);
  EXPECT_EQ(span.PlaceOfTimeText("2021-02-28 23:59:59"), TimeSpan::Place::Outside);
  EXPECT_EQ(span.PlaceOfTimeText(""), TimeSpan::Place::NoTime);
  EXPECT_EQ(span.PlaceOfTimeText("pass 12"), TimeSpan::Place::NoTime);
  EXPECT_EQ(span.PlaceOfTimeText("2021-03-01"), TimeSpan::Place::NoTime);
}

}  // namespace
}  // namespace orvanel
