// Live input in the window (offscreen): a TNC over TCP from loopback servers and from direwolf,
// and a log that grows while it is followed.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/settings.h"
#if !defined(_WIN32)
#include "direwolf_peer.h"
#endif
#include "live_peer.h"
#include "ui/command_line.h"
#include "ui/form_layout.h"
#include "ui/live_connection.h"
#include "ui/station_log_window.h"
#include "ui/tnc_dialog.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ObjectName;
using testing::TncFrames;

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::SendAll;
using testing::SendText;
using testing::Socket;

class LiveWindow : public testing::WindowFixture {
 protected:
  LiveWindow() : dataHome_(qgetenv("XDG_DATA_HOME")) {
    Settings settings;
    settings.live.logPath = dir_ / "live";
    session_.ApplySettings(settings);
    // The station log and the forwarding queue go to the test's folder.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir_ / "data"));
  }
  ~LiveWindow() override {
    window_.reset();
    if (dataHome_.isNull()) {
      qunsetenv("XDG_DATA_HOME");
    } else {
      qputenv("XDG_DATA_HOME", dataHome_);
    }
  }
  void Connect(std::uint16_t port) {
    window_->SetTncAsker([port](QWidget*) {
      return std::optional<TncChoice>(TncChoice{QStringLiteral("127.0.0.1"), port});
    });
    Find<QAction>(ObjectName(layout::menu::kFileConnect))->trigger();
  }
  bool WaitForRecords(int count, int ms = 30000) {
    return QTest::qWaitFor([&] { return session_.store().RecordCount() == count; }, ms);
  }
  QString Status() { return Find<QLineEdit>(ObjectName(layout::kStatusText))->text(); }
  // The whole status text: the line itself may shorten a long path.
  QString WholeStatus() { return Find<QLineEdit>(ObjectName(layout::kStatusText))->toolTip(); }
  std::string StationLogText() { return testing::ReadText(dir_ / "data/orvanel/station.log"); }

  QByteArray dataHome_;
};

// Holds the connection open until `release` is set or the test ends.
void HoldUntil(const LoopbackServer& server, Socket& peer, const std::atomic<bool>& release) {
  while (!server.stopping() && !release && !testing::ClientGone(peer))
    std::this_thread::sleep_for(10ms);
}

// Holds the connection open until the window ends it, and says when it did.
void HoldUntilClosed(const LoopbackServer& server, Socket& peer, std::atomic<bool>& closed) {
  while (!server.stopping()) {
    if (testing::ClientGone(peer)) {
      closed = true;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// A TNC that sends `bytes` in one go and then holds the connection open: until the window closes
// it, which sets `flag` (kUntilClosed), or until the test sets `flag` (kUntilReleased).
class SendingTnc {
 public:
  enum Hold { kUntilClosed, kUntilReleased };
  SendingTnc(std::vector<std::uint8_t> bytes, std::atomic<bool>& flag, Hold hold)
      : bytes_(std::move(bytes)), server_([this, &flag, hold](Socket& peer, int) {
          SendAll(peer, bytes_.data(), bytes_.size(), bytes_.size());
          if (hold == kUntilClosed) {
            HoldUntilClosed(server_, peer, flag);
          } else {
            HoldUntil(server_, peer, flag);
          }
        }) {}
  std::uint16_t port() const { return server_.port(); }

 private:
  std::vector<std::uint8_t> bytes_;
  LoopbackServer server_;
};

TEST_F(LiveWindow, RecordsAppearAndTheViewFollowsTheNewestUnlessMovedAway) {
  std::atomic<bool> sendMore{false};
  std::atomic<bool> done{false};
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](Socket& peer, int) {
    const auto first = TncFrames("BJ1SF", 3);
    SendAll(peer, first.data(), first.size(), 1);
    HoldUntil(*self, peer, sendMore);
    const auto more = TncFrames("BJ1SF", 2, 10);
    SendAll(peer, more.data(), more.size(), 5);
    HoldUntil(*self, peer, done);
  });
  self = &server;
  Connect(server.port());
  ASSERT_TRUE(WaitForRecords(3)) << Status().toStdString();
  auto* scroll = Find<QScrollBar>(ObjectName(layout::kRecordScroll));
  EXPECT_EQ(scroll->maximum(), 3);
  EXPECT_EQ(scroll->value(), 3);
  EXPECT_TRUE(Status().startsWith(
      QStringLiteral("Connected to 127.0.0.1:%1: 3 records; log ").arg(server.port())))
      << Status().toStdString();
  EXPECT_TRUE(Find<QAction>(ObjectName(layout::menu::kFileDisconnect))->isEnabled());
  // Commands work on what has arrived.
  EXPECT_TRUE(Find<QAction>(ObjectName(layout::menu::kWriteTlm))->isEnabled());

  scroll->setValue(1);
  sendMore = true;
  ASSERT_TRUE(WaitForRecords(5));
  QTest::qWait(50);
  EXPECT_EQ(scroll->maximum(), 5);
  EXPECT_EQ(scroll->value(), 1);

  Find<QAction>(ObjectName(layout::menu::kWriteTlm))->trigger();
  EXPECT_TRUE(session_.TlmPath().starts_with(dir_ / "live/live-")) << session_.TlmPath();

  Find<QAction>(ObjectName(layout::menu::kFileDisconnect))->trigger();
  EXPECT_EQ(Status(),
            QStringLiteral("Disconnected from 127.0.0.1:%1 (5 records)").arg(server.port()));
  EXPECT_FALSE(window_->liveConnection().Active());
  done = true;
}

// What the TNC heard is counted beside the status line, as the command line counts it: a frame
// of another station is heard but is no telemetry, and a frame with a broken escape is heard, no
// telemetry and bad framing. The counts stay while the connection is retried, and go with it.
TEST_F(LiveWindow, ReceptionCountsShowWhatTheTncHeard) {
  std::atomic<bool> release{false};
  auto bytes = testing::Join({TncFrames("BJ1SF", 2), TncFrames("N0CALL", 1)});
  // FESC followed by neither TFEND nor TFESC.
  bytes.insert(bytes.end(), {0xC0, 0x00, 0xDB, 0x41, 0xC0});
  SendingTnc server(bytes, release, SendingTnc::kUntilReleased);
  auto* counts = Find<QLabel>(ObjectName(layout::kReceptionCounts.name));
  EXPECT_FALSE(counts->isVisible());
  Connect(server.port());
  const QString expected =
      QStringLiteral("heard 4 frames, 2 of BJ1SF/BJ1SG, 2 records, 2 not telemetry, 1 bad framing");
  ASSERT_TRUE(QTest::qWaitFor([&] { return counts->text() == expected; }, 30000))
      << counts->text().toStdString();
  EXPECT_TRUE(counts->isVisible());
  // Beside the status, which keeps its own text.
  EXPECT_TRUE(Status().startsWith(
      QStringLiteral("Connected to 127.0.0.1:%1: 2 records; log ").arg(server.port())))
      << Status().toStdString();
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Status().contains(QStringLiteral("retry")); }, 30000))
      << WholeStatus().toStdString();
  EXPECT_EQ(counts->text(), expected);
  window_->Disconnect();
  EXPECT_FALSE(counts->isVisible());
}

// The station log holds the run's events, as the command line writes them, and View > Station
// Log... shows them newest last while they happen.
TEST_F(LiveWindow, StationLogHoldsTheRunsEventsAndTheViewFollowsIt) {
  Find<QAction>(ObjectName(layout::stationlog::kMenuAction))->trigger();
  auto* view = window_->findChild<StationLogWindow*>(ObjectName(layout::stationlog::kWindow));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isVisible());
  auto* text = view->findChild<QPlainTextEdit*>(ObjectName(layout::stationlog::kText));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->toPlainText().isEmpty());

  std::atomic<bool> release{false};
  SendingTnc server(TncFrames("BJ1SF", 2), release, SendingTnc::kUntilReleased);
  Connect(server.port());
  ASSERT_TRUE(WaitForRecords(2)) << Status().toStdString();
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return text->toPlainText().contains(QString::fromStdString("connected to " + address));
      },
      10000))
      << text->toPlainText().toStdString();
  release = true;  // the TNC goes away: the loss and its reason are logged
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return WholeStatus().contains(QStringLiteral("retry")); }, 30000));
  window_->Disconnect();

  const std::string log = StationLogText();
  const std::vector<std::string> events = {
      "receiving from " + address,
      "connected to " + address + "; recording " + (dir_ / "live/live-"),
      "connection to " + address + " lost: closed by the peer; retrying in 1 s",
      "BJ1SF pass ",
      "2 records of 2 frames heard",
      "stopped receiving from " + address + " (heard ",
  };
  std::size_t at = 0;
  for (const std::string& event : events) {
    const std::size_t found = log.find(event, at);
    ASSERT_NE(found, std::string::npos) << event << " in\n" << log;
    at = found;
  }
  // The view ends with the same lines as the file.
  view->Refresh();
  EXPECT_EQ(text->toPlainText().toStdString() + "\n", log);
}

TEST_F(LiveWindow, LostConnectionIsRetriedAndContinuesTheRun) {
  LoopbackServer* self = nullptr;
  std::atomic<bool> done{false};
  LoopbackServer server(
      [&](Socket& peer, int connection) {
        const auto bytes = TncFrames(connection == 0 ? "BJ1SF" : "BJ1SG", 2, connection * 10);
        SendAll(peer, bytes.data(), bytes.size(), 3);
        if (connection == 1) HoldUntil(*self, peer, done);
      },
      2);
  self = &server;
  Connect(server.port());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Status().contains(QStringLiteral("lost")); }, 30000));
  EXPECT_TRUE(Status().endsWith(QStringLiteral("next retry in 1 s"))) << Status().toStdString();
  ASSERT_TRUE(WaitForRecords(4));
  EXPECT_EQ(session_.outcomes().size(), 1u);  // the first connection's log has ended
  // Open ends the connection first.
  OpenAndWait(std::nullopt);
  EXPECT_FALSE(window_->liveConnection().Active());
  done = true;
}

TEST_F(LiveWindow, OpenEndsTheConnectionAndTheNewRunHoldsTheLogsRecords) {
  std::atomic<bool> closed{false};
  SendingTnc server(TncFrames("BJ1SF", 2), closed, SendingTnc::kUntilClosed);
  Connect(server.port());
  ASSERT_TRUE(WaitForRecords(2)) << Status().toStdString();
  ASSERT_TRUE(window_->liveConnection().Connected());

  testing::WriteBytes(dir_ / "pass.kss", testing::TelemetryLog("BJ1SG", 3, 50));
  OpenAndWait(QStringList{Path("pass.kss")});
  EXPECT_FALSE(window_->liveConnection().Active());
  EXPECT_FALSE(Find<QAction>(ObjectName(layout::menu::kFileDisconnect))->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed.load(); }, 10000))
      << "the TNC's connection is still open";
  EXPECT_EQ(testing::OpenFilesIn(dir_ / "live"), 0);  // the recording is closed
  // The run is the log's alone: none of the received records is left in it.
  ASSERT_EQ(session_.outcomes().size(), 1u);
  EXPECT_EQ(session_.outcomes()[0].path, dir_ / "pass.kss");
  EXPECT_EQ(session_.store().RecordCount(), 3);
  EXPECT_EQ(Find<QScrollBar>(ObjectName(layout::kRecordScroll))->maximum(), 3);
  EXPECT_EQ(WholeStatus(), Path("pass.kss"));
}

// Exit as main runs it: inside the application's event loop, with the program's own handler. The
// loop's end changes the application for good, so it runs in a child process of its own.
TEST_F(LiveWindow, ExitQuitsTheEventLoopAndLeavesNothingRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto exitWhileConnected = [this] {
    std::atomic<bool> closed{false};
    SendingTnc server(TncFrames("BJ1SF", 2), closed, SendingTnc::kUntilClosed);
    Connect(server.port());
    std::vector<std::string> faults;
    if (!WaitForRecords(2)) faults.push_back("no records arrived: " + Status().toStdString());

    QTimer::singleShot(0, window_.get(),
                       [this] { Find<QAction>(ObjectName(layout::menu::kFileExit))->trigger(); });
    // Only a guard against hanging the test run: Exit ends the loop long before.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(60000);
    if (QApplication::exec() != 0) faults.push_back("Exit did not end the event loop");
    guard.stop();

    if (window_->liveConnection().Active()) faults.push_back("the connection is still active");
    if (session_.Running()) faults.push_back("a run is still decoding");
    // Nothing would keep a program busy that should end: no retry, poll, post or decoding timer.
    for (const QTimer* timer : window_->findChildren<QTimer*>()) {
      if (timer->isActive()) faults.push_back("a timer still runs");
    }
    if (testing::OpenFilesIn(dir_.path()) != 0) faults.push_back("the recording is still open");
    if (!QTest::qWaitFor([&] { return closed.load(); }, 10000)) {
      faults.push_back("the TNC's connection is still open");
    }
    for (const std::string& fault : faults)
      std::fprintf(stderr, "%s\n", fault.c_str());
    std::fflush(stderr);
    // Ends the child here, before the test's own objects are taken down.
    std::_Exit(faults.empty() ? 0 : 1);
  };
  EXPECT_EXIT(exitWhileConnected(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LiveWindow, UnusableForwardingSettingsAreNamedAtStartAndWhileConnected) {
  std::ofstream(dir_ / "conf.ini") << "LIVE_LOG_PATH=" << (dir_ / "live")
                                   << "\nFORWARD_URL=http://127.0.0.1:1/t\nCALLSIGN=DL1ABC\n";
  session_.ApplySettings(ReadSettingsFile(dir_ / "conf.ini", Settings{}));
  const QString problem = QStringLiteral(
      "conf.ini needs all of FORWARD_URL, CALLSIGN, LATITUDE and LONGITUDE to forward");
  {
    // The window as start-up makes it, after the settings.
    MainWindow started(session_, std::make_unique<testing::FakeChooser>());
    EXPECT_EQ(started.findChild<QLineEdit*>(ObjectName(layout::kStatusText))->toolTip(),
              problem + QStringLiteral("; nothing is forwarded"));
  }
  std::atomic<bool> done{false};
  SendingTnc server(TncFrames("BJ1SF", 1), done, SendingTnc::kUntilReleased);
  Connect(server.port());
  ASSERT_TRUE(WaitForRecords(1)) << Status().toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return WholeStatus().endsWith(QStringLiteral("; not forwarding: ") + problem); },
      10000))
      << WholeStatus().toStdString();
  EXPECT_TRUE(WholeStatus().startsWith(QStringLiteral("Connected to 127.0.0.1:")))
      << WholeStatus().toStdString();
  window_->Disconnect();
  done = true;
}

// The TNC dialog, answered when it shows: `host` and `port` typed and Connect clicked, or, when
// `host` is empty, what it offers kept in `offered` and Cancel clicked.
void AnswerTncDialog(const QString& host, const QString& port, QStringList* offered = nullptr) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [=] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog == nullptr || dialog->objectName() != QStringLiteral("tncDialog") ||
          !dialog->isVisible()) {
        continue;
      }
      auto* hostBox = dialog->findChild<QLineEdit*>(QStringLiteral("tncHost"));
      auto* portBox = dialog->findChild<QComboBox*>(QStringLiteral("tncPort"));
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      if (host.isEmpty()) {
        if (offered) *offered = {hostBox->text(), portBox->currentText()};
        buttons->button(QDialogButtonBox::Cancel)->click();
      } else {
        hostBox->setText(host);
        portBox->setCurrentText(port);
        buttons->button(QDialogButtonBox::Ok)->click();
      }
      poll->stop();
      poll->deleteLater();
      return;
    }
  });
  poll->start(10);
}

// Each test runs in a process of its own (ctest), so QSettings first looks for its folder here.
TEST(TncDialog, HostAndPortAreKeptInTheProgramsConfigurationFolder) {
  testing::TempDir dir;
  const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir / "config"));
  SetApplicationNames();

  AnswerTncDialog(QStringLiteral("tnc.example"), QStringLiteral("8001"));
  const std::optional<TncChoice> choice = AskForTnc(nullptr);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->host.toStdString(), "tnc.example");
  EXPECT_EQ(choice->port, 8001);

  // Beside recent.ini, which start-up keeps in the same folder.
  EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
                "/orvanel",
            dir / "config/orvanel");
  EXPECT_EQ(QSettings().fileName().toStdString(), dir / "config/orvanel/Orvanel.conf");
  const std::string stored = testing::ReadText(dir / "config/orvanel/Orvanel.conf");
  EXPECT_NE(stored.find("host=tnc.example"), std::string::npos) << stored;
  EXPECT_NE(stored.find("port=8001"), std::string::npos) << stored;
  EXPECT_FALSE(std::filesystem::exists(dir / "config/Unknown Organization"));

  // Offered the next time.
  QStringList offered;
  AnswerTncDialog(QString(), QString(), &offered);
  EXPECT_FALSE(AskForTnc(nullptr).has_value());
  EXPECT_EQ(offered.join(QLatin1Char(':')).toStdString(), "tnc.example:8001");

  if (configHome.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", configHome);
  }
}

// QSettings of a folder of the test's own, as the program keeps its choices between runs.
class ConfigurationFolder {
 public:
  explicit ConfigurationFolder(const std::string& folder) : saved_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder));
    SetApplicationNames();
  }
  ~ConfigurationFolder() {
    if (saved_.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", saved_);
    }
  }

 private:
  QByteArray saved_;
};

// A serial TNC is chosen in the dialog as a port and a speed, and both are offered the next time
// with whether to connect at start.
TEST(TncDialog, SerialPortSpeedAndReconnectAtStartAreKept) {
  testing::TempDir dir;
  const ConfigurationFolder config(dir / "config");
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog->objectName() != QStringLiteral("tncDialog")) return;
    dialog->findChild<QRadioButton*>(ObjectName(layout::tnc::kUseSerial))->setChecked(true);
    dialog->findChild<QComboBox*>(ObjectName(layout::tnc::kSerialDevice))
        ->setCurrentText(QStringLiteral("/dev/ttyUSB7"));
    auto* speed = dialog->findChild<QComboBox*>(ObjectName(layout::tnc::kSerialSpeed));
    EXPECT_EQ(speed->currentText(), QStringLiteral("9600"));  // at first
    QStringList offered;
    for (int i = 0; i < speed->count(); ++i)
      offered << speed->itemText(i);
    EXPECT_EQ(offered.join(QLatin1Char(' ')),
              QStringLiteral("1200 4800 9600 19200 38400 57600 115200"));
    speed->setCurrentText(QStringLiteral("19200"));
    dialog->findChild<QCheckBox*>(ObjectName(layout::tnc::kReconnectAtStart))->setChecked(true);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    poll->stop();
    poll->deleteLater();
  });
  poll->start(10);
  const std::optional<TncChoice> choice = AskForTnc(nullptr);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(AddressOf(*choice).Text(), "/dev/ttyUSB7:19200");
  EXPECT_TRUE(choice->reconnectAtStart);
  const std::optional<TncChoice> remembered = RememberedTnc();
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(AddressOf(*remembered).Text(), "/dev/ttyUSB7:19200");
  EXPECT_TRUE(remembered->reconnectAtStart);
}

// "Reconnect at start": the window connects by itself to the TNC chosen last, and only then.
TEST_F(LiveWindow, ConnectsAtStartToTheLastTncWhenAsked) {
  const ConfigurationFolder config(dir_ / "config");
  EXPECT_FALSE(window_->ConnectAtStart());  // nothing chosen yet
  std::atomic<bool> done{false};
  SendingTnc server(TncFrames("BJ1SF", 2), done, SendingTnc::kUntilReleased);
  {
    QSettings settings;
    settings.setValue(QStringLiteral("live/host"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("live/port"), server.port());
    settings.setValue(QStringLiteral("live/reconnectAtStart"), false);
  }
  EXPECT_FALSE(window_->ConnectAtStart());
  EXPECT_FALSE(window_->liveConnection().Active());
  QSettings().setValue(QStringLiteral("live/reconnectAtStart"), true);
  EXPECT_TRUE(window_->ConnectAtStart());
  ASSERT_TRUE(WaitForRecords(2)) << Status().toStdString();
  window_->Disconnect();
  done = true;
}

// (A pseudo-terminal is POSIX's; on Windows, scripts/test-windows receives from a COM port.)
#if !defined(_WIN32)
// A serial TNC (a pseudo-terminal here) read on the receiver's thread: its frames arrive as
// records, counted as those of a TCP TNC, and the device that vanishes is retried.
TEST_F(LiveWindow, SerialTncFramesArriveAsRecords) {
  const int tnc = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(tnc, 0);
  ASSERT_EQ(::grantpt(tnc), 0);
  ASSERT_EQ(::unlockpt(tnc), 0);
  const std::string device = ::ptsname(tnc);
  {
    // Raw, so that the bytes pass as they are until the window sets its end.
    const int line = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    termios raw{};
    ::tcgetattr(line, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(line, TCSANOW, &raw);
    ::close(line);
  }
  window_->SetTncAsker([&](QWidget*) {
    TncChoice choice;
    choice.serialDevice = QString::fromStdString(device);
    choice.baud = 19200;
    return std::optional<TncChoice>(choice);
  });
  Find<QAction>(ObjectName(layout::menu::kFileConnect))->trigger();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return WholeStatus().startsWith(QString::fromStdString("Connected to " + device)); },
      30000))
      << WholeStatus().toStdString();
  const auto bytes = testing::Join({TncFrames("BJ1SF", 2), TncFrames("N0CALL", 1)});
  ASSERT_EQ(::write(tnc, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(WaitForRecords(2)) << WholeStatus().toStdString();
  auto* counts = Find<QLabel>(ObjectName(layout::kReceptionCounts.name));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return counts->text().startsWith(QStringLiteral("heard 3 frames, 2 of")); }, 10000))
      << counts->text().toStdString();
  EXPECT_TRUE(WholeStatus().startsWith(
      QString::fromStdString("Connected to " + device + ":19200: 2 records; log ")))
      << WholeStatus().toStdString();
  ::close(tnc);  // unplugged
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return WholeStatus().contains(QStringLiteral("retry")); }, 30000))
      << WholeStatus().toStdString();
  window_->Disconnect();
  EXPECT_NE(StationLogText().find("device " + device + ":19200 opened"), std::string::npos)
      << StationLogText();
}
#endif

TEST_F(LiveWindow, RefusedConnectionSaysWhenTheNextTryIs) {
  Connect(testing::FreePort());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Status().contains(QStringLiteral("retry")); }, 30000));
  EXPECT_TRUE(Status().contains(QStringLiteral("refused"))) << Status().toStdString();
  window_->Disconnect();
}

TEST_F(LiveWindow, FollowedLogShowsWhatIsAppended) {
  const std::string path = dir_ / "growing.kss";
  testing::WriteBytes(path, testing::TelemetryLog("BJ1SF", 2));
  window_->liveConnection().SetFollowInterval(10ms);
  window_->FollowLog(QString::fromStdString(path));
  ASSERT_TRUE(WaitForRecords(2));
  const auto more = testing::TelemetryLog("BJ1SG", 3, 5);
  testing::AppendBytes(path, more);
  ASSERT_TRUE(WaitForRecords(5));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Find<QScrollBar>(ObjectName(layout::kRecordScroll))->value() == 5; }, 5000));
  window_->Disconnect();
  EXPECT_FALSE(window_->liveConnection().Active());
}

// The dialog gives the name as Qt's text; the follower takes it as the file system spells it.
TEST_F(LiveWindow, FollowedLogNamedBeyondAsciiIsRead) {
  const std::string path = dir_ / "Démo Яж.kss";
  testing::WriteBytes(path, testing::TelemetryLog("BJ1SF", 2));
  window_->liveConnection().SetFollowInterval(10ms);
  window_->FollowLog(QString::fromUtf8(path));
  ASSERT_TRUE(WaitForRecords(2)) << Status().toStdString();
  EXPECT_TRUE(Status().contains(QStringLiteral("Démo Яж.kss"))) << Status().toStdString();
  window_->Disconnect();
}

TEST_F(LiveWindow, ForwardsSatelliteFramesWhenTheSettingsAreComplete) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir_ / "data"));
  std::mutex mutex;
  std::vector<std::string> bodies;
  LoopbackServer http(
      [&](Socket& peer, int) {
        const std::string body = testing::ReadRequestBody(peer);
        const std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        SendText(peer, reply);
        std::lock_guard lock(mutex);
        bodies.push_back(body);
      },
      5);
  Settings settings;
  settings.live.logPath = dir_ / "live";
  settings.live.forwardUrl = "http://127.0.0.1:" + std::to_string(http.port()) + "/t";
  settings.live.callsign = "DL1ABC";
  settings.live.latitude = "52.52";
  settings.live.longitude = "-13.4";
  session_.ApplySettings(settings);
  std::atomic<bool> done{false};
  SendingTnc tnc(testing::Join({TncFrames("BJ1SG", 1), TncFrames("N0CALL", 1)}), done,
                 SendingTnc::kUntilReleased);
  Connect(tnc.port());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Status().contains(QStringLiteral("forwarded 1")); }, 30000))
      << Status().toStdString();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(bodies[0].starts_with("noradID=40910&source=DL1ABC&timestamp=")) << bodies[0];
    EXPECT_NE(bodies[0].find("&locator=longLat&longitude=13.4W&latitude=52.52N&version=Orvanel"),
              std::string::npos)
        << bodies[0];
  }
  window_->Disconnect();
  done = true;
  qunsetenv("XDG_DATA_HOME");
}

// Qt's error texts quote the whole URL: a password or token in FORWARD_URL must not reach the
// status line.
TEST_F(LiveWindow, StatusLineNeverShowsTheCredentialsOfTheForwardingUrl) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir_ / "data"));
  LoopbackServer http(
      [&](testing::Socket& peer, int) {
        testing::ReadRequestBody(peer);
        const std::string reply =
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendText(peer, reply);
      },
      5);
  Settings settings;
  settings.live.logPath = dir_ / "live";
  settings.live.forwardUrl =
      "http://station:s3cret@127.0.0.1:" + std::to_string(http.port()) + "/t?token=t0ken";
  settings.live.callsign = "DL1ABC";
  settings.live.latitude = "52.52";
  settings.live.longitude = "-13.4";
  session_.ApplySettings(settings);
  std::atomic<bool> done{false};
  SendingTnc tnc(TncFrames("BJ1SG", 1), done, SendingTnc::kUntilReleased);
  Connect(tnc.port());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return WholeStatus().contains(QStringLiteral("the server answered 404")); }, 30000))
      << WholeStatus().toStdString();
  EXPECT_TRUE(WholeStatus().contains(QStringLiteral("1 rejected"))) << WholeStatus().toStdString();
  for (const char* secret : {"s3cret", "t0ken", "station"})
    EXPECT_FALSE(WholeStatus().contains(QLatin1String(secret))) << WholeStatus().toStdString();
  window_->Disconnect();
  done = true;
  qunsetenv("XDG_DATA_HOME");
}

// direwolf runs beside Linux programs; scripts/test-windows feeds the Windows command line.
#if !defined(_WIN32)
TEST_F(LiveWindow, TelemetryFromDirewolfEqualsTheSameFramesFromAFile) {
  if (!testing::DirewolfInstalled()) {
    GTEST_SKIP() << "SKIPPED: direwolf and gen_packets are not installed (scripts/deps.sh "
                    "installs them); the test against a real TNC did not run";
  }
  const testing::DirewolfPass pass = testing::MakeDirewolfPass(dir_, 6);
  testing::Direwolf tnc(dir_);
  ASSERT_TRUE(tnc.child().Started());
  Connect(tnc.port());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->liveConnection().Connected(); }, 30000))
      << Status().toStdString();
  tnc.Play(pass.audio);
  ASSERT_TRUE(WaitForRecords(pass.frames, 60000)) << Status().toStdString();
  std::vector<std::vector<double>> live;
  for (int n = 1; n <= pass.frames; ++n)
    live.push_back(session_.store().Record(n).values);
  window_->Disconnect();

  Session fromFile;
  fromFile.BeginOpen();
  fromFile.FinishOpen(std::vector<std::string>{pass.log});
  fromFile.RunToEnd();
  ASSERT_EQ(fromFile.store().RecordCount(), pass.frames);
  for (int n = 1; n <= pass.frames; ++n)
    EXPECT_EQ(fromFile.store().Record(n).values, live[static_cast<std::size_t>(n - 1)]) << n;
}
#endif

}  // namespace
}  // namespace orvanel
