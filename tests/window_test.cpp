// The real main window, offscreen, driven through its menus and controls by object name.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <cstdlib>
#include <filesystem>

#include "app/session.h"
#include "test_files.h"
#include "ui/main_window.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ElementName;
using testing::ObjectName;

using testing::FakeChooser;
using testing::OpenFilesIn;
using testing::TelemetryLog;
using testing::TempDir;
using testing::WriteBytes;

class WindowTest : public testing::WindowFixture {
 protected:
  explicit WindowTest(char mark = '.') : WindowFixture(mark) {
    window_->SetExitHandler([this] { ++exits_; });
  }

  QString Text1(int c) { return Find<QLineEdit>(ElementName(layout::kValueArrayName, c))->text(); }
  QString Text(const layout::Control& box) { return Find<QLineEdit>(ObjectName(box))->text(); }
  // The whole status text: the line itself may shorten a long path.
  QString StatusText() { return Find<QLineEdit>(ObjectName(layout::kStatusText))->toolTip(); }
  QAction* Action(std::string_view name) { return Find<QAction>(ObjectName(name)); }

  int exits_ = 0;
};

TEST_F(WindowTest, RunOfSeveralLogsInSortedOrder) {
  WriteBytes(dir_ / "b.kss", TelemetryLog("BJ1SG", 5, 100, "2016-03-02"));
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 10, 0, "2016-03-01"));
  OpenAndWait(QStringList{Path("b.kss"), Path("a.kss")});
  EXPECT_EQ(Text(layout::kPositionText), "#1 / 15");
  EXPECT_EQ(StatusText(), Path("b.kss"));
  auto* scroll = Find<QScrollBar>(ObjectName(layout::kRecordScroll));
  EXPECT_TRUE(scroll->isEnabled());
  EXPECT_EQ(scroll->maximum(), 15);
  EXPECT_EQ(scroll->value(), 1);
  EXPECT_EQ(Find<QLabel>(ObjectName(layout::kTimeText))->text(), "2016-03-01 12:00:00");
  EXPECT_EQ(Text1(1), "0.00");
  EXPECT_EQ(Find<QGroupBox>(ObjectName(layout::kChartFrame))->title(), "Primary Power Voltage (V)");
  EXPECT_EQ(
      Find<QLineEdit>(ElementName(layout::kValueArrayName, 1))->palette().color(QPalette::Base),
      QColor(255, 255, 192));
  EXPECT_EQ(
      Find<QLineEdit>(ElementName(layout::kValueArrayName, 2))->palette().color(QPalette::Base),
      QColor(Qt::white));
}

TEST_F(WindowTest, CancelledDialogDecodesThePreviousSelectionAgain) {
  OpenAndWait(std::nullopt);
  EXPECT_FALSE(Find<QScrollBar>(ObjectName(layout::kRecordScroll))->isEnabled());
  EXPECT_EQ(Text(layout::kPositionText), "");

  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 4));
  OpenAndWait(QStringList{Path("a.kss")});
  Find<QScrollBar>(ObjectName(layout::kRecordScroll))->setValue(3);
  OpenAndWait(std::nullopt);
  EXPECT_EQ(chooser_->calls, 3);
  // The dialog opened beside the log shown, not in the working folder.
  EXPECT_EQ(QDir(chooser_->lastFolder), QFileInfo(Path("a.kss")).dir());
  EXPECT_EQ(Text(layout::kPositionText), "#1 / 4");
  EXPECT_EQ(Find<QScrollBar>(ObjectName(layout::kRecordScroll))->value(), 1);
}

TEST_F(WindowTest, LogDeletedBeforeItsTurnIsReportedAndTheOthersDecoded) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 4));
  WriteBytes(dir_ / "b.kss", TelemetryLog("BJ1SF", 4));
  WriteBytes(dir_ / "c.kss", TelemetryLog("BJ1SG", 2));
  std::filesystem::remove(dir_ / "b.kss");
  OpenAndWait(QStringList{Path("c.kss"), Path("b.kss"), Path("a.kss")});
  EXPECT_EQ(Text(layout::kPositionText), "#1 / 6");
  EXPECT_EQ(StatusText(), Path("b.kss") + " could not be read: No such file or directory");
  EXPECT_EQ(window_->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(OpenFilesIn(dir_.path()), 0);
}

TEST_F(WindowTest, ScrollBarShowsTheChosenRecord) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 10));
  OpenAndWait(QStringList{Path("a.kss")});
  Find<QScrollBar>(ObjectName(layout::kRecordScroll))->setValue(7);
  EXPECT_EQ(Text(layout::kPositionText), "#7 / 10");
  EXPECT_EQ(Find<QLabel>(ObjectName(layout::kTimeText))->text(), "2016-03-01 12:00:06");
  EXPECT_EQ(Text1(1), "0.47");
  EXPECT_EQ(Text1(29), "DEPLOYED");
  EXPECT_EQ(Text1(15), "ON");
}

TEST_F(WindowTest, CommandsWaitForTheRunWhileTheControlsStayLive) {
  // Large enough for many slices.
  std::vector<std::uint8_t> log;
  const auto pass = TelemetryLog("BJ1SF", 500);
  while (log.size() < (8u << 20))
    log.insert(log.end(), pass.begin(), pass.end());
  WriteBytes(dir_ / "big.kss", log);
  WriteBytes(dir_ / "small.kss", TelemetryLog("BJ1SG", 3));

  chooser_->next = QStringList{Path("small.kss"), Path("big.kss")};
  QSignalSpy finished(window_.get(), &MainWindow::runFinished);
  Action(layout::menu::kFileOpen)->trigger();
  // "big.kss" sorts first; a few turns of the event loop in, the run is still in it.
  while (session_.store().RecordCount() == 0)
    QApplication::processEvents();
  ASSERT_TRUE(session_.Running());
  EXPECT_FALSE(Action(layout::menu::kFileOpen)->isEnabled());
  EXPECT_FALSE(Action(layout::menu::kWriteCsv)->isEnabled());
  EXPECT_FALSE(Action(layout::menu::kWriteTlm)->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(ObjectName(layout::kSnapshotButton))->isEnabled());
  EXPECT_EQ(window_->cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(StatusText(), Path("big.kss"));
  EXPECT_EQ(Find<QLabel>(ObjectName(layout::kSatelliteText))->text(), "BJ1SF");

  // Selecting a channel mid-run plots the records decoded so far, all of them complete.
  Find<QRadioButton>(ElementName(layout::kSelectorArrayName, 6))->click();
  EXPECT_EQ(Find<QGroupBox>(ObjectName(layout::kChartFrame))->title(), "OBC Temperature (C)");
  EXPECT_EQ(session_.chart().labels->size(),
            static_cast<std::size_t>(session_.store().RecordCount()));
  Find<QCheckBox>(ObjectName(layout::kBarsCheck))->click();
  EXPECT_FALSE(session_.chart().bars);

  ASSERT_TRUE(finished.wait(60000));
  EXPECT_TRUE(Action(layout::menu::kFileOpen)->isEnabled());
  EXPECT_TRUE(Find<QPushButton>(ObjectName(layout::kSnapshotButton))->isEnabled());
  EXPECT_EQ(Text(layout::kPositionText), "#1 / 2000");
  EXPECT_NE(StatusText().indexOf("telemetry frames beyond the 2000th were not stored"), -1);
}

// The record limit from conf.ini: the position text, the scroll range and the status note
// follow it.
TEST_F(WindowTest, RunOverTheRecordLimitOfTheSettings) {
  Settings settings;
  settings.maxRecords = 5;
  session_.ApplySettings(settings);
  WriteBytes(dir_ / "eight.kss", TelemetryLog("BJ1SF", 8));
  OpenAndWait(QStringList{Path("eight.kss")});
  EXPECT_EQ(Text(layout::kPositionText), "#1 / 5");
  EXPECT_EQ(Find<QScrollBar>(ObjectName(layout::kRecordScroll))->maximum(), 5);
  EXPECT_EQ(Text(layout::kStatusText), "3 telemetry frames beyond the 5th were not stored");
}

TEST_F(WindowTest, ExitEndsARunAtOnceAndLeavesNothingOpen) {
  std::vector<std::uint8_t> log;
  const auto pass = TelemetryLog("BJ1SF", 500);
  while (log.size() < (8u << 20))
    log.insert(log.end(), pass.begin(), pass.end());
  WriteBytes(dir_ / "big.kss", log);
  chooser_->next = QStringList{Path("big.kss")};
  Action(layout::menu::kFileOpen)->trigger();
  while (session_.store().RecordCount() == 0)
    QApplication::processEvents();
  ASSERT_TRUE(session_.Running());
  EXPECT_EQ(OpenFilesIn(dir_.path()), 1);
  Action(layout::menu::kFileExit)->trigger();
  EXPECT_EQ(exits_, 1);
  EXPECT_FALSE(session_.Running());
  EXPECT_EQ(OpenFilesIn(dir_.path()), 0);
}

TEST_F(WindowTest, SettingsCanHideTheSnapshotButton) {
  EXPECT_TRUE(Find<QPushButton>(ObjectName(layout::kSnapshotButton))->isVisible());
  Settings settings;
  settings.snapshotButtonVisible = false;
  session_.ApplySettings(settings);
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 1));
  OpenAndWait(QStringList{Path("a.kss")});
  EXPECT_FALSE(Find<QPushButton>(ObjectName(layout::kSnapshotButton))->isVisible());
}

TEST_F(WindowTest, WindowHasItsDesignedSizeAndTheSnapshotSurfaceFollowsIt) {
  EXPECT_EQ(window_->windowTitle(), "Orvanel  (Tamsik)");
  EXPECT_EQ(window_->findChild<QWidget*>(ObjectName(layout::kClientName))->size(), QSize(749, 829));
  EXPECT_EQ(window_->SnapshotSize(), QSize(749, 829));
  // Where the screen has room, the window has exactly that size; a smaller screen scrolls it.
  const QSize room = window_->screen()->availableGeometry().size();
  if (room.width() >= 749 + 12 && room.height() >= 829 + 40 + window_->menuBar()->height()) {
    EXPECT_EQ(window_->centralWidget()->size(), QSize(749, 829));
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  }
  // Only the 82 named channels have widgets; the others are state.
  EXPECT_EQ(window_->findChildren<QRadioButton*>().size(), 82);
  EXPECT_EQ(window_->findChild<QRadioButton*>(ElementName(layout::kSelectorArrayName, 0)), nullptr);
}

// Every caption and the longest texts that the boxes can hold fit their controls.
TEST_F(WindowTest, NoTextIsClipped) {
  for (QRadioButton* selector : window_->findChildren<QRadioButton*>()) {
    EXPECT_LE(selector->sizeHint().width(), selector->width()) << selector->text().toStdString();
  }
  for (QLabel* label : window_->findChildren<QLabel*>()) {
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
        << label->objectName().toStdString();
  }
  auto* check = Find<QCheckBox>(ObjectName(layout::kBarsCheck));
  EXPECT_LE(check->sizeHint().width(), check->width());

  const auto fits = [](QLineEdit* box, const QString& text) {
    const int room = box->width() - 2 * box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 4;
    return box->fontMetrics().horizontalAdvance(text) <= room;
  };
  EXPECT_TRUE(fits(Find<QLineEdit>(ElementName(layout::kValueArrayName, 29)), "NO DEPLOYED"));
  EXPECT_TRUE(fits(Find<QLineEdit>(ElementName(layout::kValueArrayName, 10)),
                   "Mode 5: CW Beacon and Telemetry and Linear Transponder"));
  EXPECT_TRUE(fits(Find<QLineEdit>(ElementName(layout::kValueArrayName, 46)), "65535"));
  EXPECT_TRUE(fits(Find<QLineEdit>(ElementName(layout::kValueArrayName, 11)), "-600.00"));
  EXPECT_TRUE(fits(Find<QLineEdit>(ObjectName(layout::kPositionText)), "#2000 / 2000"));
  auto* label3 = Find<QLabel>(ObjectName(layout::kSatelliteText));
  EXPECT_LE(label3->fontMetrics().horizontalAdvance("XW-2F (BJ1SG)"), label3->width());
  auto* label1 = Find<QLabel>(ObjectName(layout::kTimeText));
  EXPECT_LE(label1->fontMetrics().horizontalAdvance("2016-03-01 12:00:05"), label1->width());
}

TEST_F(WindowTest, SnapshotIsABitmapOfTheClientAreaAndStartsTheConverter) {
  QStringList started;
  window_->SetProgramStarter([&](const QString& program, const QStringList& arguments) {
    started = QStringList{program} + arguments;
    return true;
  });
  Settings settings;
  settings.imagePath = dir_ / "shots dir/";
  std::filesystem::create_directory(dir_ / "shots dir");
  session_.ApplySettings(settings);
  WriteBytes(dir_ / "pass1.kss", TelemetryLog("BJ1SF", 3));
  OpenAndWait(QStringList{Path("pass1.kss")});

  Find<QPushButton>(ObjectName(layout::kSnapshotButton))->click();
  const QString bitmap = Path("shots dir/orvanel_pass1.bmp");
  EXPECT_EQ(StatusText(), bitmap + " saved");
  QImage image;
  ASSERT_TRUE(image.load(bitmap, "BMP"));
  EXPECT_EQ(image.size(), window_->SnapshotSize()) << "the window's own size, at any scale factor";
  // One argument for the path, blanks and all: no shell is involved.
  EXPECT_EQ(started,
            (QStringList{"nconvert", "-out", "png", "-transpcolor", "240", "240", "240", "-colors",
                         "256", "-crop", "1", "10", "814", "810", "-quiet", "-D", bitmap}));
}

TEST_F(WindowTest, SnapshotWithoutTheConverterIsAPngOfTheSamePicture) {
  window_->SetProgramStarter([](const QString&, const QStringList&) { return false; });
  // As start-up sets it for an installed program: a folder in the pictures folder, not there yet.
  Settings settings;
  settings.imagePath = dir_ / "Pictures/Orvanel/";
  settings.createImageFolder = true;
  session_.ApplySettings(settings);
  WriteBytes(dir_ / "pass1.kss", TelemetryLog("BJ1SF", 3));
  OpenAndWait(QStringList{Path("pass1.kss")});

  Find<QPushButton>(ObjectName(layout::kSnapshotButton))->click();
  const QString png = Path("Pictures/Orvanel/orvanel_pass1.png");
  EXPECT_EQ(StatusText(), png + " saved");
  QImage image;
  ASSERT_TRUE(image.load(png, "PNG"));
  EXPECT_EQ(image.size(), window_->SnapshotSize()) << "the window's own size, at any scale factor";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Pictures/Orvanel/orvanel_pass1.bmp"));
}

TEST_F(WindowTest, SnapshotThatCannotBeWrittenIsReportedAndNotConverted) {
  bool started = false;
  window_->SetProgramStarter([&](const QString&, const QStringList&) { return started = true; });
  Settings settings;
  settings.imagePath = dir_ / "missing/";
  session_.ApplySettings(settings);
  Find<QPushButton>(ObjectName(layout::kSnapshotButton))->click();
  EXPECT_EQ(StatusText(),
            Path("missing/orvanel_.bmp") + " could not be written: No such file or directory");
  EXPECT_FALSE(started);
}

TEST_F(WindowTest, CsvAndReportCommandsWriteAndSayWhere) {
  WriteBytes(dir_ / "pass1.kss", TelemetryLog("BJ1SF", 5));
  OpenAndWait(QStringList{Path("pass1.kss")});
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  Action(layout::menu::kWriteCsv)->trigger();
  std::filesystem::current_path(previous);
  EXPECT_EQ(StatusText(), Path("all_orvanel.csv") + " has been written");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "all_orvanel.csv"));

  Find<QScrollBar>(ObjectName(layout::kRecordScroll))->setValue(3);
  Action(layout::menu::kWriteTlm)->trigger();
  EXPECT_EQ(StatusText(), Path("pass1.tlm") + " has been written");

  // The command line writes the same report for the same logs and record.
  const std::string command = std::string("'") + ORVANEL_CLI_PATH + "' --report 3 --report-file '" +
                              (dir_ / "cli.tlm") + "' '" + (dir_ / "pass1.kss") + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::ReadText(dir_ / "cli.tlm"), testing::ReadText(dir_ / "pass1.tlm"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cli.csv"));
}

class CommaWindowTest : public WindowTest {
 protected:
  CommaWindowTest() : WindowTest(',') {}
};

TEST_F(CommaWindowTest, ValuesUseTheLocalesDecimalMark) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 1, 50));
  OpenAndWait(QStringList{Path("a.kss")});
  EXPECT_EQ(Text1(1), "3,88");
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
