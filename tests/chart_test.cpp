// The history chart and the Info window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <charconv>
#include <cmath>

#include "app/session.h"
#include "app/version.h"
#include "telemetry/number_text.h"
#include "test_files.h"
#include "ui/chart_view.h"
#include "ui/main_window.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::FakeChooser;
using testing::Join;
using testing::TelemetryFrameWith;
using testing::TelemetryLog;
using testing::TempDir;
using testing::TimestampFrame;
using testing::WriteBytes;

const QColor kLightYellow(255, 255, 192);

// The chart takes a value as the number read back from its 15-digit text.
double ThroughText(double value) {
  const std::string text = GeneralNumberText(value, '.');
  double parsed = 0;
  std::from_chars(text.data(), text.data() + text.size(), parsed);
  return parsed;
}

class ChartTest : public testing::WindowFixture {
 protected:
  ChartView* Chart() { return Find<ChartView>(QStringLiteral("MSChart1")); }
  QRadioButton* Selector(int c) { return Find<QRadioButton>(QStringLiteral("Option1(%1)").arg(c)); }
  QLineEdit* ValueBox(int c) {
    return window_->findChild<QLineEdit*>(QStringLiteral("Text1(%1)").arg(c));
  }
  QString Caption() { return Find<QGroupBox>(QStringLiteral("Frame1"))->title(); }
  QString Status() { return Find<QLineEdit>(QStringLiteral("Text4"))->toolTip(); }

  // Decodes one log of these bytes through the open command and waits for the run's end.
  void Run(const std::vector<std::uint8_t>& log, const std::string& name = "a.kss") {
    WriteBytes(dir_ / name, log);
    OpenAndWait(QStringList{Path(name)});
  }

  // Channels whose value box has the given background.
  std::vector<int> BoxesColoured(const QColor& colour) {
    std::vector<int> channels;
    for (int c = 0; c < kChannelCount; ++c) {
      if (QLineEdit* box = ValueBox(c); box && box->palette().color(QPalette::Base) == colour) {
        channels.push_back(c);
      }
    }
    return channels;
  }
  int ValueBoxCount() {
    int count = 0;
    for (int c = 0; c < kChannelCount; ++c)
      count += ValueBox(c) != nullptr;
    return count;
  }
  std::vector<int> CheckedSelectors() {
    std::vector<int> channels;
    for (int c = 0; c < kChannelCount; ++c) {
      auto* selector = window_->findChild<QRadioButton*>(QStringLiteral("Option1(%1)").arg(c));
      if (selector && selector->isChecked()) channels.push_back(c);
    }
    return channels;
  }

  // The row axis as drawn: tick rows and the labels they carry.
  QMap<double, QString> AxisTicks() {
    auto ticker = Chart()->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
    EXPECT_TRUE(ticker);
    return ticker ? ticker->ticks() : QMap<double, QString>();
  }

  // Fails when two labels of the row axis overlap or one reaches under the "B" box.
  void ExpectLabelsApart() {
    ChartView* chart = Chart();
    chart->replot();
    const QFontMetricsF metrics(chart->xAxis->tickLabelFont());
    const bool upright = std::abs(chart->xAxis->tickLabelRotation()) == 90;
    const QRect box =
        Find<QCheckBox>(QStringLiteral("Check1"))->geometry().translated(-chart->pos());
    double previousEnd = -1e9;
    const QMap<double, QString> ticks = AxisTicks();
    for (auto it = ticks.begin(); it != ticks.end(); ++it) {
      if (it.value().isEmpty()) continue;
      const double extent = upright ? metrics.height() : metrics.horizontalAdvance(it.value());
      const double centre = chart->xAxis->coordToPixel(it.key());
      EXPECT_GE(centre - extent / 2, previousEnd) << "label of row " << it.key();
      EXPECT_LT(centre + extent / 2, box.left()) << "label of row " << it.key();
      previousEnd = centre + extent / 2;
    }
  }
};

TEST_F(ChartTest, FrameCaptionCarriesTheUnitOnlyWhenThereIsOne) {
  const std::vector<std::pair<int, QString>> cases = {
      {1, "Primary Power Voltage (V)"},
      {6, "OBC Temperature (C)"},
      {10, "Operation Mode"},
      {13, "CRC Check result"},
  };
  for (const auto& [channel, caption] : cases) {
    Selector(channel)->click();
    EXPECT_EQ(Caption(), caption) << channel;
  }
}

TEST_F(ChartTest, ClickHighlightsItsValueBoxAloneAndPlotsItsChannel) {
  Run(TelemetryLog("BJ1SF", 5));
  Selector(6)->click();
  EXPECT_EQ(session_.SelectedChannel(), 6);
  EXPECT_EQ(BoxesColoured(kLightYellow), std::vector<int>{6});
  EXPECT_EQ(BoxesColoured(Qt::white).size(), static_cast<std::size_t>(ValueBoxCount() - 1));
  EXPECT_EQ(CheckedSelectors(), std::vector<int>{6});
  EXPECT_EQ(Chart()->RowCount(), 5);
  EXPECT_TRUE(Chart()->HoverText(1).endsWith(" C"));
}

TEST_F(ChartTest, EndOfEachLogSelectsAndPlotsChannelOne) {
  Run(TelemetryLog("BJ1SF", 5));
  Selector(6)->click();
  Run(TelemetryLog("BJ1SF", 3));
  EXPECT_EQ(session_.SelectedChannel(), 1);
  EXPECT_EQ(Caption(), "Primary Power Voltage (V)");
  EXPECT_EQ(BoxesColoured(kLightYellow), std::vector<int>{1});
  // The routine switches the others off and leaves channel 1's own selector as it was: off.
  EXPECT_EQ(CheckedSelectors(), std::vector<int>{});
  EXPECT_EQ(Chart()->RowCount(), 3);

  Selector(1)->click();
  Run(TelemetryLog("BJ1SF", 4));
  EXPECT_EQ(CheckedSelectors(), std::vector<int>{1});
  EXPECT_EQ(Chart()->RowCount(), 4);
}

TEST_F(ChartTest, CheckBoxBeforeAnySelectionPlotsChannelZeroWithoutHighlight) {
  Find<QCheckBox>(QStringLiteral("Check1"))->click();
  EXPECT_EQ(session_.SelectedChannel(), 0);
  EXPECT_EQ(session_.chart().channel, 0);
  EXPECT_EQ(Caption(), "");
  EXPECT_EQ(BoxesColoured(kLightYellow), std::vector<int>{});
  EXPECT_FALSE(Chart()->Bars());
  EXPECT_EQ(Chart()->RowCount(), 0);
}

TEST_F(ChartTest, CheckBoxRedrawsTheSameChannelInTheOtherStyle) {
  Run(TelemetryLog("BJ1SF", 6, 10));
  Selector(1)->click();
  ChartView* chart = Chart();
  ASSERT_TRUE(chart->Bars());
  EXPECT_TRUE(chart->BarSeries()->visible());
  EXPECT_LE(chart->BarSeries()->pen().widthF(), 1.0);  // a thin outline
  const int bars = chart->BarSeries()->dataCount();

  Find<QCheckBox>(QStringLiteral("Check1"))->click();
  EXPECT_FALSE(chart->Bars());
  EXPECT_FALSE(chart->BarSeries()->visible());
  EXPECT_TRUE(chart->LineSeries()->visible());
  EXPECT_GE(chart->LineSeries()->pen().widthF(), 3.0);  // clearly thick
  EXPECT_EQ(chart->LineSeries()->dataCount(), bars);
  for (int r = 1; r <= 6; ++r) {
    EXPECT_EQ(chart->LineSeries()->data()->at(r - 1)->value,
              ThroughText(session_.store().Record(r).values[1]));
  }
  EXPECT_EQ(Caption(), "Primary Power Voltage (V)");
  EXPECT_EQ(BoxesColoured(kLightYellow), std::vector<int>{1});
}

TEST_F(ChartTest, RowsCarryEachRecordsValueAndTimeOfDay) {
  Run(Join({TelemetryFrameWith({{20, 10}}),  // before any timestamp: no time text
            TimestampFrame("2016-03-01 12:00:05;1;2;3"), TelemetryFrameWith({{20, 20}}),
            TimestampFrame("2016-03-01 12:0;1;2;3"), TelemetryFrameWith({{20, 30}}),
            TimestampFrame("12:00:09;1;2;3"), TelemetryFrameWith({{20, 40}})}));
  ChartView* chart = Chart();
  ASSERT_EQ(chart->RowCount(), 4);
  EXPECT_EQ(chart->RowLabels(), QStringList({"", "12:00:05", "12:0", ""}));
  for (int r = 1; r <= 4; ++r) {
    const auto point = chart->BarSeries()->data()->at(r - 1);
    EXPECT_EQ(point->key, r);
    EXPECT_EQ(point->value, ThroughText(session_.store().Record(r).values[1])) << r;
  }
  EXPECT_NE(chart->BarSeries()->data()->at(3)->value, chart->BarSeries()->data()->at(0)->value);
  const QMap<double, QString> expected = {{1, ""}, {2, "12:00:05"}, {3, "12:0"}, {4, ""}};
  EXPECT_EQ(AxisTicks(), expected);
}

TEST_F(ChartTest, ZeroRowsGiveAnEmptyChart) {
  Run(TelemetryLog("BJ1SF", 5));
  Run(Join({TimestampFrame("2016-03-01 12:00:05;1;2;3")}), "b.kss");
  ChartView* chart = Chart();
  EXPECT_EQ(chart->RowCount(), 0);
  EXPECT_EQ(chart->BarSeries()->dataCount(), 0);
  EXPECT_EQ(chart->LineSeries()->dataCount(), 0);
  EXPECT_TRUE(AxisTicks().isEmpty());
  EXPECT_FALSE(chart->toPixmap().isNull());
  EXPECT_EQ(chart->RowAt(QPointF(chart->width() / 2.0, chart->height() / 2.0)), std::nullopt);
}

struct TickCase {
  int records;
  int tickEvery;
};

TEST_F(ChartTest, TicksEveryNthRowByTheRecordCount) {
  const std::vector<TickCase> cases = {{100, 1}, {101, 2}, {125, 2}, {175, 4}, {2000, 40}};
  for (const TickCase& c : cases) {
    Run(TelemetryLog("BJ1SF", c.records));
    SCOPED_TRACE(c.records);
    ASSERT_EQ(Chart()->RowCount(), c.records);
    const QList<double> rows = AxisTicks().keys();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.front(), 1);
    for (int i = 1; i < rows.size(); ++i)
      EXPECT_EQ(rows[i] - rows[i - 1], c.tickEvery);
    EXPECT_GT(rows.back() + c.tickEvery, c.records);
    ExpectLabelsApart();
  }
}

TEST_F(ChartTest, LabelsStayApartAtAnyCount) {
  for (int records : {3, 10, 30, 60, 296, 1000, 2000}) {
    Run(TelemetryLog("BJ1SF", records));
    SCOPED_TRACE(records);
    const CategoryTicks ticks = Chart()->Ticks();
    EXPECT_EQ(ticks.labelEvery % ticks.tickEvery, 0);
    const QMap<double, QString> axis = AxisTicks();
    int labelled = 0;
    for (auto it = axis.begin(); it != axis.end(); ++it) {
      const int row = static_cast<int>(it.key());
      if (!it.value().isEmpty()) {
        ++labelled;
        EXPECT_EQ((row - 1) % ticks.labelEvery, 0) << row;
        EXPECT_EQ(it.value(), Chart()->RowLabels()[row - 1]);
      }
    }
    // All of a few rows, less the one that may lie under the "B" box; else at least 20.
    EXPECT_GE(labelled, std::min(records - 1, 20));
    ExpectLabelsApart();
  }
}

TEST_F(ChartTest, SmallRunAfterALargeOneTicksEveryRowAgain) {
  Run(TelemetryLog("BJ1SF", 2000));
  ASSERT_EQ(Chart()->Ticks().tickEvery, 40);
  Run(TelemetryLog("BJ1SF", 50), "b.kss");
  EXPECT_EQ(Chart()->Ticks().tickEvery, 1);
  EXPECT_EQ(AxisTicks().size(), 50);
  int labelled = 0;
  for (const QString& label : AxisTicks())
    labelled += !label.isEmpty();
  EXPECT_GE(labelled, 20);  // every row, or every other one where they would touch
  ExpectLabelsApart();
}

TEST_F(ChartTest, CheckBoxSitsOverTheChartsLowerRightCornerAndTakesClicks) {
  auto* box = Find<QCheckBox>(QStringLiteral("Check1"));
  EXPECT_EQ(box->text(), "B");
  const QRect chart = Chart()->geometry();
  EXPECT_TRUE(chart.contains(box->geometry().center()));
  EXPECT_GT(box->geometry().center().x(), chart.center().x());
  EXPECT_GT(box->geometry().center().y(), chart.center().y());
  EXPECT_EQ(box->parentWidget()->childAt(box->geometry().center()), box);
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  EXPECT_FALSE(session_.chart().bars);
}

TEST_F(ChartTest, HoveringABarOrAPointTellsRecordTimeAndValue) {
  Run(TelemetryLog("BJ1SF", 4, 30));
  ChartView* chart = Chart();
  chart->replot();
  const double value = chart->BarSeries()->data()->at(1)->value;
  const double x = chart->xAxis->coordToPixel(2);
  EXPECT_EQ(chart->RowAt(QPointF(x, chart->yAxis->coordToPixel(value / 2))), 2);
  EXPECT_EQ(chart->RowAt(QPointF(x, chart->yAxis->coordToPixel(value) - 15)), std::nullopt);
  // The value reads as the grid shows it for that record.
  Find<QScrollBar>(QStringLiteral("HScroll1"))->setValue(2);
  EXPECT_EQ(chart->HoverText(2), "Record 2, 12:00:01\n" + ValueBox(1)->text() + " V");

  Find<QCheckBox>(QStringLiteral("Check1"))->click();
  chart->replot();
  EXPECT_EQ(chart->RowAt(QPointF(x + 2, chart->yAxis->coordToPixel(value) + 2)), 2);
  EXPECT_EQ(chart->RowAt(QPointF(x, chart->yAxis->coordToPixel(value) + 40)), std::nullopt);

  // A channel shown in words: the number plotted and its word; no unit.
  Selector(15)->click();
  EXPECT_EQ(chart->HoverText(2), "Record 2, 12:00:01\n0 (" + ValueBox(15)->text() + ")");
  EXPECT_EQ(ValueBox(15)->text(), "ON");
}

TEST_F(ChartTest, WheelZoomsAlongTheRecordsAndDoubleClickShowsThemAllAgain) {
  Run(TelemetryLog("BJ1SF", 200));
  ChartView* chart = Chart();
  const QPointF centre = chart->axisRect()->rect().center();
  for (int i = 0; i < 10; ++i) {
    QWheelEvent wheel(centre, chart->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
  }
  EXPECT_LT(chart->xAxis->range().size(), 100);
  EXPECT_DOUBLE_EQ(chart->yAxis->range().lower, 0);  // only the record axis zooms
  // Zoomed in, the ticks may come closer than every 4th row; their labels still stay apart.
  EXPECT_LE(chart->Ticks().tickEvery, 4);
  ExpectLabelsApart();

  // Panning stops at the run's ends.
  chart->xAxis->setRange(-50, 10);
  EXPECT_DOUBLE_EQ(chart->xAxis->range().lower, 0.5);

  QTest::mouseDClick(chart, Qt::LeftButton, {}, centre.toPoint());
  EXPECT_DOUBLE_EQ(chart->xAxis->range().lower, 0.5);
  EXPECT_DOUBLE_EQ(chart->xAxis->range().upper, 200.5);

  chart->xAxis->setRange(20, 40);
  Selector(2)->click();  // a new plot shows all records
  EXPECT_DOUBLE_EQ(chart->xAxis->range().size(), 200);
}

TEST_F(ChartTest, SavingTheChartWritesAPictureAndTellsTheStatusLine) {
  Run(TelemetryLog("BJ1SF", 20));
  const QString png = QString::fromStdString(dir_ / "chart.png");
  EXPECT_TRUE(Chart()->SaveChart(png));
  EXPECT_EQ(Status(), png + " saved");
  const QImage picture(png);
  EXPECT_EQ(picture.size(), Chart()->size() * 2);

  const QString pdf = QString::fromStdString(dir_ / "chart.pdf");
  EXPECT_TRUE(Chart()->SaveChart(pdf));
  EXPECT_TRUE(testing::ReadText(pdf.toStdString()).starts_with("%PDF"));
}

TEST_F(ChartTest, ChartThatCannotBeSavedIsReportedInTheStatusLine) {
  const QString path = QString::fromStdString(dir_ / "missing/chart.png");
  EXPECT_FALSE(Chart()->SaveChart(path));
  EXPECT_TRUE(Status().startsWith(path + " could not be written: ")) << Status().toStdString();
}

struct PlanCase {
  int every;
  double pixelsPerRow;
  bool zoomed;
  CategoryTicks expected;
};

// Labels 56 pixels across and 16 upright, gaps included.
TEST(CategoryTicksTest, LabelsAreThinnedOrTurnedUntilTheyStayApart) {
  const std::vector<PlanCase> cases = {
      {1, 100, false, {1, 1, false}},      // a few rows: all labels across
      {1, 30, false, {1, 1, true}},        // too close across, upright they fit
      {1, 10, false, {1, 2, true}},        // upright every other row
      {2, 6.7, false, {2, 4, true}},       // 101 rows
      {40, 0.34, false, {40, 80, true}},   // 2000 rows: ticks every 40th, labels every 80th
      {40, 2, true, {8, 8, true}},         // zoomed in: steps that divide 40
      {40, 60, true, {1, 1, false}},       // zoomed far in: every row across
      {1, 0, false, {1, 1 << 20, false}},  // no room at all: no label but the first
  };
  for (const PlanCase& c : cases) {
    EXPECT_EQ(PlanCategoryTicks(c.every, c.pixelsPerRow, 56, 16, c.zoomed), c.expected)
        << c.every << " rows apart at " << c.pixelsPerRow << " pixels a row";
  }
}

class InfoWindowTest : public ChartTest {
 protected:
  std::vector<QWidget*> OpenInfoWindows() {
    std::vector<QWidget*> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "Info" && w->isVisible()) open.push_back(w);
    }
    return open;
  }
  void ChooseInfo() { Find<QAction>(QStringLiteral("MnuInfo"))->trigger(); }
};

TEST_F(InfoWindowTest, ChoosingInfoTwiceLeavesOneWindowWithItsTexts) {
  ChooseInfo();
  ChooseInfo();
  const std::vector<QWidget*> open = OpenInfoWindows();
  ASSERT_EQ(open.size(), 1u);
  QWidget* info = open.front();
  EXPECT_EQ(info->windowTitle(), "Info");
  EXPECT_FALSE(info->isModal());
  EXPECT_EQ(info->minimumSize(), info->maximumSize());
  EXPECT_EQ(info->size(), QSize(599, 350));
  EXPECT_FALSE(info->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(info->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(info->palette().color(QPalette::Window), QColor(Qt::white));
  const auto text = [info](const char* name) {
    auto* label = info->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<none>");
  };
  EXPECT_EQ(text("Label1"), "Orvanel");
  EXPECT_EQ(text("Label8"), "Tamsik");
  EXPECT_EQ(text("Label2"),
            QStringLiteral("Version %1    (%2)")
                .arg(QString::fromLatin1(kVersion), QString::fromLatin1(kReleaseDate)));
  EXPECT_EQ(text("Label9"), "XW-2E, XW-2F");
  EXPECT_TRUE(text("Label11").contains("WITHOUT WARRANTY"));
  EXPECT_EQ(text("Label11"), text("Label11").toUpper());

  auto* image = info->findChild<QLabel*>(QStringLiteral("Image1"));
  ASSERT_NE(image, nullptr);
  const QPixmap photo = image->pixmap();
  EXPECT_EQ(photo.deviceIndependentSize().toSize(), QSize(300, 263));
  EXPECT_TRUE(photo.toImage().isGrayscale());

  // The main window goes on working beside it.
  Selector(6)->click();
  EXPECT_EQ(Caption(), "OBC Temperature (C)");
}

TEST_F(InfoWindowTest, ClosedInfoWindowIsMadeAnewNextTime) {
  ChooseInfo();
  QPointer<QWidget> first = OpenInfoWindows().front();
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  ChooseInfo();
  EXPECT_EQ(OpenInfoWindows().size(), 1u);
}

}  // namespace
}  // namespace orvanel
