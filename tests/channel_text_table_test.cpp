// The texts the files look up by a record's bytes are the texts of the values those bytes decode
// to, for every channel, both CSV styles and both decimal marks.
#include "telemetry/channel_text_table.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "output/csv_writer.h"
#include "output/plot_csv.h"
#include "telemetry/channel_table.h"

namespace orvanel {
namespace {

using TelemetryBytes = std::array<std::uint8_t, kTelemetryByteCount>;

// Random records, and the ones whose bytes are all 0x00, all 0xFF and all 0xC0.
std::vector<TelemetryBytes> SomeRecords() {
  std::mt19937 random(20160301);
  std::vector<TelemetryBytes> records(4000);
  for (auto& record : records)
    for (std::uint8_t& byte : record)
      byte = static_cast<std::uint8_t>(random());
  records[0].fill(0x00);
  records[1].fill(0xFF);
  records[2].fill(0xC0);
  return records;
}

struct Style {
  const char* name;
  ChannelTextTable::Format format;
};

std::vector<Style> Styles() {
  return {{"classic '.'", [](std::string& out, const Channel&,
                             double value) { AppendCsvValueText(out, value, '.'); }},
          {"classic ','", [](std::string& out, const Channel&,
                             double value) { AppendCsvValueText(out, value, ','); }},
          {"plot", &AppendPlotValueField}};
}

TEST(ChannelTextTable, TextOfTheBytesIsTheTextOfTheirValue) {
  const std::vector<TelemetryBytes> records = SomeRecords();
  for (const Style& style : Styles()) {
    ChannelTextTable table(style.format);
    // Twice over: made on the first pass, looked up on the second.
    for (int pass = 0; pass < 2; ++pass) {
      for (const TelemetryBytes& record : records) {
        for (int channel = 0; channel < kChannelCount; ++channel) {
          std::string direct;
          style.format(direct, ChannelAt(channel), ChannelValue(channel, record.data()));
          std::array<char, ChannelTextTable::kWriteRoom> written{};
          const char* end = table.Write(written.data(), channel, record.data());
          const std::string_view looked = table.Text(channel, record.data());
          if (looked != direct || std::string_view(written.data(), end) != direct) {
            ADD_FAILURE() << style.name << ", channel " << channel << ": '" << looked << "', '"
                          << std::string_view(written.data(), end) << "' for '" << direct << "'";
            return;
          }
        }
      }
    }
  }
}

// Every input of every channel gives a text the table holds.
TEST(ChannelTextTable, EveryInputOfEveryChannelFits) {
  for (const Style& style : Styles()) {
    ChannelTextTable table(style.format);
    for (int channel = 0; channel < kChannelCount; ++channel) {
      const ChannelInput input = InputOf(channel);
      for (unsigned value = 0; value < (1u << (8 * input.bytes)); ++value) {
        TelemetryBytes record{};
        if (input.bytes == 1)
          record[static_cast<std::size_t>(input.offset)] = static_cast<std::uint8_t>(value);
        if (input.bytes == 2) {
          record[static_cast<std::size_t>(input.offset)] = static_cast<std::uint8_t>(value >> 8);
          record[static_cast<std::size_t>(input.offset) + 1] = static_cast<std::uint8_t>(value);
        }
        EXPECT_NO_THROW(table.Text(channel, record.data())) << style.name << ", " << channel;
      }
    }
  }
}

TEST(ChannelTextTable, TextLongerThanATableHoldsIsRefused) {
  ChannelTextTable table([](std::string& out, const Channel&, double) {
    out.assign(ChannelTextTable::kMaxTextLength + 1, 'x');
  });
  const TelemetryBytes record{};
  EXPECT_THROW(table.Text(1, record.data()), std::length_error);
}

// Whole lines from the bytes, against the lines made from the decoded values, with time texts
// that are and are not dates, and ones with CR and LF in them.
TEST(CsvLines, FromTheBytesAreTheLinesOfTheValues) {
  const std::vector<TelemetryBytes> records = SomeRecords();
  const std::array<std::string, 4> times = {"2016-03-01 12:00:05", "", "12:00\r\n;x",
                                            "2016-03-01 12:00:05;1"};
  CsvLineWriter point('.');
  CsvLineWriter comma(',');
  PlotCsvLineWriter plot;
  for (std::size_t i = 0; i < records.size(); ++i) {
    TelemetryRecord record;
    record.timeText = times[i % times.size()];
    record.satellite = i % 3 == 0 ? Satellite::Xw2F : Satellite::Xw2E;
    DecodeChannels(records[i].data(), record.values);
    for (const char mark : {'.', ','}) {
      std::string fromBytes = "before";
      std::string fromValues = "before";
      (mark == '.' ? point : comma).Append(fromBytes, record.timeText, records[i].data());
      AppendCsvLine(fromValues, record, mark);
      ASSERT_EQ(fromBytes, fromValues) << "record " << i;
    }
    std::string fromBytes = "before";
    std::string fromValues = "before";
    plot.Append(fromBytes, record.timeText, record.satellite, records[i].data());
    AppendPlotCsvLine(fromValues, record.timeText, record.satellite, record.values);
    ASSERT_EQ(fromBytes, fromValues) << "record " << i;
  }
}

}  // namespace
}  // namespace orvanel
