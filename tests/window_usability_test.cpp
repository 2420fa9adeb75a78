// The window as a new user meets it: the keyboard, where it opens, long status texts, and the
// command line of the program.
#include <gtest/gtest.h>

#include <QCommandLineParser>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "ui/command_line.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ObjectName;

using testing::TelemetryLog;
using testing::WriteBytes;

class UsabilityTest : public testing::WindowFixture {
 protected:
  QString Position() { return Find<QLineEdit>(ObjectName(layout::kPositionText))->text(); }
};

TEST_F(UsabilityTest, RecordScrollBarTakesTheKeyboard) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 30));
  OpenAndWait(QStringList{Path("a.kss")});
  auto* scroll = Find<QScrollBar>(ObjectName(layout::kRecordScroll));
  EXPECT_EQ(scroll->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  EXPECT_EQ(scroll->focusPolicy() & Qt::ClickFocus, Qt::ClickFocus);

  const struct {
    Qt::Key key;
    const char* position;
  } steps[] = {{Qt::Key_Right, "#2 / 30"},   {Qt::Key_PageDown, "#12 / 30"},
               {Qt::Key_Left, "#11 / 30"},   {Qt::Key_End, "#30 / 30"},
               {Qt::Key_PageUp, "#20 / 30"}, {Qt::Key_Home, "#1 / 30"}};
  for (const auto& step : steps) {
    QTest::keyClick(scroll, step.key);
    EXPECT_EQ(Position(), QLatin1String(step.position)) << step.position;
  }
}

TEST_F(UsabilityTest, MainWindowOpensCentredOnTheScreen) {
  const QRect area = window_->screen()->availableGeometry();
  const QRect frame = window_->frameGeometry();
  EXPECT_NEAR(frame.center().x(), area.center().x(), 2);
  // A screen lower than the window keeps its top edge, and with it the menus, in view.
  if (frame.height() <= area.height()) {
    EXPECT_NEAR(frame.center().y(), area.center().y(), 2);
  } else {
    EXPECT_EQ(frame.top(), area.top());
  }
}

TEST_F(UsabilityTest, LongStatusKeepsWhatHappenedInViewAndAllOfItAsTooltip) {
  const std::string folder = dir_ / std::string(150, 'f');
  std::filesystem::create_directory(folder);
  WriteBytes(folder + "/pass1.kss", TelemetryLog("BJ1SF", 2));
  OpenAndWait(QStringList{QString::fromStdString(folder + "/pass1.kss")});
  Find<QAction>(ObjectName(layout::menu::kWriteTlm))->trigger();

  auto* status = Find<QLineEdit>(ObjectName(layout::kStatusText));
  const QString whole = QString::fromStdString(folder + "/pass1.tlm has been written");
  EXPECT_EQ(status->toolTip(), whole);
  EXPECT_TRUE(status->text().endsWith(QStringLiteral("pass1.tlm has been written")))
      << status->text().toStdString();
  EXPECT_TRUE(status->text().contains(QChar(0x2026)));  // the folder is shortened
  EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()),
            status->contentsRect().width());
}

TEST_F(UsabilityTest, LogWithoutTelemetryIsNamedInTheStatusLine) {
  WriteBytes(dir_ / "quiet.kss", testing::TimestampFrame("2016-03-01 12:00:00;1;2;3"));
  OpenAndWait(QStringList{Path("quiet.kss")});
  EXPECT_EQ(Find<QLineEdit>(ObjectName(layout::kStatusText))->toolTip(),
            Path("quiet.kss") + QStringLiteral(" holds no telemetry frame of XW-2E or XW-2F"));
}

TEST_F(UsabilityTest, LogWhoseNameIsNotUtf8Opens) {
  const std::string name = dir_ / "pass\xff\xfe.kss";
  WriteBytes(name, TelemetryLog("BJ1SF", 3));
  QSignalSpy finished(window_.get(), &MainWindow::runFinished);
  window_->OpenLogFiles({name});
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_EQ(session_.store().RecordCount(), 3);
  EXPECT_EQ(session_.CurrentFile(), name);
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  std::vector<std::string> logs;       // relative ones are under /work/here
};

class WindowArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(WindowArgumentsTest, NamesKeepTheirBytesAndDoubleDashEndsTheOptions) {
  std::vector<std::string> arguments{"orvanel"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  QCommandLineParser parser;
  EXPECT_EQ(ParseWindowArguments(parser, arguments, "/work/here"), GetParam().logs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowArgumentsTest,
    ::testing::Values(ArgumentCase{"None", {}, {}},
                      ArgumentCase{"RelativeAndAbsolute",
                                   {"a.kss", "../logs/b.kss", "/data/c.kss"},
                                   {"/work/here/a.kss", "/work/logs/b.kss", "/data/c.kss"}},
                      ArgumentCase{"NotUtf8", {"/data/\xff\xfe.kss"}, {"/data/\xff\xfe.kss"}},
                      ArgumentCase{
                          "LooksLikeAQtOption", {"--", "-reverse"}, {"/work/here/-reverse"}},
                      ArgumentCase{"LooksLikeOurOption",
                                   {"a.kss", "--", "--help"},
                                   {"/work/here/a.kss", "/work/here/--help"}},
                      ArgumentCase{"DoubleDashAloneIsNoLog", {"--"}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace orvanel
