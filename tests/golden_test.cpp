// Logs against files checked by hand once: for the demo log the CSV under both decimal marks,
// reports of the first, a middle and the last record, and the plotting CSV; for the small
// generated logs beside it (tools/logsynth, make-golden-logs) the CSV and one report each. A
// change in any layer, from the KISS reader to the number texts, shows here as a readable diff of
// the file. tests/data/README says how the files are made again.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/session.h"
#include "output/csv_writer.h"
#include "output/plot_csv.h"

namespace orvanel {
namespace {

std::string GoldenFile(const std::string& name) {
  std::ifstream in(std::string(ORVANEL_TEST_DATA_DIR) + "/golden/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Output { Csv, Report, PlotCsv };

struct GoldenCase {
  const char* name;
  Output output;
  char decimalMark;
  int record;  // for a report
  const char* file;
};

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, DemoLogGivesTheCheckedFile) {
  const GoldenCase& c = GetParam();
  Session session(c.decimalMark);
  session.InitChannelCaptions();
  session.BeginOpen();
  session.FinishOpen(std::vector<std::string>{std::string(ORVANEL_SAMPLES_DIR) + "/demo.kss"});
  session.RunToEnd();
  ASSERT_EQ(session.store().RecordCount(), 296);
  std::string made;
  switch (c.output) {
    case Output::Csv:
      made = CsvText(session.store(), c.decimalMark);
      break;
    case Output::Report:
      session.ScrollTo(c.record);
      made = session.ReportText();
      break;
    case Output::PlotCsv:
      made = PlotCsvText(session.store());
      break;
  }
  EXPECT_TRUE(made == GoldenFile(c.file)) << "differs from tests/data/golden/" << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, GoldenTest,
    ::testing::Values(GoldenCase{"CsvPoint", Output::Csv, '.', 0, "demo-point.csv"},
                      GoldenCase{"CsvComma", Output::Csv, ',', 0, "demo-comma.csv"},
                      GoldenCase{"ReportFirst", Output::Report, '.', 1, "demo-record-1.tlm"},
                      GoldenCase{"ReportMiddle", Output::Report, '.', 150, "demo-record-150.tlm"},
                      GoldenCase{"ReportLast", Output::Report, '.', 296, "demo-record-296.tlm"},
                      GoldenCase{"PlotCsv", Output::PlotCsv, ',', 0, "demo-plot.csv"}),
    [](const auto& row) { return std::string(row.param.name); });

// A small generated log, its CSV and the report of one record.
struct GeneratedLogCase {
  const char* name;
  const char* log;
  char decimalMark;
  const char* csv;
  int record;
  const char* report;
};

class GeneratedLogTest : public ::testing::TestWithParam<GeneratedLogCase> {};

TEST_P(GeneratedLogTest, GivesTheCheckedCsvAndReport) {
  const GeneratedLogCase& c = GetParam();
  Session session(c.decimalMark);
  session.InitChannelCaptions();
  session.BeginOpen();
  session.FinishOpen(
      std::vector<std::string>{std::string(ORVANEL_TEST_DATA_DIR) + "/golden/" + c.log});
  session.RunToEnd();
  EXPECT_TRUE(CsvText(session.store(), c.decimalMark) == GoldenFile(c.csv))
      << c.log << " differs from tests/data/golden/" << c.csv;
  session.ScrollTo(c.record);
  EXPECT_TRUE(session.ReportText() == GoldenFile(c.report))
      << c.log << " differs from tests/data/golden/" << c.report;
}

INSTANTIATE_TEST_SUITE_P(
    Files, GeneratedLogTest,
    ::testing::Values(
        // BJ1SF then BJ1SG, text timestamps, another station's frame in each pass; record 20
        // carries index 0x12DB, escaped in the log.
        GeneratedLogCase{"ShortPasses", "short-passes.kss", '.', "short-passes.csv", 20,
                         "short-passes-record-20.tlm"},
        // The same frames as a frame export give the same CSV; record 6 carries index 0x3AC0.
        GeneratedLogCase{"ShortPassesExport", "short-passes-export.txt", '.', "short-passes.csv", 6,
                         "short-passes-record-6.tlm"},
        // No timestamp yet, binary timestamps, a CR (record 4) and a LF in the time, a text that is
        // no date, a short and a cut-off frame; written with a decimal comma.
        GeneratedLogCase{"OddStamps", "odd-stamps.kss", ',', "odd-stamps-comma.csv", 4,
                         "odd-stamps-comma-record-4.tlm"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace orvanel
