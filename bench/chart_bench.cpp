// Choosing a channel of a full run (2000 records) in the real window, offscreen: the plot of the
// channel and the redraw of the chart until it is on the widget. Goals: one channel or four under
// 16 ms, one frame; one channel or four of one million records under 50 ms, on either axis; a pan
// or zoom of four channels of a million records under 16 ms at any span.
// Run: build/bench/orvanel_chart_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include "app/chart_model.h"
#include "app/session.h"
#include "logsynth/logsynth.h"
#include "platform/memory.h"
#include "ui/chart_view.h"
#include "ui/form_layout.h"
#include "ui/main_window.h"

namespace {

// Channels with values that move, so every plot draws a different shape.
constexpr int kChannels[] = {1, 2, 4, 6, 11, 12, 21, 22, 24, 46};

class NoDialog : public orvanel::LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget*, const QString&) override { return std::nullopt; }
};

// Decodes `copies` copies of a generated log of `logBytes` bytes as one run of `session`, whose
// store keeps at most `maxRecords` (sessions are made in place: the decoder refers to the store).
void DecodeGeneratedLog(orvanel::Session& session, std::size_t logBytes, int copies,
                        int maxRecords) {
  const auto file = std::filesystem::temp_directory_path() / "orvanel-chart-bench.kss";
  {
    const auto bytes = orvanel::logsynth::MakeBenchmarkLog(logBytes);
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < copies; ++i)
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
  }
  session.InitChannelCaptions();
  session.SetMaxRecords(maxRecords);
  session.BeginOpen();
  session.FinishOpen(std::vector<std::string>{file.string()});
  session.RunToEnd();
  std::filesystem::remove(file);
}

// A full run of 2000 records.
orvanel::Session& FullSession() {
  static orvanel::Session session;
  static const bool loaded =
      (DecodeGeneratedLog(session, 1u << 20, 1, orvanel::kDefaultMaxRecords), true);
  (void)loaded;
  return session;
}

void BM_SelectChannelAndRedraw(benchmark::State& state) {
  orvanel::Session& session = FullSession();
  orvanel::MainWindow window(session, std::make_unique<NoDialog>());
  window.show();
  auto* check = window.findChild<QCheckBox*>(QString::fromLatin1(orvanel::layout::kBarsCheck.name));
  if (check->isChecked() != (state.range(0) == 1)) check->click();
  auto* chart = window.findChild<orvanel::ChartView*>(QStringLiteral("MSChart1"));
  QApplication::processEvents();
  if (session.store().RecordCount() != orvanel::kDefaultMaxRecords || chart->RowCount() != 2000) {
    state.SkipWithError("the run does not hold 2000 records");
    return;
  }

  std::size_t next = 0;
  for (auto _ : state) {
    const int channel = kChannels[next++ % std::size(kChannels)];
    // The click plots the channel and hands it to the chart, which draws it; the repaint puts
    // the drawing on the widget.
    window
        .findChild<QRadioButton*>(QString::fromStdString(
            orvanel::layout::ArrayElementName(orvanel::layout::kSelectorArrayName, channel)))
        ->click();
    chart->repaint();
    QApplication::processEvents();
  }
  state.SetLabel(state.range(0) == 1 ? "bars" : "line");
}
BENCHMARK(BM_SelectChannelAndRedraw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Four channels of 2000 records on one chart (two units: left and right axes), over records or
// over time, each iteration adding the fourth channel anew.
void BM_FourChannelsAndRedraw(benchmark::State& state) {
  orvanel::Session& session = FullSession();
  orvanel::MainWindow window(session, std::make_unique<NoDialog>());
  window.show();
  auto* chart = window.findChild<orvanel::ChartView*>(QStringLiteral("MSChart1"));
  session.ChooseChannel(1);
  session.SetTimeAxis(state.range(0) == 1);
  for (int channel : {2, 3})
    session.ToggleChartChannel(channel);
  std::size_t next = 0;
  for (auto _ : state) {
    const int channel = kChannels[3 + next++ % 7];
    session.ToggleChartChannel(channel);
    chart->Show(session.chart());
    chart->repaint();
    QApplication::processEvents();
    state.PauseTiming();
    session.ToggleChartChannel(channel);
    state.ResumeTiming();
  }
  if (session.chart().channels.size() != 3) state.SkipWithError("the channels went astray");
  session.SetTimeAxis(false);
  state.SetLabel(state.range(0) == 1 ? "time axis" : "record axis");
}
BENCHMARK(BM_FourChannelsAndRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A million decoded records, kept for the whole program (the decode takes a few seconds): one log
// in time order, as a year of a station's logs gives; or the same half of it twice, as two
// stations that heard the same passes give, whose times the time axis has to merge.
orvanel::Session& MillionSession(bool overlapping) {
  static orvanel::Session inOrder;
  static orvanel::Session twice;
  static bool loaded[2] = {false, false};
  orvanel::Session& session = overlapping ? twice : inOrder;
  if (!loaded[overlapping ? 1 : 0]) {
    DecodeGeneratedLog(session, overlapping ? 64u << 20 : 128u << 20, overlapping ? 2 : 1,
                       orvanel::kAllRecords);
    loaded[overlapping ? 1 : 0] = true;
  }
  return session;
}

// One channel of a million records, as the window gets it: the session's chart (plan, values and
// labels read from the store), then the chart drawn on the widget. Arguments: bars, time axis,
// overlapping logs, channels.
void BM_MillionRecordsPlotAndRedraw(benchmark::State& state) {
  orvanel::Session& session = MillionSession(state.range(2) == 1);
  if (session.store().RecordCount() < 1'000'000) {
    state.SkipWithError("the run holds fewer than a million records");
    return;
  }
  const bool bars = state.range(0) == 1;
  const bool time = state.range(1) == 1;
  orvanel::ChartView chart;
  chart.resize(721, 281);
  chart.show();
  session.SetBars(bars);
  session.SetTimeAxis(time);
  std::size_t next = 0;
  const int channels = static_cast<int>(state.range(3));
  for (auto _ : state) {
    // A click on a channel, and with four channels Ctrl+clicks on three more: one plot.
    session.ChooseChannel(kChannels[next++ % std::size(kChannels)]);
    for (int more = 1; more < channels; ++more)
      session.ToggleChartChannel(kChannels[next++ % std::size(kChannels)]);
    chart.Show(session.chart());
    chart.repaint();
    QApplication::processEvents();
  }
  state.counters["records"] = session.store().RecordCount();
  state.SetLabel(std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") +
                 (bars && channels == 1 ? "bars" : "lines") +
                 (time ? ", time axis" : ", record axis") +
                 (state.range(2) == 1 ? ", overlapping logs" : ""));
}
BENCHMARK(BM_MillionRecordsPlotAndRedraw)
    ->Args({1, 0, 0, 1})
    ->Args({0, 0, 0, 1})
    ->Args({0, 1, 0, 1})
    ->Args({0, 1, 1, 1})
    ->Args({0, 0, 0, 4})
    ->Args({0, 1, 0, 4})
    ->Unit(benchmark::kMillisecond);

// Four channels of a million records, plotted on one axis after a plot on the other: the points
// of the records are laid out anew (a change of channels alone keeps them), and on the time axis
// every time text is read. Argument: onto the time axis.
void BM_MillionRecordsSwitchAxis(benchmark::State& state) {
  orvanel::Session& session = MillionSession(false);
  if (session.store().RecordCount() < 1'000'000) {
    state.SkipWithError("the run holds fewer than a million records");
    return;
  }
  const bool time = state.range(0) == 1;
  orvanel::ChartView chart;
  chart.resize(721, 281);
  chart.show();
  session.SetBars(false);
  session.ChooseChannel(kChannels[0]);
  for (int more = 1; more < 4; ++more)
    session.ToggleChartChannel(kChannels[more]);
  for (auto _ : state) {
    state.PauseTiming();
    session.SetTimeAxis(!time);
    chart.Show(session.chart());
    chart.repaint();
    QApplication::processEvents();
    state.ResumeTiming();
    session.SetTimeAxis(time);
    chart.Show(session.chart());
    chart.repaint();
    QApplication::processEvents();
  }
  session.SetTimeAxis(false);
  state.counters["records"] = session.store().RecordCount();
  state.SetLabel(time ? "4 channels, lines, onto the time axis"
                      : "4 channels, lines, onto the record axis");
}
BENCHMARK(BM_MillionRecordsSwitchAxis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Panning and zooming four channels of a million records: the plan is made once, then each
// iteration moves the view as a drag or a turn of the wheel does (the key axis' range) and redraws
// the chart on the widget. The view spans the whole run (alternating with 99.9% of it, so that
// every iteration has a new range), a tenth of it or a thousandth, and walks across the run.
// Arguments: time axis, span in thousandths of the run.
void BM_MillionRecordsPanZoom(benchmark::State& state) {
  orvanel::Session& session = MillionSession(false);
  if (session.store().RecordCount() < 1'000'000) {
    state.SkipWithError("the run holds fewer than a million records");
    return;
  }
  const bool time = state.range(0) == 1;
  const double share = static_cast<double>(state.range(1)) / 1000;
  orvanel::ChartView chart;
  chart.resize(721, 281);
  chart.show();
  session.SetBars(false);
  session.SetTimeAxis(time);
  session.ChooseChannel(kChannels[0]);
  for (int more = 1; more < 4; ++more)
    session.ToggleChartChannel(kChannels[more]);
  chart.Show(session.chart());
  chart.repaint();
  QApplication::processEvents();
  const QCPRange full = chart.xAxis->range();
  const double span = full.size() * share;
  constexpr int kSteps = 20;  // positions across the run, there and back
  int step = 0;
  for (auto _ : state) {
    const int phase = step % (2 * kSteps);
    const double along = (phase < kSteps ? phase : 2 * kSteps - phase) / double{kSteps};
    double lower = full.lower + (full.size() - span) * along;
    double upper = lower + span;
    if (share >= 1 && step % 2 == 1) upper -= full.size() / 1000;
    ++step;
    chart.xAxis->setRange(lower, upper);
    chart.replot(QCustomPlot::rpImmediateRefresh);
  }
  session.SetTimeAxis(false);
  state.counters["records"] = session.store().RecordCount();
  const std::string view = state.range(1) >= 1000  ? "the whole run"
                           : state.range(1) == 100 ? "a tenth"
                                                   : std::to_string(state.range(1)) + "/1000";
  state.SetLabel(std::string("4 channels, lines, ") + (time ? "time axis" : "record axis") +
                 ", view of " + view);
}
BENCHMARK(BM_MillionRecordsPanZoom)
    ->Args({0, 1000})
    ->Args({0, 100})
    ->Args({0, 1})
    ->Args({1, 1000})
    ->Args({1, 100})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  orvanel::KeepFreedMemoryForReuse();  // as the window does
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  benchmark::Initialize(&argc, argv);
  FullSession();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
