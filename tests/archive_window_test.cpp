// The window's side of frame exports and the plotting CSV: the open command takes exports, and
// TLM File > Export CSV for Plotting... writes where the save dialog says.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>

#include "test_files.h"
#include "ui/form_layout.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ObjectName;

using testing::ReadText;
using testing::TelemetryLog;

// The save dialog, answered by the test.
class FakeSaveChooser final : public SavePathChooser {
 public:
  std::optional<QString> Choose(QWidget*, const QString&, const QString&, const QString&) override {
    ++calls;
    return next;
  }
  std::optional<QString> next;
  int calls = 0;
};

class ArchiveWindowTest : public testing::WindowFixture {
 protected:
  ArchiveWindowTest() {
    auto chooser = std::make_unique<FakeSaveChooser>();
    saveChooser_ = chooser.get();
    window_->SetSavePathChooser(std::move(chooser));
  }
  FakeSaveChooser* saveChooser_ = nullptr;
};

TEST_F(ArchiveWindowTest, ExportCsvForPlottingWritesWhereTheDialogSays) {
  testing::WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 3));
  const std::vector<std::uint8_t> log = logsynth::MakeDemoLog();
  const std::string exportText = logsynth::ExportFromLog(log);
  testing::WriteBytes(dir_ / "b.txt", {exportText.begin(), exportText.end()});
  OpenAndWait(QStringList{Path("b.txt"), Path("a.kss")});
  EXPECT_EQ(session_.store().RecordCount(), 3 + 296);

  QAction* action = Find<QAction>(ObjectName(layout::menu::kExportPlotCsv));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text().remove(QLatin1Char('&')), QStringLiteral("Export CSV for Plotting..."));

  saveChooser_->next = std::nullopt;  // cancelled: nothing written
  action->trigger();
  EXPECT_EQ(saveChooser_->calls, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plot.csv"));

  saveChooser_->next = Path("plot.csv");
  action->trigger();
  const std::string csv = ReadText(dir_ / "plot.csv");
  EXPECT_TRUE(csv.starts_with("time_utc,satellite,Primary Power Voltage [V],"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 + 296);
  // The whole status text; the line itself may shorten a long path.
  EXPECT_EQ(Find<QLineEdit>(QString::fromLatin1(layout::kStatusText.name))->toolTip(),
            Path("plot.csv") + QStringLiteral(" has been written"));
}

}  // namespace
}  // namespace orvanel
