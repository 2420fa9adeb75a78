// Frame exports in, plotting CSV and KISS logs out, and the merging of duplicate frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "decoder/duplicate_filter.h"
#include "decoder/frame_digest.h"
#include "decoder/frame_export.h"
#include "decoder/time_text.h"
#include "output/kiss_writer.h"
#include "output/plot_csv.h"
#include "telemetry/channel_table.h"
#include "test_files.h"

namespace orvanel {
namespace {

using testing::ReadText;
using testing::TelemetryLog;
using testing::TempDir;
using testing::WriteBytes;

std::string Hex(std::span<const std::uint8_t> bytes, bool lower = false, bool blanks = false) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    if (blanks && !out.empty()) out += ' ';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
  return out;
}

// The AX.25 bytes of a telemetry frame (no command byte) whose channel 1 byte is `channel1Byte`.
std::vector<std::uint8_t> TelemetryAx25(std::string_view source = "BJ1SF",
                                        std::uint8_t channel1Byte = 0x80) {
  logsynth::TelemetryValues values;
  values.primaryPowerVoltage = channel1Byte * ((6 * 3.3) / 255);
  const std::vector<std::uint8_t> body = logsynth::TelemetryFrame(source, values);
  return {body.begin() + 1, body.end()};
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, {text.begin(), text.end()});
}

// Decodes `logs` as one run of a session and hands the session back.
std::unique_ptr<Session> Decode(const std::vector<std::string>& logs, bool dedupe = false,
                                FrameTap* tap = nullptr) {
  auto session = std::make_unique<Session>();
  session->InitChannelCaptions();
  session->SetDedupe(dedupe);
  session->SetFrameTap(tap);
  session->BeginOpen();
  session->FinishOpen(logs);
  session->RunToEnd();
  return session;
}

void ExpectSameRecords(const RecordStore& a, const RecordStore& b, bool withNumbers = true) {
  ASSERT_EQ(a.RecordCount(), b.RecordCount());
  for (int n = 1; n <= a.RecordCount(); ++n) {
    const TelemetryRecord& x = a.Record(n);
    const TelemetryRecord& y = b.Record(n);
    EXPECT_EQ(x.values, y.values) << "record " << n;
    EXPECT_EQ(x.timeText, y.timeText) << "record " << n;
    EXPECT_EQ(x.satellite, y.satellite) << "record " << n;
    if (withNumbers) {
      EXPECT_EQ(x.timestampNumbers, y.timestampNumbers) << "record " << n;
    }
  }
}

// One line of an export after a line that set the time 2015-01-01 00:00:00 (with a frame of
// another station, which adds no record).
struct ExportLineCase {
  std::string name;
  std::string line;
  int records;
  std::string timeText;  // of the record, when there is one
  int badLines;
  std::uint64_t shortFrames = 0;
};

class ExportLineTable : public ::testing::TestWithParam<ExportLineCase> {};

TEST_P(ExportLineTable, GivesTheRecordOrTheBadLineItShould) {
  const ExportLineCase& c = GetParam();
  RecordStore store;
  LogDecoder decoder(store);
  FrameExportReader reader;
  decoder.BeginLog();
  reader.BeginLog();
  const std::string text =
      "2015-01-01 00:00:00|" + Hex(TelemetryAx25("DL1ABC")) + "\n" + c.line + "\n";
  reader.Feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, decoder);
  reader.EndLog(decoder);
  decoder.EndLog();

  EXPECT_EQ(store.RecordCount(), c.records);
  if (c.records == 1) {
    EXPECT_EQ(store.Record(1).timeText, c.timeText);
  }
  EXPECT_EQ(reader.BadLines(), static_cast<std::uint64_t>(c.badLines));
  EXPECT_EQ(reader.FirstBadLine(), c.badLines > 0 ? 2u : 0u);
  EXPECT_EQ(decoder.Counts().shortFrames, c.shortFrames);
}

const std::string kFrame = Hex(TelemetryAx25());

INSTANTIATE_TEST_SUITE_P(
    Lines, ExportLineTable,
    ::testing::Values(
        ExportLineCase{"Good", "2016-03-01 08:14:22|" + kFrame, 1, "2016-03-01 08:14:22", 0},
        ExportLineCase{"LowerCase", "2016-03-01 08:14:22|" + Hex(TelemetryAx25(), true), 1,
                       "2016-03-01 08:14:22", 0},
        ExportLineCase{"CrLf", "2016-03-01 08:14:22|" + kFrame + "\r", 1, "2016-03-01 08:14:22", 0},
        ExportLineCase{"IsoTimeWithFraction", " 2016-03-01T08:14:22.250Z | " + kFrame, 1,
                       "2016-03-01 08:14:22", 0},
        ExportLineCase{"HexWithBlanksKeepsTheTime", Hex(TelemetryAx25(), false, true), 1,
                       "2015-01-01 00:00:00", 0},
        ExportLineCase{"BlankLine", " \t\r", 0, "", 0},
        ExportLineCase{"OddDigits", "2016-03-01 08:14:22|" + kFrame + "A", 0, "", 1},
        ExportLineCase{"OddDigitsBetweenBlanks", "A0 8 4", 0, "", 1},
        ExportLineCase{"NotHex", "2016-03-01 08:14:22|" + kFrame.substr(2) + "G0", 0, "", 1},
        ExportLineCase{"BadTime", "2016-02-30 08:14:22|" + kFrame, 0, "", 1},
        ExportLineCase{"TimeWithoutFrame", "2016-03-01 08:14:22|", 0, "", 1},
        ExportLineCase{"ObserverAfterTheFrame", "2016-03-01 08:14:22|" + kFrame + "|DL1ABC-JO62qm",
                       1, "2016-03-01 08:14:22", 0},
        ExportLineCase{"EmptyObserver", "2016-03-01 08:14:22|" + kFrame + "| \r", 1,
                       "2016-03-01 08:14:22", 0},
        ExportLineCase{"FourFields", "2016-03-01 08:14:22|" + kFrame + "|DL1ABC|x", 0, "", 1},
        ExportLineCase{"ObserverWithoutTime", kFrame + "|DL1ABC", 0, "", 1},
        ExportLineCase{"ObserverWithoutFrame", "2016-03-01 08:14:22||DL1ABC", 0, "", 1},
        ExportLineCase{"HeaderLine", "timestamp|frame", 0, "", 1},
        ExportLineCase{"TooShortForTelemetry", "2016-03-01 08:14:22|" + kFrame.substr(0, 80), 0, "",
                       0, 1},
        ExportLineCase{"OtherStation", "2016-03-01 08:14:22|" + Hex(TelemetryAx25("BJ1SH")), 0, "",
                       0},
        ExportLineCase{"TenThousandCharacters", std::string(10000, 'A'), 0, "", 1},
        ExportLineCase{"NulByte",
                       "2016-03-01 08:14:22|" + kFrame.substr(0, 20) + std::string(1, '\0') +
                           kFrame.substr(20),
                       0, "", 1}),
    [](const auto& param) { return param.param.name; });

// Hex runs are decoded 32, 16 and 2 digits at a time: every length up to past two wide steps,
// every byte value, and a bad character at every place must give what a digit-by-digit reading
// gives.
TEST(FrameExport, HexOfEveryLengthAndEveryBadPlaceReadsAsDigitByDigit) {
  std::vector<std::uint8_t> bytes(80);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);  // every high and low digit occurs
  std::vector<std::uint8_t> frame;
  for (std::size_t length = 1; length <= bytes.size(); ++length) {
    const std::span<const std::uint8_t> part(bytes.data(), length);
    for (const bool lower : {false, true}) {
      const std::string hex = Hex(part, lower);
      const ExportLine good = ParseExportLine(hex, frame);
      ASSERT_EQ(good.kind, ExportLine::Kind::Frame) << hex;
      ASSERT_EQ(good.positions, length + 2);
      EXPECT_EQ(std::vector<std::uint8_t>(frame.data() + 1, frame.data() + 1 + length),
                std::vector<std::uint8_t>(part.begin(), part.end()))
          << hex;
      // Characters next to the digits and letters in the code table, and bytes above 0x7F.
      for (const char bad : {'/', ':', '@', 'G', '`', 'g', '\x80', '\xC0', '\xE6', '\0'}) {
        for (std::size_t at = 0; at < hex.size(); at += (at < 70 ? 1 : 7)) {
          std::string line = hex;
          line[at] = bad;
          ASSERT_EQ(ParseExportLine(line, frame).kind, ExportLine::Kind::Bad)
              << "length " << length << ", " << static_cast<int>(bad) << " at " << at;
        }
      }
    }
  }
}

TEST(FrameExport, FrameStepIsThatOfTheSameKissFrameWithCommandByteZero) {
  TempDir dir;
  const auto ax25 = TelemetryAx25("BJ1SG", 0x91);
  std::vector<std::uint8_t> body{0x00};
  body.insert(body.end(), ax25.begin(), ax25.end());
  std::vector<std::uint8_t> log = testing::TimestampFrame("2016-03-02 10:00:00");
  logsynth::AppendKissFrame(log, body);
  WriteBytes(dir / "a.kss", log);
  WriteText(dir / "b.csv", "2016-03-02 10:00:00|" + Hex(ax25) + "\r\n");
  const auto kiss = Decode({dir / "a.kss"});
  const auto exported = Decode({dir / "b.csv"});
  ASSERT_EQ(exported->store().RecordCount(), 1);
  ExpectSameRecords(kiss->store(), exported->store(), false);
  EXPECT_EQ(exported->store().Record(1).satellite, Satellite::Xw2F);
  EXPECT_TRUE(exported->outcomes()[0].frameExport);
  EXPECT_FALSE(kiss->outcomes()[0].frameExport);
}

TEST(FrameExport, LineSplitAcrossBlocksAndLastLineWithoutLineEnd) {
  RecordStore store;
  LogDecoder decoder(store);
  FrameExportReader reader;
  decoder.BeginLog();
  reader.BeginLog();
  const std::string text = "2016-03-01 08:14:22|" + kFrame + "\r\n" + std::string(5000, '0') +
                           "\n2016-03-01 08:14:23|" + kFrame;
  for (std::size_t i = 0; i < text.size(); i += 7) {
    const std::string_view piece = std::string_view(text).substr(i, 7);
    reader.Feed({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, decoder);
  }
  reader.EndLog(decoder);
  decoder.EndLog();
  ASSERT_EQ(store.RecordCount(), 2);
  EXPECT_EQ(store.Record(2).timeText, "2016-03-01 08:14:23");
  EXPECT_EQ(reader.BadLines(), 1u);
  EXPECT_EQ(reader.FirstBadLine(), 2u);
  EXPECT_EQ(reader.FirstBadLineError(), "a line longer than 4096 characters");
}

// An export as editors and tools save it: UTF-8 with or without a byte-order mark, UTF-16 of
// either byte order with its mark; LF, CR LF or CR alone between the lines. Every one must give
// the records and the bad line of the plain UTF-8 export with LF, read from a file and fed in
// pieces that split the mark, the code units and a CR LF.
struct ExportEncoding {
  std::string name;
  std::string mark;
  int utf16 = 0;  // 0: UTF-8; 1: little-endian; 2: big-endian
};

void PrintTo(const ExportEncoding& encoding, std::ostream* os) {
  *os << encoding.name;
}

std::string Encoded(const ExportEncoding& encoding, std::string_view text) {
  std::string out = encoding.mark;
  for (const char c : text) {
    if (encoding.utf16 == 2) out += '\0';
    out += c;
    if (encoding.utf16 == 1) out += '\0';
  }
  return out;
}

const std::vector<std::string> kEncodingTableLines = {
    "2016-03-01 08:14:22|" + Hex(TelemetryAx25("BJ1SF", 0x21)),
    "not a frame",
    "",
    " 2016-03-01T08:14:23Z | " + Hex(TelemetryAx25("BJ1SG", 0x22), true, true),
    Hex(TelemetryAx25("BJ1SF", 0x23)),
};

class ExportEncodingTable
    : public ::testing::TestWithParam<std::tuple<ExportEncoding, std::string>> {};

TEST_P(ExportEncodingTable, GivesTheRecordsOfThePlainExport) {
  const auto& [encoding, lineEnd] = GetParam();
  std::string plain;
  std::string text;
  for (std::size_t i = 0; i < kEncodingTableLines.size(); ++i) {
    const bool last = i + 1 == kEncodingTableLines.size();
    plain += kEncodingTableLines[i] + (last ? "" : "\n");
    text += kEncodingTableLines[i] + (last ? "" : lineEnd);
  }
  TempDir dir;
  WriteText(dir / "plain.csv", plain);
  WriteText(dir / "encoded.csv", Encoded(encoding, text));
  const auto want = Decode({dir / "plain.csv"});
  ASSERT_EQ(want->store().RecordCount(), 3);
  const auto got = Decode({dir / "encoded.csv"});
  ASSERT_TRUE(got->outcomes()[0].frameExport);
  ExpectSameRecords(want->store(), got->store());
  EXPECT_EQ(got->outcomes()[0].badLines, 1u);
  EXPECT_EQ(got->outcomes()[0].firstBadLine, 2u);

  const std::string bytes = Encoded(encoding, text);
  for (const std::size_t piece : {1u, 2u, 3u, 5u}) {
    RecordStore store;
    LogDecoder decoder(store);
    FrameExportReader reader;
    decoder.BeginLog();
    reader.BeginLog();
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      const std::string_view part = std::string_view(bytes).substr(i, piece);
      reader.Feed({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()}, decoder);
    }
    reader.EndLog(decoder);
    decoder.EndLog();
    ExpectSameRecords(want->store(), store, false);
    EXPECT_EQ(reader.BadLines(), 1u) << "pieces of " << piece;
    EXPECT_EQ(reader.FirstBadLine(), 2u) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EncodingsAndLineEnds, ExportEncodingTable,
    ::testing::Combine(::testing::Values(ExportEncoding{"Utf8", "", 0},
                                         ExportEncoding{"Utf8WithMark", "\xEF\xBB\xBF", 0},
                                         ExportEncoding{"Utf16LittleEndian", "\xFF\xFE", 1},
                                         ExportEncoding{"Utf16BigEndian", "\xFE\xFF", 2}),
                       ::testing::Values("\n", "\r\n", "\r")),
    [](const auto& param) {
      const std::string& end = std::get<1>(param.param);
      return std::get<0>(param.param).name + (end == "\n" ? "Lf" : end == "\r\n" ? "CrLf" : "Cr");
    });

// What UTF-16 cannot stand for (half a code unit at the end, a surrogate without its partner)
// and characters beyond ASCII make their own line bad, and no other.
TEST(FrameExport, BrokenUtf16SpoilsOnlyItsLine) {
  const std::string frame = "2016-03-01 08:14:22|" + kFrame;
  struct Case {
    std::string units;  // UTF-16 little-endian, after the mark
    std::uint64_t badLines;
    std::uint64_t firstBadLine;
  };
  const auto ascii = [](std::string_view text) { return Encoded(ExportEncoding{"", "", 1}, text); };
  using namespace std::string_literals;
  for (const Case& c : {
           Case{ascii(frame + "\n" + frame), 0, 0},
           Case{ascii(frame + "\n" + frame + "\n") + "A", 1, 3},  // half a unit at the end
           Case{ascii(frame + "\n") + "\x00\xD8"s + ascii("\n" + frame), 1, 2},  // a high surrogate
           Case{ascii(frame + "\n") + "\x00\xDC"s + ascii("\n" + frame), 1, 2},  // a low one
           Case{ascii(frame + "\n") + "\x3D\xD8\x00\xDE"s + ascii("\n" + frame), 1, 2},  // U+1F600
           Case{ascii(frame + "\n") + "\xE9\x00"s + ascii("\n" + frame), 1, 2},          // U+00E9
           Case{ascii(frame + "\n" + frame + "\n") + "\x00\xD8"s, 1, 3},  // a surrogate at the end
       }) {
    RecordStore store;
    LogDecoder decoder(store);
    FrameExportReader reader;
    decoder.BeginLog();
    reader.BeginLog();
    const std::string bytes = "\xFF\xFE" + c.units;
    reader.Feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, decoder);
    reader.EndLog(decoder);
    decoder.EndLog();
    EXPECT_EQ(store.RecordCount(), 2) << ::testing::PrintToString(bytes);
    EXPECT_EQ(reader.BadLines(), c.badLines) << ::testing::PrintToString(bytes);
    EXPECT_EQ(reader.FirstBadLine(), c.firstBadLine) << ::testing::PrintToString(bytes);
  }
}

// UTF-16 text may hold the byte of a FEND (U+00C0, U+C0xx): its byte-order mark still makes it an
// export.
TEST(FrameExport, ByteOrderMarkMakesAnExportWhateverFollows) {
  TempDir dir;
  const std::string line = "2016-03-01 08:14:22|" + kFrame;
  WriteText(dir / "a.txt", Encoded(ExportEncoding{"", "\xFF\xFE", 1}, "\xC0\n" + line + "\n"));
  WriteText(dir / "b.txt", Encoded(ExportEncoding{"", "\xFE\xFF", 2}, "\xC0\n" + line + "\n"));
  WriteText(dir / "c.txt", "\xEF\xBB\xBF\xC0\n" + line + "\n");
  const auto session = Decode({dir / "a.txt", dir / "b.txt", dir / "c.txt"});
  for (const LogOutcome& outcome : session->outcomes()) {
    EXPECT_TRUE(outcome.frameExport) << outcome.path;
    EXPECT_EQ(outcome.counts.recordsStored, 1u) << outcome.path;
    EXPECT_EQ(outcome.firstBadLine, 1u) << outcome.path;
  }
}

TEST(FrameExport, RecognisedByContentWhateverTheExtension) {
  TempDir dir;
  const std::string line = "2016-03-01 08:14:22|" + kFrame + "\n";
  WriteText(dir / "export.bin", line);
  WriteText(dir / "export.KSS", line);  // a .kss file is a KISS log, whatever it holds
  WriteBytes(dir / "log.txt", TelemetryLog("BJ1SF", 2));
  const auto session = Decode({dir / "export.bin", dir / "export.KSS", dir / "log.txt"});
  ASSERT_EQ(session->outcomes().size(), 3u);
  EXPECT_TRUE(session->outcomes()[0].frameExport);
  EXPECT_EQ(session->outcomes()[0].counts.recordsStored, 1u);
  EXPECT_FALSE(session->outcomes()[1].frameExport);
  EXPECT_EQ(session->outcomes()[1].counts.recordsStored, 0u);
  EXPECT_FALSE(session->outcomes()[2].frameExport);
  EXPECT_EQ(session->outcomes()[2].counts.recordsStored, 2u);
}

TEST(FrameExport, MixedRunTakesKissLogsAndExportsInSortedOrder) {
  TempDir dir;
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 2, 0, "2016-03-01"));
  WriteText(dir / "B.csv", "2016-03-02 09:00:00|" + Hex(TelemetryAx25("BJ1SG")) + "\r\n" +
                               "zz\r\n" + Hex(TelemetryAx25("BJ1SG")) + "\r\n");
  WriteBytes(dir / "c.kss", TelemetryLog("BJ1SF", 1, 0, "2016-03-03"));
  const auto session = Decode({dir / "c.kss", dir / "B.csv", dir / "a.kss"});
  const RecordStore& store = session->store();
  ASSERT_EQ(store.RecordCount(), 5);
  EXPECT_EQ(store.Record(1).timeText, "2016-03-01 12:00:00");
  EXPECT_EQ(store.Record(2).timeText, "2016-03-01 12:00:01");
  EXPECT_EQ(store.Record(3).timeText, "2016-03-02 09:00:00");
  EXPECT_EQ(store.Record(4).timeText, "2016-03-02 09:00:00");  // a line without time keeps it
  EXPECT_EQ(store.Record(4).satellite, Satellite::Xw2F);
  EXPECT_EQ(store.Record(5).timeText, "2016-03-03 12:00:00");
  // The numbers of the last text timestamp carry over into the export's records.
  EXPECT_EQ(store.Record(3).timestampNumbers, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(session->screen().statusText,
            dir / "B.csv" +
                ": line 2 holds no frame (a character that is not a hexadecimal digit), 1 bad "
                "lines skipped in all");
}

TEST(FrameExport, GeneratorExportGivesTheRecordsOfTheLog) {
  TempDir dir;
  const std::vector<std::uint8_t> log = logsynth::MakeDemoLog();
  WriteBytes(dir / "demo.kss", log);
  WriteText(dir / "demo.csv", logsynth::ExportFromLog(log));
  const auto fromLog = Decode({dir / "demo.kss"});
  const auto fromExport = Decode({dir / "demo.csv"});
  EXPECT_EQ(fromLog->store().RecordCount(), 296);
  EXPECT_EQ(fromExport->outcomes()[0].badLines, 0u);
  // An export has no place for the timestamp numbers; all else is the same.
  ExpectSameRecords(fromLog->store(), fromExport->store(), false);
}

TEST(KissWriter, TimestampFrameIsBigEndianMillisecondsWithEscapes) {
  std::string out;
  AppendTimestampFrame(out, 0x0000'0153'2C0C'DBC0ull);
  EXPECT_EQ(out, std::string("\xC0\x09\x00\x00\x01\x53\x2C\x0C\xDB\xDD\xDB\xDC\xC0", 13));
  RecordStore store;
  LogDecoder decoder(store);
  decoder.BeginLog();
  decoder.Feed({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
  decoder.EndLog();
  EXPECT_EQ(decoder.LastTimeText(), UtcText(0x0000'0153'2C0C'DBC0ull));
}

TEST(KissWriter, RunWrittenOutReadsBackAsTheSameRecordsAndTimeTexts) {
  TempDir dir;
  // A KISS log with text timestamps and their numbers; a log whose first frame has no time and
  // whose later timestamp is no date; an export with and without times and a bad line.
  WriteBytes(dir / "a.kss", TelemetryLog("BJ1SF", 3, 7));
  WriteBytes(dir / "b.kss", testing::Join({testing::TelemetryFrameWith({{20, 0x33}}),
                                           testing::TimestampFrame("pass 2;4;5;6"),
                                           testing::TelemetryFrameWith({{20, 0xC0}}, "BJ1SG")}));
  WriteText(dir / "c.txt", "2016-03-05 01:02:03|" + Hex(TelemetryAx25("BJ1SG", 0xDB)) + "\nbad\n" +
                               Hex(TelemetryAx25("BJ1SF", 0x11)) + "\n");
  const std::vector<std::string> logs{dir / "a.kss", dir / "b.kss", dir / "c.txt"};
  KissRunWriter writer;
  const auto original = Decode(logs, false, &writer);
  ASSERT_EQ(original->store().RecordCount(), 7);
  EXPECT_EQ(original->store().Record(4).timeText, "");

  WriteText(dir / "out.kss", writer.Bytes());
  const auto readBack = Decode({dir / "out.kss"});
  ExpectSameRecords(original->store(), readBack->store());
}

TEST(KissWriter, CliWritesTheKissLogOfAnExport) {
  TempDir dir;
  const std::vector<std::uint8_t> log = logsynth::MakeDemoLog();
  WriteText(dir / "demo.csv", logsynth::ExportFromLog(log));
  const std::string command = "cd '" + dir.path().string() + "' && '" + ORVANEL_CLI_PATH +
                              "' --kiss-out out.kss demo.csv 2>err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(dir / "err.txt");
  EXPECT_FALSE(std::filesystem::exists(dir / "all_orvanel.csv"));
  const auto exported = Decode({dir / "demo.csv"});
  const auto readBack = Decode({dir / "out.kss"});
  EXPECT_EQ(readBack->store().RecordCount(), 296);
  ExpectSameRecords(exported->store(), readBack->store());
}

TEST(PlotCsv, FieldsAreQuotedAsRfc4180Says) {
  EXPECT_EQ(CsvField("plain 1.5"), "plain 1.5");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

TEST(PlotCsv, TimeIsIso8601OnlyForADateAndTime) {
  EXPECT_EQ(IsoTimeText("2016-03-01 08:14:22"), "2016-03-01T08:14:22Z");
  EXPECT_EQ(IsoTimeText("2016-03-01 08:14:22;1"), "");
  EXPECT_EQ(IsoTimeText("2016-02-30 08:14:22"), "");
  EXPECT_EQ(IsoTimeText("abc"), "");
  EXPECT_EQ(IsoTimeText(""), "");
}

TEST(PlotCsv, HeaderValuesAndSatelliteOfARecord) {
  TempDir dir;
  WriteBytes(dir / "a.kss",
             testing::Join(
                 {testing::TimestampFrame("2016-03-01 08:14:22;1;2;3"),
                  testing::TelemetryFrameWith({{20, 0x80}, {27, 0x20}, {43, 0xA0}}, "BJ1SG"),
                  testing::TimestampFrame("no date"), testing::TelemetryFrameWith({{20, 0x01}})}));
  const auto session = Decode({dir / "a.kss"});
  const std::string csv = PlotCsvText(session->store());
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  EXPECT_TRUE(
      csv.starts_with("time_utc,satellite,Primary Power Voltage [V],Primary Power "
                      "Current [mA],"));
  EXPECT_NE(csv.find(",Battery Voltage [V],"), std::string::npos);
  EXPECT_EQ(csv.find("Option1"), std::string::npos);
  // Channel 1 of 0x80, the operation mode 8 (bits 5..2 of 0x20), the AX.25 RX counter 0xA.
  EXPECT_NE(csv.find("\n2016-03-01T08:14:22Z,XW-2F,9.93882352941176,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",Mode 8,"), std::string::npos);
  EXPECT_NE(csv.find("\n,XW-2E,0.0776470588235294,"), std::string::npos) << csv;
}

TEST(PlotCsv, CliWritesItWithADecimalPointUnderACommaLocaleAndPlottingToolsReadIt) {
  TempDir dir;
  WriteBytes(dir / "demo.kss", logsynth::MakeDemoLog());
  const std::string command = "cd '" + dir.path().string() + "' && LC_ALL=de_DE.UTF-8 '" +
                              ORVANEL_CLI_PATH +
                              "' --csv plot.csv --csv-style plot demo.kss 2>err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(dir / "err.txt");
  const std::string csv = ReadText(dir / "plot.csv");
  // Written record by record as the log is decoded, it is the text of the whole run.
  EXPECT_EQ(csv, PlotCsvText(Decode({dir / "demo.kss"})->store()));
  EXPECT_NE(csv.find(",15.5"), std::string::npos);
  EXPECT_EQ(csv.find(",15,5"), std::string::npos);

  // Every column of numbers, as the channel table says, read by Python's csv and numpy.
  std::string numeric;
  int numericColumns = 0;
  for (const Channel& channel : ChannelTable()) {
    if (channel.name.empty()) continue;
    switch (channel.display) {
      case DisplayClass::TwoDecimals:
      case DisplayClass::WholeNumber:
      case DisplayClass::Hexadecimal:
      case DisplayClass::Number: {
        std::string header(channel.name);
        if (!channel.unit.empty()) header += " [" + std::string(channel.unit) + "]";
        numeric += " '" + header + "'";
        ++numericColumns;
        break;
      }
      default:
        break;
    }
  }
  // Debian's interpreter, the one python3-numpy is installed for (another python3 may come first
  // on the PATH).
  const std::string check = "/usr/bin/python3 '" + std::string(ORVANEL_TEST_SOURCE_DIR) +
                            "/check_plot_csv.py' '" + (dir / "plot.csv") + "'" + numeric + " >'" +
                            (dir / "check.txt") + "' 2>&1";
  const int status = std::system(check.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(dir / "check.txt");
  EXPECT_NE(ReadText(dir / "check.txt")
                .find("296 rows, " + std::to_string(numericColumns) + " numeric columns"),
            std::string::npos)
      << ReadText(dir / "check.txt");
}

TEST(Dedupe, KeepsTheFirstOfIdenticalFramesWithinAMinute) {
  DuplicateFilter filter;
  const std::vector<std::uint8_t> a{1, 2, 3};
  const std::vector<std::uint8_t> b{1, 2, 4};
  EXPECT_FALSE(filter.IsDuplicate(a, 1000));
  EXPECT_FALSE(filter.IsDuplicate(b, 1001));          // other bytes
  EXPECT_TRUE(filter.IsDuplicate(a, 1060));           // 60 s after the kept one
  EXPECT_TRUE(filter.IsDuplicate(a, 940));            // before it, as a later log may be
  EXPECT_FALSE(filter.IsDuplicate(a, 1061));          // beyond the minute: kept anew
  EXPECT_FALSE(filter.IsDuplicate(a, std::nullopt));  // no time: always kept
  EXPECT_FALSE(filter.IsDuplicate(a, 5000));          // long after: the window moved on
  EXPECT_EQ(filter.Remembered(), 1u);                 // only the frames of the last minute
}

// SipHash-2-4-128 under the key 00 01 .. 0F of the messages 00 01 .. (length - 1), as its authors
// publish them: every length of a last partial word, one and several whole words.
struct SipHashVector {
  std::size_t length;
  std::array<std::uint8_t, 16> digest;
};

class SipHash128Vectors : public ::testing::TestWithParam<SipHashVector> {};

TEST_P(SipHash128Vectors, GiveThePublishedDigest) {
  SipHashKey key;
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> message(GetParam().length);
  for (std::size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<std::uint8_t>(i);
  const FrameDigest digest = SipHash128(key, message);
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(digest.first >> (8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(digest.second >> (8 * i));
  }
  EXPECT_EQ(Hex(bytes), Hex(GetParam().digest));
}

INSTANTIATE_TEST_SUITE_P(
    Published, SipHash128Vectors,
    ::testing::Values(SipHashVector{0,
                                    {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6,
                                     0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
                      SipHashVector{1,
                                    {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76,
                                     0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
                      SipHashVector{2,
                                    {0x81, 0x77, 0x22, 0x8d, 0xa4, 0xa4, 0x5d, 0xc7, 0xfc, 0xa3,
                                     0x8b, 0xde, 0xf6, 0x0a, 0xff, 0xe4}},
                      SipHashVector{3,
                                    {0x9c, 0x70, 0xb6, 0x0c, 0x52, 0x67, 0xa9, 0x4e, 0x5f, 0x33,
                                     0xb6, 0xb0, 0x29, 0x85, 0xed, 0x51}},
                      SipHashVector{4,
                                    {0xf8, 0x81, 0x64, 0xc1, 0x2d, 0x9c, 0x8f, 0xaf, 0x7d, 0x0f,
                                     0x6e, 0x7c, 0x7b, 0xcd, 0x55, 0x79}},
                      SipHashVector{5,
                                    {0x13, 0x68, 0x87, 0x59, 0x80, 0x77, 0x6f, 0x88, 0x54, 0x52,
                                     0x7a, 0x07, 0x69, 0x0e, 0x96, 0x27}},
                      SipHashVector{6,
                                    {0x14, 0xee, 0xca, 0x33, 0x8b, 0x20, 0x86, 0x13, 0x48, 0x5e,
                                     0xa0, 0x30, 0x8f, 0xd7, 0xa1, 0x5e}},
                      SipHashVector{7,
                                    {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8,
                                     0x4a, 0xa6, 0x1f, 0xf0, 0x82, 0x39}},
                      SipHashVector{8,
                                    {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83,
                                     0xe2, 0x64, 0xf3, 0x14, 0x97, 0xb4}},
                      SipHashVector{9,
                                    {0x26, 0x44, 0x99, 0x06, 0x0a, 0xd9, 0xba, 0xab, 0xc4, 0x7f,
                                     0x8b, 0x02, 0xbb, 0x6d, 0x71, 0xed}},
                      SipHashVector{15,
                                    {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08,
                                     0xec, 0x0f, 0x97, 0xcf, 0xc3, 0xd9}},
                      SipHashVector{16,
                                    {0x6e, 0xe2, 0xa4, 0xca, 0x67, 0xb0, 0x54, 0xbb, 0xfd, 0x33,
                                     0x15, 0xbf, 0x85, 0x23, 0x05, 0x77}},
                      SipHashVector{63,
                                    {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e,
                                     0x06, 0x9a, 0x97, 0x3f, 0xbd, 0x7c}}),
    [](const auto& param) { return "Length" + std::to_string(param.param.length); });

// The filter keeps a frame's digest, not its bytes, so two frames are one exactly when their
// digests are one. A digest whose first 64 bits always collide (as a 64-bit hash's would for
// frames made to collide) must leave distinct frames distinct while the other 64 bits differ, and
// a digest of 64 bits merges them: the digest must be wider than any hash one can make collide.
TEST(Dedupe, DistinctFramesStayDistinctExactlyWhenTheWholeDigestDiffers) {
  const SipHashKey key{};
  const auto firstHalfCollides = [&](std::span<const std::uint8_t> bytes) {
    return FrameDigest{0x5EED, SipHash128(key, bytes).second};
  };
  const auto only64Bits = [](std::span<const std::uint8_t>) { return FrameDigest{0x5EED, 0}; };
  const std::vector<std::uint8_t> a = TelemetryAx25("BJ1SF", 0x10);
  const std::vector<std::uint8_t> b = TelemetryAx25("BJ1SF", 0x11);

  DuplicateFilter wide(firstHalfCollides);
  EXPECT_EQ(wide.Check(a, 1000), DuplicateFilter::Verdict::Kept);
  EXPECT_EQ(wide.Check(b, 1000), DuplicateFilter::Verdict::Kept);
  EXPECT_EQ(wide.Check(a, 1001), DuplicateFilter::Verdict::Duplicate);
  EXPECT_EQ(wide.Check(b, 1001), DuplicateFilter::Verdict::Duplicate);
  EXPECT_EQ(wide.Remembered(), 2u);

  DuplicateFilter narrow(only64Bits);
  EXPECT_EQ(narrow.Check(a, 1000), DuplicateFilter::Verdict::Kept);
  EXPECT_EQ(narrow.Check(b, 1000), DuplicateFilter::Verdict::Duplicate);
}

// A run whose frames share one minute by the hundred thousand (a broken clock, or an export with
// one time for all) must not make memory grow with them: past kMaxRemembered frames in the window
// the rest are counted and kept without comparing, until the window moves on.
TEST(Dedupe, WindowHoldsAtMostItsLimitAndCountsWhatIsNotCompared) {
  DuplicateFilter filter;
  std::vector<std::uint8_t> frame = TelemetryAx25();
  const auto numbered = [&](std::uint32_t n) {
    std::memcpy(frame.data() + 40, &n, sizeof n);
    return std::span<const std::uint8_t>(frame);
  };
  const auto limit = static_cast<std::uint32_t>(DuplicateFilter::kMaxRemembered);
  for (std::uint32_t n = 0; n < limit; ++n)
    ASSERT_EQ(filter.Check(numbered(n), 1000), DuplicateFilter::Verdict::Kept) << n;
  EXPECT_EQ(filter.Remembered(), DuplicateFilter::kMaxRemembered);
  for (std::uint32_t n = limit; n < limit + 5; ++n)
    EXPECT_EQ(filter.Check(numbered(n), 1030), DuplicateFilter::Verdict::NotCompared);
  EXPECT_EQ(filter.Check(numbered(0), 1060), DuplicateFilter::Verdict::NotCompared);
  EXPECT_EQ(filter.Remembered(), DuplicateFilter::kMaxRemembered);
  EXPECT_EQ(filter.NotCompared(), 6u);
  // A minute on, the window is empty again and compares.
  EXPECT_EQ(filter.Check(numbered(0), 1061), DuplicateFilter::Verdict::Kept);
  EXPECT_EQ(filter.Check(numbered(0), 1062), DuplicateFilter::Verdict::Duplicate);
  EXPECT_EQ(filter.Remembered(), 1u);
  filter.Clear();
  EXPECT_EQ(filter.NotCompared(), 0u);
}

TEST(Dedupe, FramesNotComparedAreStoredAndReportedByTheWindowAndTheCli) {
  TempDir dir;
  const std::size_t frames = DuplicateFilter::kMaxRemembered + 3;
  std::vector<std::uint8_t> frame = TelemetryAx25();
  std::string text;
  text.reserve(frames * 200);
  for (std::uint32_t n = 0; n < frames; ++n) {
    std::memcpy(frame.data() + 40, &n, sizeof n);
    text += "2016-03-01 08:00:00|" + Hex(frame) + "\n";
  }
  // A copy of the first frame is not compared either: the window is full.
  text += "2016-03-01 08:00:01|" + text.substr(20, text.find('\n') - 20) + "\n";
  WriteText(dir / "same-second.csv", text);
  const auto session = Decode({dir / "same-second.csv"}, true);
  // Every frame is a record (the run's record limit stores the first 2000 of them).
  EXPECT_EQ(
      static_cast<std::uint64_t>(session->store().RecordCount()) + session->store().NotStored(),
      frames + 1);
  EXPECT_EQ(session->NotComparedForDuplicates(), 4u);
  EXPECT_EQ(session->MergedDuplicates(), 0u);
  EXPECT_TRUE(session->screen().statusText.ends_with(
      "; 4 telemetry frames not compared for duplicates (over 100000 within a minute)"))
      << session->screen().statusText;

  const std::string command = "cd '" + dir.path().string() + "' && '" + ORVANEL_CLI_PATH +
                              "' --dedupe --csv out.csv same-second.csv 2>err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string err = ReadText(dir / "err.txt");
  EXPECT_NE(err.find(", 4 not compared for duplicates (over 100000 within a minute)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(", 4 telemetry frames not compared for duplicates\n"), std::string::npos)
      << err;
}

TEST(Dedupe, MergesAcrossKissLogsAndExportsOnlyWhenSwitchedOn) {
  TempDir dir;
  const auto frame = TelemetryAx25("BJ1SF", 0x42);
  std::vector<std::uint8_t> body{0x00};
  body.insert(body.end(), frame.begin(), frame.end());
  std::vector<std::uint8_t> log = testing::TimestampFrame("2016-03-01 08:00:00;1;2;3");
  logsynth::AppendKissFrame(log, body);
  WriteBytes(dir / "a.kss", log);
  WriteText(dir / "b.csv", "2016-03-01 08:00:20|" + Hex(frame) + "\n2016-03-01 08:00:21|" +
                               Hex(TelemetryAx25("BJ1SF", 0x43)) + "\n2016-03-01 08:02:00|" +
                               Hex(frame) + "\n");
  EXPECT_EQ(Decode({dir / "a.kss", dir / "b.csv"})->store().RecordCount(), 4);
  const auto merged = Decode({dir / "a.kss", dir / "b.csv"}, true);
  EXPECT_EQ(merged->store().RecordCount(), 3);
  EXPECT_EQ(merged->MergedDuplicates(), 1u);
  EXPECT_EQ(merged->store().Record(2).timeText, "2016-03-01 08:00:21");
  EXPECT_EQ(merged->screen().statusText, "1 duplicate telemetry frames merged");
}

// A live run after a run with merging starts afresh: the frames of the run before do not swallow
// the same frames received now.
TEST(Dedupe, LiveRunMergesNothingIntoTheRunBefore) {
  TempDir dir;
  const std::vector<std::uint8_t> log = TelemetryLog("BJ1SF", 2, 0, "2016-03-01");
  WriteBytes(dir / "a.kss", log);
  const auto session = Decode({dir / "a.kss"}, true);
  ASSERT_EQ(session->store().RecordCount(), 2);
  session->BeginLiveRun();
  session->BeginLiveLog("live");
  session->FeedLive(log);
  session->FeedLive(log);  // sent twice: merged within the live run
  session->EndLiveLog();
  EXPECT_EQ(session->store().RecordCount(), 2);
  EXPECT_EQ(session->MergedDuplicates(), 2u);
}

TEST(Dedupe, SwitchedOnByTheSettingsFile) {
  Settings settings;
  ApplySettingsText("dedupe = yes\n", settings);
  EXPECT_TRUE(settings.dedupe);
  ApplySettingsText("DEDUPE=NO\n", settings);
  EXPECT_FALSE(settings.dedupe);
}

TEST(Dedupe, CliSummarySaysHowManyWereMerged) {
  TempDir dir;
  const std::string line = "2016-03-01 08:00:20|" + kFrame + "\n";
  WriteText(dir / "b.csv", line + line + "x\n" + line);
  const std::string command = "cd '" + dir.path().string() + "' && '" + ORVANEL_CLI_PATH +
                              "' --dedupe --csv out.csv b.csv 2>err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string err = ReadText(dir / "err.txt");
  EXPECT_NE(err.find("run: 1 records, 2 duplicate telemetry frames merged"), std::string::npos)
      << err;
  EXPECT_NE(err.find("b.csv: 1 lines without a frame skipped, the first is line 3"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace orvanel
