// File > Download from SatNOGS DB... (offscreen) against tools/satnogs_db_server.py on 127.0.0.1.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "app/settings.h"
#include "live/satnogs_db.h"
#include "live_peer.h"
#include "satnogs_db_peer.h"
#include "ui/satnogs_dialog.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ObjectName;

using namespace std::chrono_literals;

using testing::Hex;
using testing::kJan2021;

constexpr const char* kToken = "win-token-5a4b3c2d1e";

class SatnogsWindow : public testing::WindowFixture {};

// Two months of both satellites, in link pages with a 429 now and then: the run holds the records
// of the same frames read from an export file, and no text shows the key.
TEST_F(SatnogsWindow, DownloadFillsTheRunAsTheExportWouldAndHidesTheKey) {
  std::string items = "[";
  std::string exportText;
  for (int i = 0; i < 300; ++i) {
    logsynth::TelemetryValues values;
    values.obcTemperature = -20 + (i % 61);
    const bool xw2f = i % 2 == 1;
    const auto body = logsynth::TelemetryFrame(xw2f ? "BJ1SG" : "BJ1SF", values);
    const std::string hex = Hex({body.data() + 1, body.size() - 1});
    const std::string iso = satnogs::IsoText(kJan2021 + 600 + i * 17000);
    items += std::string(i > 0 ? "," : "") + "{\"norad_cat_id\": " + (xw2f ? "40910" : "40909") +
             ", \"frame\": \"" + hex + "\", \"timestamp\": \"" + iso +
             "\", \"observer\": \"DL1ABC-JO62\"}";
    exportText += iso.substr(0, 10) + " " + iso.substr(11, 8) + "|" + hex + "\n";
  }
  items += "]";
  testing::SatnogsDbServer server(dir_, items, kToken, 120,
                                  {"--throttle-every", "9", "--retry-after", "1"});
  ASSERT_FALSE(server.port().empty());
  Settings settings;
  settings.live.satnogsDbUrl = "http://127.0.0.1:" + server.port();
  settings.live.satnogsDbToken = kToken;
  session_.ApplySettings(settings);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);

  Find<QAction>(ObjectName(layout::menu::kFileSatnogs))->trigger();
  auto* dialog = window_->findChild<SatnogsDialog*>(QStringLiteral("SatnogsDialog"));
  ASSERT_NE(dialog, nullptr);
  dialog->SetDates(QDate(2021, 1, 1), QDate(2021, 2, 28));
  QSignalSpy finished(dialog, &SatnogsDialog::downloadFinished);
  dialog->findChild<QPushButton*>(QStringLiteral("SatnogsStart"))->click();
  ASSERT_TRUE(finished.wait(60000) || !finished.isEmpty());
  if (const char* shot = std::getenv("ORVANEL_SATNOGS_SHOT")) {
    dialog->grab().save(QString::fromLocal8Bit(shot));
  }

  Session fromExport;
  fromExport.InitChannelCaptions();
  std::ofstream(dir_ / "export.csv") << exportText;
  fromExport.BeginOpen();
  fromExport.FinishOpen(std::vector<std::string>{dir_ / "export.csv"});
  fromExport.RunToEnd();
  ASSERT_EQ(session_.store().RecordCount(), fromExport.store().RecordCount());
  ASSERT_EQ(session_.store().RecordCount(), 300);
  for (int n = 1; n <= 300; ++n) {
    EXPECT_EQ(session_.store().Record(n).values, fromExport.store().Record(n).values) << n;
    EXPECT_EQ(session_.store().Record(n).timeText, fromExport.store().Record(n).timeText) << n;
  }
  const QString pages = dialog->findChild<QLabel*>(QStringLiteral("SatnogsPages"))->text();
  EXPECT_EQ(pages, QStringLiteral("14")) << pages.toStdString();  // 150 + 150 frames, 2 months
  const QString messages =
      dialog->findChild<QPlainTextEdit*>(QStringLiteral("SatnogsMessages"))->toPlainText();
  EXPECT_TRUE(messages.contains(QStringLiteral("asks to wait 1 s"))) << messages.toStdString();
  for (const QString& text :
       {messages, Find<QLineEdit>(ObjectName(layout::kStatusText))->text(),
        Find<QLineEdit>(ObjectName(layout::kStatusText))->toolTip(), window_->windowTitle()}) {
    EXPECT_FALSE(text.contains(QLatin1String(kToken))) << text.toStdString();
  }
  EXPECT_TRUE(Find<QLineEdit>(ObjectName(layout::kStatusText))
                  ->text()
                  .contains(QStringLiteral("300 frames")));
}

}  // namespace
}  // namespace orvanel
