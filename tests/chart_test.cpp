// The history chart and the Info window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>

#include "app/session.h"
#include "platform/version.h"
#include "telemetry/number_text.h"
#include "test_files.h"
#include "ui/chart_view.h"
#include "ui/form_layout.h"
#include "ui/main_window.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ElementName;
using testing::ObjectName;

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
  explicit ChartTest(char mark = '.') : WindowFixture(mark) {}

  ChartView* Chart() { return Find<ChartView>(QStringLiteral("MSChart1")); }
  QRadioButton* Selector(int c) {
    return Find<QRadioButton>(ElementName(layout::kSelectorArrayName, c));
  }
  QLineEdit* ValueBox(int c) {
    return window_->findChild<QLineEdit*>(ElementName(layout::kValueArrayName, c));
  }
  QString Caption() { return Find<QGroupBox>(ObjectName(layout::kChartFrame))->title(); }
  QString Status() { return Find<QLineEdit>(ObjectName(layout::kStatusText))->toolTip(); }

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
      auto* selector =
          window_->findChild<QRadioButton*>(ElementName(layout::kSelectorArrayName, c));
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
        Find<QCheckBox>(ObjectName(layout::kBarsCheck))->geometry().translated(-chart->pos());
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
  Find<QCheckBox>(ObjectName(layout::kBarsCheck))->click();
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

  Find<QCheckBox>(ObjectName(layout::kBarsCheck))->click();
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
  auto* box = Find<QCheckBox>(ObjectName(layout::kBarsCheck));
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
  Find<QScrollBar>(ObjectName(layout::kRecordScroll))->setValue(2);
  EXPECT_EQ(chart->HoverText(2), "Record 2, 12:00:01\n" + ValueBox(1)->text() + " V");

  Find<QCheckBox>(ObjectName(layout::kBarsCheck))->click();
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

// The legend's entries (it lays them out two a row, so some cells may be empty).
int LegendEntries(const ChartView& chart) {
  int entries = 0;
  for (int i = 0; i < chart.legend->itemCount(); ++i)
    if (chart.legend->item(i) != nullptr) ++entries;
  return entries;
}

TEST_F(ChartTest, StackedPlotsKeepTheirValueLabelsApart) {
  // Four units make four short plots; a value axis with the usual five ticks would print its
  // numbers over each other.
  Run(TelemetryLog("BJ1SF", 30));
  Selector(1)->click();
  for (int channel : {2, 6, 10})
    QTest::mouseClick(Selector(channel), Qt::LeftButton, Qt::ControlModifier);
  ChartView* chart = Chart();
  ASSERT_EQ(chart->axisRectCount(), 4);
  chart->replot();
  QApplication::processEvents();  // the replot that follows the fitted ticks
  chart->replot();
  const double labelHeight = QFontMetricsF(chart->yAxis->tickLabelFont()).height();
  for (int unit = 0; unit < 4; ++unit) {
    QCPAxis* axis = chart->ValueAxis(unit);
    const QVector<double> ticks = axis->tickVector();
    EXPECT_GE(ticks.size(), 1) << "unit " << unit;
    for (qsizetype k = 1; k < ticks.size(); ++k) {
      EXPECT_GE(std::abs(axis->coordToPixel(ticks[k]) - axis->coordToPixel(ticks[k - 1])),
                labelHeight)
          << "unit " << unit << ", ticks " << ticks[k - 1] << " and " << ticks[k];
    }
  }
  // One plot keeps its five ticks.
  Selector(1)->click();
  chart->replot();
  QApplication::processEvents();
  chart->replot();
  EXPECT_GE(chart->yAxis->tickVector().size(), 4);
}

TEST_F(ChartTest, CtrlClickAddsChannelsAsLinesWithALegendAndAnAxisPerUnit) {
  Run(TelemetryLog("BJ1SF", 30));
  Selector(1)->click();
  QTest::mouseClick(Selector(2), Qt::LeftButton, Qt::ControlModifier);
  QTest::mouseClick(Selector(3), Qt::LeftButton, Qt::ControlModifier);
  ChartView* chart = Chart();
  EXPECT_EQ(session_.chart().channels, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Caption(),
            "Primary Power Voltage (V), Primary Power Current (mA), DC/DC Converter Volts (V)");
  EXPECT_EQ(CheckedSelectors(), std::vector<int>{1});  // the selectors stay as they were
  EXPECT_EQ(BoxesColoured(kLightYellow), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(chart->Bars());
  EXPECT_TRUE(chart->legend->visible());
  EXPECT_EQ(LegendEntries(*chart), 3);
  // Volts left, milliamperes right, each axis named by its unit.
  EXPECT_EQ(chart->SeriesPlottable(0)->valueAxis(), chart->yAxis);
  EXPECT_EQ(chart->SeriesPlottable(2)->valueAxis(), chart->yAxis);
  EXPECT_EQ(chart->SeriesPlottable(1)->valueAxis(), chart->yAxis2);
  EXPECT_TRUE(chart->yAxis2->visible());
  EXPECT_EQ(chart->yAxis2->label(), "mA");
  // A third unit: one plot per unit, stacked over the same record axis.
  QTest::mouseClick(Selector(6), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(chart->axisRectCount(), 3);
  EXPECT_FALSE(chart->yAxis2->visible());
  QCPAxis* celsius = chart->ValueAxis(2);
  EXPECT_NE(celsius->axisRect(), chart->axisRect());
  chart->xAxis->setRange(5, 15);
  EXPECT_EQ(celsius->axisRect()->axis(QCPAxis::atBottom)->range(), chart->xAxis->range());
  EXPECT_FALSE(chart->toPixmap().isNull());
  // Ctrl+click on a channel of the chart takes it off; a plain click shows one channel again.
  QTest::mouseClick(Selector(2), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(session_.chart().channels, (std::vector<int>{1, 3, 6}));
  Selector(4)->click();
  EXPECT_EQ(session_.chart().channels, std::vector<int>{4});
  EXPECT_EQ(chart->axisRectCount(), 1);
  EXPECT_FALSE(chart->legend->visible());
  EXPECT_TRUE(chart->Bars());
}

TEST_F(ChartTest, TimeAxisShowsUtcTimesAndBreaksTheLineBetweenPasses) {
  Run(Join({TelemetryFrameWith({{20, 5}}),  // no time yet
            TelemetryLog("BJ1SF", 3, 10), TimestampFrame("2016-03-01 14:00:00;1;2;3"),
            TelemetryFrameWith({{20, 40}}), TimestampFrame("2016-03-01 14:00:10;1;2;3"),
            TelemetryFrameWith({{20, 50}})}));
  Find<QCheckBox>(ObjectName(layout::kBarsCheck))->click();  // a line
  auto* time = Find<QCheckBox>(QStringLiteral("TimeAxisCheck"));
  EXPECT_EQ(time->text(), "T");
  time->click();
  ChartView* chart = Chart();
  ASSERT_TRUE(chart->TimeAxis());
  EXPECT_TRUE(chart->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>());
  EXPECT_EQ(chart->xAxis->label(), "UTC");
  // Record 1 has no date: left out. Five points and one break between the passes.
  QCPGraph* line = chart->LineSeries();
  ASSERT_EQ(line->dataCount(), 6);
  EXPECT_TRUE(std::isnan(line->data()->at(3)->value));
  EXPECT_EQ(line->data()->at(0)->key, 1456833600);
  EXPECT_EQ(line->data()->at(4)->key, 1456840800);
  EXPECT_EQ(chart->HoverText(5), "Record 5, 2016-03-01 14:00:00 UTC\n3.11 V");
  EXPECT_EQ(chart->HoverText(1), "");
  EXPECT_LE(chart->xAxis->range().lower, 1456833600);
  EXPECT_GE(chart->xAxis->range().upper, 1456840810);
  EXPECT_TRUE(
      chart->ValuesInView().startsWith("Time (UTC)\tPrimary Power Voltage (V)\n"
                                       "2016-03-01 12:00:00\t"));
  // Back to the record axis.
  time->click();
  EXPECT_FALSE(chart->TimeAxis());
  EXPECT_EQ(chart->LineSeries()->dataCount(), 6);
  EXPECT_EQ(chart->RowCount(), 6);
}

TEST_F(ChartTest, BothSatellitesAreSeparateSeriesAndTheFilterHidesOne) {
  Run(Join({TelemetryLog("BJ1SF", 4), TelemetryLog("BJ1SG", 3, 100)}));
  ChartView* chart = Chart();
  ASSERT_TRUE(chart->Plan().bothSatellites);
  ASSERT_EQ(chart->Plan().series.size(), 2u);
  EXPECT_EQ(chart->BarSeries()->dataCount(), 4);
  auto* second = qobject_cast<QCPBars*>(chart->SeriesPlottable(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->dataCount(), 3);
  EXPECT_EQ(second->data()->at(0)->key, 5);
  EXPECT_EQ(LegendEntries(*chart), 2);
  EXPECT_EQ(second->name(), "XW-2F Primary Power Voltage (V)");
  EXPECT_EQ(chart->HoverText(5).section('\n', 1), "XW-2F Primary Power Voltage (V): 7.76 V");

  emit chart->satellitesRequested(SatelliteFilter::Xw2F);
  ASSERT_EQ(chart->Plan().series.size(), 1u);
  EXPECT_EQ(chart->BarSeries()->dataCount(), 3);
  EXPECT_EQ(chart->BarSeries()->data()->at(0)->key, 5);
  EXPECT_EQ(Find<QScrollBar>(ObjectName(layout::kRecordScroll))->maximum(), 7);  // not filtered
  Find<QScrollBar>(ObjectName(layout::kRecordScroll))->setValue(2);
  EXPECT_EQ(session_.screen().timeText, "2016-03-01 12:00:01");
}

// No point or bar top of any series may lie under the legend: bars of both satellites, lines of
// two units, stacked plots of three.
TEST_F(ChartTest, LegendHidesNoPoint) {
  Run(Join({TelemetryLog("BJ1SF", 40, 200), TelemetryLog("BJ1SG", 40, 200)}));
  ChartView* chart = Chart();
  const auto expectNoPointUnderTheLegend = [&](const char* what) {
    chart->replot();
    ASSERT_TRUE(chart->legend->visible()) << what;
    const QRectF legendRect = chart->legend->outerRect();
    for (std::size_t i = 0; i < chart->Plan().series.size(); ++i) {
      QCPAbstractPlottable* plottable = chart->SeriesPlottable(static_cast<int>(i));
      const ChartSeries& s = chart->Plan().series[i];
      for (std::size_t k = 0; k < s.keys().size(); ++k) {
        if (std::isnan(s.values[k])) continue;
        const QPointF point(plottable->keyAxis()->coordToPixel(s.keys()[k]),
                            plottable->valueAxis()->coordToPixel(s.values[k]));
        EXPECT_FALSE(legendRect.contains(point))
            << what << ": series " << i << ", point " << k << " at " << point.x() << ","
            << point.y() << " under the legend's " << legendRect.top() << ".."
            << legendRect.bottom();
      }
    }
  };
  expectNoPointUnderTheLegend("bars of both satellites");
  QTest::mouseClick(Selector(2), Qt::LeftButton, Qt::ControlModifier);
  expectNoPointUnderTheLegend("lines of two units");
  QTest::mouseClick(Selector(6), Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(chart->Plan().units.size(), 3u);
  expectNoPointUnderTheLegend("stacked plots of three units");
  // One satellite of the two: its one series keeps the legend, which names the satellite, and
  // still hides no point.
  Selector(1)->click();
  emit chart->satellitesRequested(SatelliteFilter::Xw2E);
  ASSERT_EQ(chart->Plan().series.size(), 1u);
  expectNoPointUnderTheLegend("one satellite of two");
  EXPECT_EQ(LegendEntries(*chart), 1);
}

// A run of one satellite has one series and no legend: the plot takes the whole height.
TEST_F(ChartTest, OneSeriesOfARunOfOneSatelliteHasNoLegend) {
  Run(TelemetryLog("BJ1SF", 40, 200));
  ChartView* chart = Chart();
  chart->replot();
  ASSERT_EQ(chart->Plan().series.size(), 1u);
  EXPECT_FALSE(chart->legend->visible());
  const int alone = chart->axisRect()->rect().height();
  QTest::mouseClick(Selector(2), Qt::LeftButton, Qt::ControlModifier);
  chart->replot();
  ASSERT_TRUE(chart->legend->visible());
  EXPECT_LT(chart->axisRect()->rect().height(), alone);
}

TEST_F(ChartTest, WidgetHoldsOnlyWhatItDrawsOfTheRangeInView) {
  // A run of a million records must not be copied into the widget: it holds the points of the
  // view, thinned to a few a pixel column, and takes the others when the view moves.
  session_.SetMaxRecords(12000);
  Run(TelemetryLog("BJ1SF", 12000));
  ChartView* chart = Chart();
  Find<QCheckBox>(ObjectName(layout::kBarsCheck))->click();  // a line
  ASSERT_FALSE(chart->Bars());
  const int thinned = chart->LineSeries()->dataCount();
  EXPECT_GT(thinned, 0);
  EXPECT_LT(thinned, 6000);
  chart->xAxis->setRange(100, 150);
  // Rows 100..150 and the one on either side, each with its own value.
  ASSERT_EQ(chart->LineSeries()->dataCount(), 53);
  for (int r = 99; r <= 151; ++r) {
    const auto point = chart->LineSeries()->data()->at(r - 99);
    EXPECT_EQ(point->key, r);
    EXPECT_EQ(point->value, ThroughText(session_.store().Record(r).values[1])) << r;
  }

  Find<QCheckBox>(ObjectName(layout::kBarsCheck))->click();  // bars again, over the whole run
  ASSERT_TRUE(chart->EnvelopeShown());
  EXPECT_EQ(chart->BarSeries()->dataCount(), 0);
  chart->xAxis->setRange(11900, 12000.5);
  EXPECT_FALSE(chart->EnvelopeShown());
  EXPECT_EQ(chart->BarSeries()->dataCount(), 102);  // rows 11899..12000
  EXPECT_EQ(chart->BarSeries()->data()->at(101)->key, 12000);
}

// Four channels of random values, over records and over time: at every zoom and place the line
// drawn holds the lowest and highest value of each series in view, and the pointer on a record's
// point names that record, however many records share its pixel column.
TEST_F(ChartTest, AtAnyZoomTheLineKeepsEveryExtremeAndHoverNamesTheExactRecord) {
  constexpr int kRecords = 20000;
  session_.SetMaxRecords(kRecords);
  std::mt19937 random(7);
  std::vector<std::uint8_t> log;
  for (int i = 0; i < kRecords; ++i) {
    // Four seconds apart, with a silence of ten minutes half-way, where the time axis breaks.
    const int second = 4 * i + (i >= kRecords / 2 ? 600 : 0);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2016-03-01 %02d:%02d:%02d;1;2;3", second / 3600,
                  second / 60 % 60, second % 60);
    // Channels 1..4 read positions 20..23.
    const auto byte = [&] { return static_cast<std::uint8_t>(random() % 256); };
    for (const auto& frame :
         {TimestampFrame(stamp),
          TelemetryFrameWith({{20, byte()}, {21, byte()}, {22, byte()}, {23, byte()}})})
      log.insert(log.end(), frame.begin(), frame.end());
  }
  Run(log);
  ASSERT_EQ(session_.store().RecordCount(), kRecords);
  Selector(1)->click();
  for (int channel : {2, 3, 4})
    QTest::mouseClick(Selector(channel), Qt::LeftButton, Qt::ControlModifier);
  ChartView* chart = Chart();
  for (const bool time : {false, true}) {
    session_.SetTimeAxis(time);
    chart->Show(session_.chart());
    ASSERT_EQ(chart->Plan().series.size(), 4u);
    // Views over the records (the time axis shows them with some air around), whose edges lie
    // between records.
    const std::vector<double>& keys = chart->Plan().series.front().keys();
    const QCPRange run(keys.front() - 0.5, keys.back() + 0.5);
    for (const double share : {1.0, 0.1, 0.01, 0.001}) {
      for (const double along : {0.0, 0.37, 1.0}) {
        const double lower = run.lower + (run.size() * (1 - share)) * along;
        chart->xAxis->setRange(lower, lower + run.size() * share);
        chart->replot();
        const QCPRange view = chart->xAxis->range();
        SCOPED_TRACE(std::string(time ? "time" : "records") + " " + std::to_string(view.lower) +
                     ".." + std::to_string(view.upper));
        for (int i = 0; i < 4; ++i) {
          const ChartSeries& series = chart->Plan().series[static_cast<std::size_t>(i)];
          std::optional<std::size_t> low, high;
          for (std::size_t k = 0; k < series.keys().size(); ++k) {
            const double v = series.values[k];
            if (series.keys()[k] < view.lower || series.keys()[k] > view.upper || std::isnan(v))
              continue;
            if (!low || v < series.values[*low]) low = k;
            if (!high || v > series.values[*high]) high = k;
          }
          ASSERT_TRUE(low && high);
          double drawnLow = INFINITY, drawnHigh = -INFINITY;
          auto* graph = qobject_cast<QCPGraph*>(chart->SeriesPlottable(i));
          ASSERT_NE(graph, nullptr);
          for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
            if (it->key < view.lower || it->key > view.upper || std::isnan(it->value)) continue;
            drawnLow = std::min(drawnLow, it->value);
            drawnHigh = std::max(drawnHigh, it->value);
          }
          EXPECT_EQ(drawnLow, series.values[*low]) << "series " << i;
          EXPECT_EQ(drawnHigh, series.values[*high]) << "series " << i;
          // The pointer right on the highest point of the series, and on its lowest.
          for (const std::size_t k : {*high, *low}) {
            const int record = series.records()[k];
            const QPointF at(graph->keyAxis()->coordToPixel(series.keys()[k]),
                             graph->valueAxis()->coordToPixel(series.values[k]));
            EXPECT_EQ(chart->RowAt(at), record) << "series " << i;
            EXPECT_TRUE(
                chart->HoverText(record).startsWith(QStringLiteral("Record %1, ").arg(record)))
                << chart->HoverText(record).toStdString();
          }
        }
      }
    }
  }
}

TEST_F(ChartTest, BarsDenserThanThePixelsBecomeAnEnvelopeUntilZoomedIn) {
  Run(TelemetryLog("BJ1SF", 2000));
  ChartView* chart = Chart();
  EXPECT_TRUE(chart->EnvelopeShown());
  EXPECT_FALSE(chart->BarSeries()->visible());
  chart->xAxis->setRange(100, 150);
  EXPECT_FALSE(chart->EnvelopeShown());
  EXPECT_TRUE(chart->BarSeries()->visible());
  // Hovering still finds the bar under the pointer.
  chart->replot();
  // The widget holds the bars in view; bar 120 among them.
  const auto bar = chart->BarSeries()->data()->findBegin(120, false);
  ASSERT_EQ(bar->key, 120);
  const double value = bar->value;
  EXPECT_EQ(
      chart->RowAt(QPointF(chart->xAxis->coordToPixel(120), chart->yAxis->coordToPixel(value / 2))),
      120);
}

TEST_F(ChartTest, ChartFollowsADarkPaletteAndKeepsTheGridsLook) {
  Run(TelemetryLog("BJ1SF", 20));
  ChartView* chart = Chart();
  EXPECT_EQ(chart->axisRect()->axis(QCPAxis::atLeft)->tickLabelColor(), QColor(60, 60, 60));
  QPalette dark = chart->palette();
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  chart->setPalette(dark);
  EXPECT_LT(chart->yAxis->tickLabelColor().lightness(), 230);
  EXPECT_GT(chart->yAxis->tickLabelColor().lightness(), 150);
  EXPECT_LT(chart->yAxis->grid()->pen().color().lightness(), 80);
  EXPECT_GT(chart->BarSeries()->pen().color().lightness(), 100);
  const QImage picture = chart->toPixmap().toImage();
  EXPECT_LT(QColor(picture.pixel(picture.width() / 2, 3)).lightness(), 60);
  EXPECT_EQ(ValueBox(1)->palette().color(QPalette::Base), kLightYellow);
}

TEST_F(ChartTest, SavedChartReplacesTheFileWholeAndSvgIsADrawing) {
  Run(TelemetryLog("BJ1SF", 20));
  const std::string target = dir_ / "chart.svg";
  WriteBytes(target, {'p', 'r', 'e', 'v'});
  // A second name for the old file: writing in place would change it too.
  std::filesystem::create_hard_link(target, dir_ / "old.svg");
  EXPECT_TRUE(Chart()->SaveChart(QString::fromStdString(target)));
  const std::string svg = testing::ReadText(target);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_EQ(testing::ReadText(dir_ / "old.svg"), "prev");

  // A folder in the way: the reason is told and the folder stays.
  std::filesystem::create_directory(dir_ / "taken.png");
  EXPECT_FALSE(Chart()->SaveChart(QString::fromStdString(dir_ / "taken.png")));
  EXPECT_TRUE(Status().contains("could not be written")) << Status().toStdString();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken.png"));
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

// Qt's default locale for the life of a test, set before the window is made.
class QtDefaultLocale {
 protected:
  explicit QtDefaultLocale(const char* name) { QLocale::setDefault(QLocale(QLatin1String(name))); }
  ~QtDefaultLocale() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

// The value axes write numbers with the decimal mark the program decided (the session's), whatever
// mark or digits Qt's own locale has.
struct TickMarkCase {
  const char* name;
  const char* qtLocale;
  char programMark;
};

class ChartTickMarkTest : public ::testing::WithParamInterface<TickMarkCase>,
                          private QtDefaultLocale,
                          public ChartTest {
 protected:
  ChartTickMarkTest() : QtDefaultLocale(GetParam().qtLocale), ChartTest(GetParam().programMark) {}
};

TEST_P(ChartTickMarkTest, ValueAxisNumbersUseTheProgramsDecimalMark) {
  const char mark = GetParam().programMark;
  Run(TelemetryLog("BJ1SF", 5, 50));  // 3.88 V and up
  Selector(1)->click();
  // Milliamperes and degrees as well: a second axis on the right, then a plot of its own each.
  QTest::mouseClick(Selector(2), Qt::LeftButton, Qt::ControlModifier);
  QTest::mouseClick(Selector(6), Qt::LeftButton, Qt::ControlModifier);
  ChartView* chart = Chart();
  chart->replot();
  int withMark = 0;
  for (int unit = 0; unit < 3; ++unit) {
    for (const QString& label : chart->ValueAxis(unit)->tickVectorLabels()) {
      for (const QChar c : label) {
        EXPECT_TRUE((c >= u'0' && c <= u'9') || c == u'-' || c == QLatin1Char(mark))
            << "unit " << unit << ": " << label.toStdString();
      }
      withMark += label.contains(QLatin1Char(mark));
    }
  }
  EXPECT_GT(withMark, 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, ChartTickMarkTest,
                         ::testing::Values(TickMarkCase{"CommaInQtPointInTheProgram", "de_DE", '.'},
                                           TickMarkCase{"PointInQtCommaInTheProgram", "C", ','},
                                           TickMarkCase{"CommaInBoth", "de_DE", ','},
                                           // Qt's mark is U+066B and its digits are Eastern Arabic;
                                           // the program's mark for such a locale is ".".
                                           TickMarkCase{"ArabicMarkInQt", "ps_AF", '.'}),
                         [](const auto& row) { return std::string(row.param.name); });

class InfoWindowTest : public ChartTest {
 protected:
  std::vector<QWidget*> OpenInfoWindows() {
    std::vector<QWidget*> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "Info" && w->isVisible()) open.push_back(w);
    }
    return open;
  }
  void ChooseInfo() { Find<QAction>(ObjectName(layout::menu::kInfo))->trigger(); }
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
  const auto text = [info](const layout::Control& control) {
    auto* label = info->findChild<QLabel*>(ObjectName(control));
    return label ? label->text() : QStringLiteral("<none>");
  };
  EXPECT_EQ(text(layout::info::kTitle), "Orvanel");
  EXPECT_EQ(text(layout::info::kAuthor), "Tamsik");
  EXPECT_EQ(text(layout::info::kVersionLine),
            QStringLiteral("Version %1    (%2)")
                .arg(QString::fromLatin1(kVersion), QString::fromLatin1(kReleaseDate)));
  EXPECT_EQ(text(layout::info::kSatellites), "XW-2E, XW-2F");
  // The program is free software (it links QCustomPlot, GPL 3), and says so where it names its
  // rights.
  EXPECT_EQ(text(layout::info::kRights), "Free software under the GNU GPL version 3 or later.");
  EXPECT_TRUE(text(layout::info::kDisclaimer).contains("WITHOUT WARRANTY"));
  EXPECT_EQ(text(layout::info::kDisclaimer), text(layout::info::kDisclaimer).toUpper());

  auto* image = info->findChild<QLabel*>(QStringLiteral("Image1"));
  ASSERT_NE(image, nullptr);
  const QPixmap photo = image->pixmap();
  EXPECT_EQ(photo.deviceIndependentSize().toSize(), QSize(300, 263));
  EXPECT_TRUE(photo.toImage().isGrayscale());

  // The main window goes on working beside it.
  Selector(6)->click();
  EXPECT_EQ(Caption(), "OBC Temperature (C)");
}

TEST_F(InfoWindowTest, EscClosesTheInfoWindow) {
  ChooseInfo();
  QPointer<QWidget> info = OpenInfoWindows().front();
  info->activateWindow();
  QTest::keyClick(info, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(info.isNull());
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
