// Choosing a channel of a full run (2000 records) in the real window, offscreen: the plot of the
// channel and the redraw of the chart until it is on the widget. Goal: under 16 ms, one frame.
// Run: build/bench/orvanel_chart_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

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
