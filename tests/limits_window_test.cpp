// Limits in the window: the value boxes' colours and frames in a light and a dark desktop
// palette, the Limits window and its click to the record, and the chart's bands and red points.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPalette>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include "logsynth/logsynth.h"
#include "telemetry/limits.h"
#include "ui/chart_limits.h"
#include "ui/chart_view.h"
#include "ui/limits_window.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ElementName;
using testing::ObjectName;

using testing::WindowFixture;

// Three records of XW-2E: OBC temperature ok, yellow, red; the last also with a red state.
std::vector<std::uint8_t> ThreeLevelsLog() {
  std::vector<std::uint8_t> log;
  const int temperatures[] = {20, 45, -20};
  for (int i = 0; i < 3; ++i) {
    logsynth::TelemetryValues values;
    values.obcTemperature = temperatures[i];
    values.autonomousOperation = i == 2;  // the bit set shows OFF
    logsynth::AppendTimestampFrame(log, "2016-03-01 10:00:0" + std::to_string(i) + ";1;0;0");
    logsynth::AppendKissFrame(log, logsynth::TelemetryFrame("BJ1SF", values));
  }
  return log;
}

class LimitsWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    session_.SetLimits(
        ParseLimits("OBC Temperature = -10 0 40 50\nAutonomous Operation = red OFF\n").limits);
    testing::WriteBytes(dir_ / "levels.kss", ThreeLevelsLog());
    OpenAndWait(QStringList{Path("levels.kss")});
  }
  void ShowRecord(int n) {
    Find<QScrollBar>(ObjectName(layout::kRecordScroll))->setValue(n);
    QApplication::processEvents();
  }
  QLineEdit* Box(int channel) {
    return Find<QLineEdit>(ElementName(layout::kValueArrayName, channel));
  }
  // The colour inside the box's frame, beside the text, and of the frame itself.
  static QColor Inside(QLineEdit* box) {
    const QImage image = box->grab().toImage();
    // The grab is in device pixels: under QT_SCALE_FACTOR=2 the frame is twice as wide.
    const int inset = qRound(4 * image.devicePixelRatio());
    return image.pixelColor(image.width() - inset, image.height() / 2);
  }
  // The frame's colour where its top edge has it (a dashed frame has gaps), else the corner's.
  static QColor Frame(QLineEdit* box, const QColor& expected) {
    const QImage image = box->grab().toImage();
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, 0) == expected) return expected;
    }
    return image.pixelColor(0, 0);
  }
  // Saves the whole window when ORVANEL_SHOTS names a folder, to be looked at.
  void Shot(const QString& name) {
    const QString folder = qEnvironmentVariable("ORVANEL_SHOTS");
    if (!folder.isEmpty()) window_->grab().save(folder + QLatin1Char('/') + name + ".png");
  }
};

TEST_F(LimitsWindowTest, BoxesShowTheLevelByColourFrameAndTooltipInAnyPalette) {
  const QPalette light = QApplication::palette();
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  for (const bool darkTheme : {false, true}) {
    QApplication::setPalette(darkTheme ? dark : light);
    QApplication::processEvents();
    const QString theme = darkTheme ? QStringLiteral("dark") : QStringLiteral("light");
    ShowRecord(1);
    EXPECT_EQ(Box(6)->styleSheet(), QString());
    EXPECT_EQ(Box(6)->toolTip(), QString());
    EXPECT_EQ(Inside(Box(7)), Qt::white) << "a box without limits keeps its white";

    ShowRecord(2);
    EXPECT_EQ(Box(6)->text(), QStringLiteral("45"));
    EXPECT_EQ(Inside(Box(6)), LimitFill(LimitLevel::Yellow)) << theme.toStdString();
    EXPECT_EQ(Frame(Box(6), LimitFrame(LimitLevel::Yellow)), LimitFrame(LimitLevel::Yellow))
        << theme.toStdString();
    EXPECT_EQ(Box(6)->toolTip(), QStringLiteral("yellow limit: above yellow high 40 C"));
    EXPECT_FALSE(Box(6)->font().bold());
    Shot(QStringLiteral("limits-yellow-") + theme);

    ShowRecord(3);
    EXPECT_EQ(Inside(Box(6)), LimitFill(LimitLevel::Red)) << theme.toStdString();
    EXPECT_EQ(Frame(Box(6), LimitFrame(LimitLevel::Red)), LimitFrame(LimitLevel::Red))
        << theme.toStdString();
    EXPECT_EQ(Box(6)->toolTip(), QStringLiteral("red limit: below red low -10 C"));
    EXPECT_EQ(Box(15)->toolTip(), QStringLiteral("red limit: OFF is a red state"));
    EXPECT_NE(Box(6)->styleSheet().indexOf(QStringLiteral("bold")), -1);
    // Readable: dark text on the light fills, in either theme.
    EXPECT_LT(Box(6)->palette().color(QPalette::Text).lightness(), 60);
    Shot(QStringLiteral("limits-red-") + theme);
  }
  QApplication::setPalette(light);
}

TEST_F(LimitsWindowTest, ClickInTheLimitsWindowShowsTheExcursionsRecord) {
  ShowRecord(1);
  Find<QAction>(ObjectName(layout::menu::kLimits))->trigger();
  auto* limits = window_->findChild<LimitsWindow*>(QStringLiteral("LimitsWindow"));
  ASSERT_NE(limits, nullptr);
  ASSERT_TRUE(limits->isVisible());
  QTableWidget* table = limits->table();
  // OBC temperature on records 2..3 (red at 3), Autonomous Operation red on record 3; by time.
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("OBC Temperature"));
  EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("RED"));
  EXPECT_EQ(table->item(0, 4)->text(), QStringLiteral("2"));
  EXPECT_EQ(table->item(0, 5)->text(), QStringLiteral("3"));
  EXPECT_EQ(table->item(0, 6)->text(), QStringLiteral("-20 C"));
  EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("Autonomous Operation"));

  const QRect cell = table->visualItemRect(table->item(1, 2));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  QApplication::processEvents();
  EXPECT_EQ(Find<QLineEdit>(ObjectName(layout::kPositionText))->text(), QStringLiteral("#3 / 3"));
  EXPECT_EQ(Find<QScrollBar>(ObjectName(layout::kRecordScroll))->value(), 3);
  EXPECT_EQ(Box(15)->toolTip(), QStringLiteral("red limit: OFF is a red state"));
}

TEST_F(LimitsWindowTest, ChartDrawsTheLimitsOfItsChannelAndRedPointsInRed) {
  session_.ChooseChannel(6);
  QApplication::processEvents();
  ShowRecord(2);
  auto* chart = window_->findChild<ChartView*>();
  ASSERT_NE(chart, nullptr);
  // Four bands and four lines for the four bounds, and one point beyond red.
  EXPECT_EQ(chart->LimitItems().items.size(), 8u);
  ASSERT_EQ(chart->LimitItems().plottables.size(), 1u);
  auto* marks = qobject_cast<QCPGraph*>(chart->LimitItems().plottables.front());
  ASSERT_NE(marks, nullptr);
  ASSERT_EQ(marks->dataCount(), 1);
  EXPECT_EQ(marks->data()->at(0)->key, 3);
  EXPECT_EQ(marks->data()->at(0)->value, -20);
  Shot(QStringLiteral("limits-chart"));

  // A channel without limits draws none.
  session_.ChooseChannel(7);
  ShowRecord(1);
  EXPECT_TRUE(chart->LimitItems().items.empty());
  EXPECT_TRUE(chart->LimitItems().plottables.empty());
}

}  // namespace
}  // namespace orvanel
