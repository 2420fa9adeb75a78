// The window as a newcomer meets it: a small screen, long status texts, the keys T and B, a dark
// chart, the satellite filter, going to a record, and the hint of an empty window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <set>

#include "ui/chart_view.h"
#include "ui/form_layout.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ObjectName;

using testing::TelemetryLog;
using testing::WriteBytes;

// Turns a layout control's Latin-1 name into the object name that Find looks up.
QString Name(const layout::Control& control) {
  return QString::fromLatin1(control.name);
}

// Converts the layout's client size from twips to pixels with integer division; for example 9000
// twips at 15 twips per pixel would give 600 pixels.
QSize DesignedClient() {
  return QSize(layout::kClient.width / layout::kTwipsPerPixel,
               layout::kClient.height / layout::kTwipsPerPixel);
}

class FirstUseTest : public testing::WindowFixture {
 protected:
  QString Position() { return Find<QLineEdit>(Name(layout::kPositionText))->text(); }
  ChartView* Chart() { return Find<ChartView>(Name(layout::kChart)); }
  QCheckBox* BarsBox() { return Find<QCheckBox>(Name(layout::kBarsCheck)); }
};

TEST_F(FirstUseTest, SmallScreenKeepsEveryControlWithinReach) {
  const QRect area = window_->screen()->availableGeometry();
  // Runs only when the available height is below the designed height plus 80 pixels; with a
  // designed height of 600, only a screen under 680 pixels high.
  if (area.height() >= DesignedClient().height() + 80) GTEST_SKIP() << "the screen is large";
  // The window lies on the screen, and every control can be scrolled into view.
  EXPECT_LE(window_->frameGeometry().height(), area.height());
  EXPECT_LE(window_->frameGeometry().width(), area.width());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QTest::qWait(50);  // the scroll area's ranges follow its layout
  auto* scroll = Find<QScrollArea>(QStringLiteral("clientScroll"));
  for (const layout::Control* control :
       {&layout::kStatusText, &layout::kRecordScroll, &layout::kSatelliteText, &layout::kChart}) {
    QWidget* widget = Find<QWidget>(Name(*control));
    // (ensureWidgetVisible would aim at a line edit's cursor only.)
    const QRect inClient(widget->mapTo(scroll->widget(), QPoint(0, 0)), widget->size());
    scroll->ensureVisible(inClient.center().x(), inClient.center().y(), widget->width() / 2 + 1,
                          widget->height() / 2 + 1);
    // After scrolling, the widget's rectangle in viewport coordinates must lie wholly inside the
    // viewport; on failure the message gives the scroll bars' visibility, ranges and the window
    // size.
    const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    const QRect viewport = scroll->viewport()->rect();
    EXPECT_TRUE(viewport.contains(shown))
        << control->name << ": " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
        << shown.height() << " in " << viewport.width() << "x" << viewport.height() << " bars "
        << scroll->horizontalScrollBar()->isVisible() << "/"
        << scroll->horizontalScrollBar()->maximum() << " "
        << scroll->verticalScrollBar()->isVisible() << "/" << scroll->verticalScrollBar()->maximum()
        << "/" << scroll->verticalScrollBar()->value() << " window " << window_->width() << "x"
        << window_->height();
  }
  // The snapshot still draws the whole designed surface.
  EXPECT_EQ(window_->SnapshotSize(), DesignedClient());
}

TEST_F(FirstUseTest, EveryLongStatusKeepsItsEndAndItsNumbers) {
  auto* status = Find<QLineEdit>(Name(layout::kStatusText));
  // A folder of more than 120 characters makes sure the status cannot fit the line and must be
  // shortened.
  const std::string folder = "/home/" + std::string(120, 'h') + "/share/orvanel";
  const struct {
    std::string text;
    const char* start;
    const char* end;
  } cases[] = {
      {"Connected to localhost:8123: 23 records; log " + folder + "/live-20260301-1200.kss",
       "Connected to localhost:8123: 23 records; log /", "/live-20260301-1200.kss"},
      {"Connection to localhost:8123 lost: " + std::string(90, 'x') + "; next retry in 10 s",
       "Connection to", "next retry in 10 s"},
  };
  for (const auto& c : cases) {
    session_.ShowStatus(c.text);
    // Any turn of the window shows the status, and the short wait lets that update take place.
    window_->OpenLogFiles({});  // any turn of the window shows the status
    QTest::qWait(20);
    // The tooltip keeps the full text, while the line keeps both the start and the end, puts an
    // ellipsis (U+2026) between them, and fits the line's contents width.
    EXPECT_EQ(status->toolTip(), QString::fromStdString(c.text));
    EXPECT_TRUE(status->text().startsWith(QLatin1String(c.start))) << status->text().toStdString();
    EXPECT_TRUE(status->text().endsWith(QLatin1String(c.end))) << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(QChar(0x2026)));
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()),
              status->contentsRect().width());
  }
}

TEST_F(FirstUseTest, TAndBAreKeysAndBIsOffWhereItDoesNotApply) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 10));
  OpenAndWait(QStringList{Path("a.kss")});
  // Keys reach the window's shortcuts while it is the active one.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  // The time axis starts off and bars start on; each press of T or B flips the session's setting
  // and the matching check box.
  ASSERT_FALSE(session_.screen().timeAxis);
  QTest::keyClick(window_.get(), Qt::Key_T);
  EXPECT_TRUE(session_.screen().timeAxis);
  EXPECT_TRUE(Find<QCheckBox>(Name(layout::kTimeCheck))->isChecked());
  QTest::keyClick(window_.get(), Qt::Key_T);
  EXPECT_FALSE(session_.screen().timeAxis);

  ASSERT_TRUE(session_.screen().showBars);
  QTest::keyClick(window_.get(), Qt::Key_B);
  EXPECT_FALSE(session_.screen().showBars);
  EXPECT_FALSE(BarsBox()->isChecked());
  QTest::keyClick(window_.get(), Qt::Key_B);
  EXPECT_TRUE(session_.screen().showBars);
  EXPECT_TRUE(BarsBox()->isEnabled());

  // Two channels are lines: B says so and does nothing.
  session_.ToggleChartChannel(5);
  window_->OpenLogFiles({});
  QTest::qWait(20);
  EXPECT_FALSE(BarsBox()->isEnabled());
  EXPECT_TRUE(BarsBox()->toolTip().contains(QStringLiteral("one channel")));
  EXPECT_FALSE(Find<QAction>(ObjectName(layout::menu::kViewBars))->isEnabled());
}

TEST_F(FirstUseTest, DarkChartIsItsOwnAndRemembered) {
  const QString state = Path("recent.ini");
  window_->SetRecentLogsFile(state);
  Find<QAction>(ObjectName(layout::menu::kViewDarkChart))->trigger();
  // A lightness under 64 counts as dark, above 160 as light text readable on it.
  EXPECT_LT(Chart()->palette().color(QPalette::Base).lightness(), 64);
  // The corner's check boxes and the legend follow the chart, readable on it.
  EXPECT_LT(BarsBox()->palette().color(QPalette::Window).lightness(), 64);
  EXPECT_GT(BarsBox()->palette().color(QPalette::WindowText).lightness(), 160);
  EXPECT_GT(Chart()->legend->textColor().lightness(), 160);

  // A second window given the same state file starts with the chart dark and the menu action
  // checked.
  MainWindow again(session_, std::make_unique<testing::FakeChooser>());
  again.SetRecentLogsFile(state);
  EXPECT_LT(again.findChild<ChartView*>(Name(layout::kChart))
                ->palette()
                .color(QPalette::Base)
                .lightness(),
            64);
  EXPECT_TRUE(again.findChild<QAction*>(ObjectName(layout::menu::kViewDarkChart))->isChecked());
}

TEST_F(FirstUseTest, SatelliteShownKeepsItsColourLegendCaptionAndOwnRecords) {
  WriteBytes(dir_ / "a.kss", testing::Join({TelemetryLog("BJ1SF", 10), TelemetryLog("BJ1SG", 6)}));
  OpenAndWait(QStringList{Path("a.kss")});
  ChartView* chart = Chart();
  ASSERT_EQ(chart->Plan().series.size(), 2u);
  // The bar colour of the second series, which must stay the same once the filter shows that
  // satellite alone.
  const QColor xw2f = static_cast<QCPBars*>(chart->SeriesPlottable(1))->brush().color();

  // Emitted as the chart's own control would, to ask for XW-2F only.
  emit chart->satellitesRequested(SatelliteFilter::Xw2F);
  QTest::qWait(20);
  ASSERT_EQ(chart->Plan().series.size(), 1u);
  EXPECT_EQ(static_cast<QCPBars*>(chart->SeriesPlottable(0))->brush().color(), xw2f);
  EXPECT_TRUE(chart->legend->visible());
  EXPECT_TRUE(
      Find<QGroupBox>(Name(layout::kChartFrame))->title().contains(QStringLiteral("XW-2F")));
  // Records 11 to 16 are XW-2F's: the axis spans them.
  EXPECT_NEAR(chart->xAxis->range().lower, 10.5, 1e-9);
  EXPECT_NEAR(chart->xAxis->range().upper, 16.5, 1e-9);
}

TEST_F(FirstUseTest, GoToRecordTakesANumberOrTheFirstRecordAtOrAfterATime) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 30));
  OpenAndWait(QStringList{Path("a.kss")});
  QString typed;
  // Stands in for the dialog and returns whatever `typed` holds at the moment the action is
  // triggered.
  window_->SetGoToAsker([&typed](QWidget*) { return std::optional<QString>(typed); });
  auto* goTo = Find<QAction>(ObjectName(layout::menu::kViewGoTo));
  EXPECT_EQ(goTo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));

  const struct {
    const char* typed;
    const char* position;
  } steps[] = {{"#12", "#12 / 30"},
               {"7", "#7 / 30"},
               {"2016-03-01 12:00:20", "#21 / 30"},
               {"2016-03-01T12:00:05.5Z", "#21 / 30"},  // not a time: stays
               {"2016-03-01 11:00", "#1 / 30"},
               {"31", "#1 / 30"}};
  for (const auto& step : steps) {
    typed = QString::fromLatin1(step.typed);
    goTo->trigger();
    EXPECT_EQ(Position(), QLatin1String(step.position)) << step.typed;
  }
  EXPECT_TRUE(
      Find<QLineEdit>(Name(layout::kStatusText))->toolTip().contains(QStringLiteral("1 to 30")));
}

TEST_F(FirstUseTest, ClickOnAChartPointShowsItsRecord) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 20, 100));
  OpenAndWait(QStringList{Path("a.kss")});
  ChartView* chart = Chart();
  chart->replot();
  // x = 14 is record 14; y is half the value of series index 13, the same record counted from
  // zero, so the point lies inside the bar's body.
  const QPoint bar(qRound(chart->xAxis->coordToPixel(14)),
                   qRound(chart->yAxis->coordToPixel(chart->Plan().series[0].values[13] / 2)));
  // Hit testing is checked first, so a failure here is told apart from one in the click handling.
  ASSERT_EQ(chart->RowAt(bar), 14);
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, bar);
  EXPECT_EQ(Position(), QStringLiteral("#14 / 20"));
}

TEST_F(FirstUseTest, EmptyWindowSaysHowToBegin) {
  const QString hint = QStringLiteral("Open a KISS log (Ctrl+O) or connect to a TNC");
  EXPECT_EQ(Chart()->EmptyNote(), hint);
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 3));
  OpenAndWait(QStringList{Path("a.kss")});
  EXPECT_NE(Chart()->EmptyNote(), hint);
}

// While several logs are decoded the grid shows a record whole, or none.
TEST_F(FirstUseTest, GridNeverShowsPartOfARecordDuringARun) {
  QStringList logs;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "pass" + std::to_string(i) + ".kss";
    WriteBytes(dir_ / name, TelemetryLog("BJ1SF", 3));
    logs << Path(name);
  }
  // Each tick records the set of grid channels whose boxes hold text; an interval of 0 fires on
  // every turn of the event loop while the logs are decoded.
  std::set<std::set<int>> seen;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    std::set<int> filled;
    for (const layout::GridCell& cell : layout::GridCells()) {
      auto* box =
          window_->findChild<QLineEdit*>(QStringLiteral("%1(%2)")
                                             .arg(QString::fromLatin1(layout::kValueArrayName))
                                             .arg(cell.channel));
      if (box != nullptr && !box->text().isEmpty()) filled.insert(cell.channel);
    }
    seen.insert(filled);
  });
  watch.start();
  OpenAndWait(logs);
  watch.stop();
  // The empty set, a blank grid, is allowed; any set other than that of a whole record would leave
  // a second entry.
  seen.erase(std::set<int>{});
  EXPECT_EQ(seen.size(), 1u) << "the grid showed part of a record";
}

}  // namespace
}  // namespace orvanel
