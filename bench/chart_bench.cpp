// Choosing a channel of a full run (2000 records) in the real window, offscreen: the plot of the
// channel and the redraw of the chart until it is on the widget. Goals: one channel or four under
// 16 ms, one frame; a channel of one million records under 50 ms.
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
#include "ui/chart_view.h"
#include "ui/main_window.h"

namespace {

// Channels with values that move, so every plot draws a different shape.
constexpr int kChannels[] = {1, 2, 4, 6, 11, 12, 21, 22, 24, 46};

class NoDialog : public orvanel::LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget*) override { return std::nullopt; }
};

// A session holding a full run (made in place: the session's decoder refers to its own store).
orvanel::Session& FullSession() {
  static orvanel::Session session;
  static const bool loaded = [] {
    const auto file = std::filesystem::temp_directory_path() / "orvanel-chart-bench.kss";
    const auto bytes = orvanel::logsynth::MakeBenchmarkLog(1u << 20);
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    session.InitChannelCaptions();
    session.BeginOpen();
    session.FinishOpen(std::vector<std::string>{file.string()});
    session.RunToEnd();
    std::filesystem::remove(file);
    return true;
  }();
  (void)loaded;
  return session;
}

void BM_SelectChannelAndRedraw(benchmark::State& state) {
  orvanel::Session& session = FullSession();
  orvanel::MainWindow window(session, std::make_unique<NoDialog>());
  window.show();
  auto* check = window.findChild<QCheckBox*>(QStringLiteral("Check1"));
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
    window.findChild<QRadioButton*>(QStringLiteral("Option1(%1)").arg(channel))->click();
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

// One channel of a million records, made directly (the store keeps a run's records in whatever
// form it likes; the chart sees them one by one): the plan, then the chart drawn on the widget.
void BM_MillionRecordsPlotAndRedraw(benchmark::State& state) {
  constexpr int kRecords = 1'000'000;
  static const std::vector<orvanel::TelemetryRecord> pattern = [] {
    // A day of passes: records 5 s apart, a pass of 120 records every 90 minutes.
    std::vector<orvanel::TelemetryRecord> records(4096);
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].values[1] = static_cast<double>((i * 37) % 256) * (6 * 3.3 / 255);
      records[i].satellite = i % 2 == 0 ? orvanel::Satellite::Xw2E : orvanel::Satellite::Xw2F;
    }
    return records;
  }();
  static const std::vector<std::string> times = [] {
    std::vector<std::string> texts(kRecords);
    for (int n = 0; n < kRecords; ++n) {
      const std::int64_t seconds = 1456790400 + (n / 120) * 5400 + (n % 120) * 5;
      texts[static_cast<std::size_t>(n)] = orvanel::UtcTimeText(seconds);
    }
    return texts;
  }();
  const bool bars = state.range(0) == 1;
  const bool time = state.range(1) == 1;
  orvanel::ChartView chart;
  chart.resize(721, 281);
  chart.show();
  orvanel::ChartData data;
  data.channel = 1;
  data.channels = {1};
  data.bars = bars;
  data.labelEvery = kRecords / 50;
  auto labels = std::make_shared<std::vector<std::string>>(kRecords);
  for (int n = 0; n < kRecords; ++n)
    (*labels)[static_cast<std::size_t>(n)] = times[static_cast<std::size_t>(n)].substr(11, 8);
  data.labels = labels;
  orvanel::TelemetryRecord record;
  for (auto _ : state) {
    orvanel::ChartPlanner planner({{1}, time, orvanel::SatelliteFilter::Both});
    for (int n = 1; n <= kRecords; ++n) {
      const orvanel::TelemetryRecord& from = pattern[static_cast<std::size_t>(n) % pattern.size()];
      record.values[1] = from.values[1];
      record.satellite = from.satellite;
      record.timeText = times[static_cast<std::size_t>(n - 1)];
      planner.Add(n, record);
    }
    data.plan = std::make_shared<const orvanel::ChartPlan>(planner.Finish());
    chart.Show(data);
    chart.repaint();
    QApplication::processEvents();
  }
  if (chart.Plan().series.size() != 2) state.SkipWithError("two satellites expected");
  state.SetLabel(std::string(bars ? "bars" : "line") + (time ? ", time axis" : ", record axis"));
}
BENCHMARK(BM_MillionRecordsPlotAndRedraw)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  benchmark::Initialize(&argc, argv);
  FullSession();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
