// The texts the files look up by a record's bytes are the texts of the values those bytes decode
// to, for every channel, both CSV styles and both decimal marks.
#include "telemetry/channel_text_table.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Fields of any channels in any order, with runs that read one byte, two bytes and none, against
// each field made on its own; and nothing written beyond the room the line texts name.
TEST(ChannelLineTexts, FieldsAreTheTextsOfTheirValuesInOrder) {
  std::vector<int> everyChannel;
  for (int channel = 0; channel < kChannelCount; ++channel)
    everyChannel.push_back(channel);
  const std::vector<int> backwards(everyChannel.rbegin(), everyChannel.rend());
  const std::vector<std::vector<int>> lists = {
      everyChannel,
      backwards,
      {29, 30},                  // constants alone
      {0, 17, 28},               // channels without a rule alone
      {69},                      // one channel of two bytes
      {10, 46, 10, 8, 9, 29},    // a byte's channels around a two-byte one, repeated
      {27, 28, 29, 30, 31, 32},  // a byte's run, constants, the next byte's run
      {11, 12, 69, 70, 83},      // two-byte channels side by side
  };
  const std::vector<TelemetryBytes> records = SomeRecords();
  constexpr char kUntouched = '\x5A';
  for (const Style& style : Styles()) {
    const ChannelTextTable::Format field = [&style](std::string& out, const Channel& channel,
                                                    double value) {
      out += '|';
      style.format(out, channel, value);
    };
    for (const std::vector<int>& channels : lists) {
      ChannelLineTexts texts(channels, field);
      std::vector<char> written(texts.WriteRoom() + 64);
      for (const TelemetryBytes& record : records) {
        std::string direct;
        for (const int channel : channels)
          field(direct, ChannelAt(channel), ChannelValue(channel, record.data()));
        std::fill(written.begin(), written.end(), kUntouched);
        const char* end = texts.Write(written.data(), record.data());
        ASSERT_EQ(std::string_view(written.data(), end), direct)
            << style.name << ", " << channels.size() << " channels from " << channels[0];
        ASSERT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(texts.WriteRoom()),
                                written.end(), [](char c) { return c == kUntouched; }))
            << style.name << ", " << channels.size() << " channels from " << channels[0];
      }
    }
  }
}

// Whole lines from the bytes, against the lines made from the decoded values, with time texts
// that are and are not dates (a time of day or a date that is none, after texts of the same date),
// ones with CR and LF in them, one longer than a line's own room, and records that share a time
// text (one after the other, and again after another text).
TEST(CsvLines, FromTheBytesAreTheLinesOfTheValues) {
  const std::vector<TelemetryBytes> records = SomeRecords();
  const std::array<std::string, 8> times = {"2016-03-01 12:00:05",
                                            "",
                                            "12:00\r\n;x",
                                            "2016-03-01 12:00:05;1",
                                            std::string(300, 'x') + "\r\n2016-03-01",
                                            "2016-03-01 24:00:00",
                                            "2016-03-01 23:59:59",
                                            "2016-02-30 12:00:00"};
  CsvLineWriter point('.');
  CsvLineWriter comma(',');
  PlotCsvLineWriter plot;
  for (std::size_t i = 0; i < records.size(); ++i) {
    TelemetryRecord record;
    const std::size_t sharedBy = i < records.size() / 2 ? 1 : 3;
    record.timeText = times[(i / sharedBy) % times.size()];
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
