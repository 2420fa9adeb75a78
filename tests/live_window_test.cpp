// Live input in the window (offscreen): a TNC over TCP from loopback servers and from direwolf,
// and a log that grows while it is followed.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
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
#include "direwolf_peer.h"
#include "live_peer.h"
#include "ui/command_line.h"
#include "ui/live_connection.h"
#include "ui/tnc_dialog.h"
#include "window_fixture.h"

namespace orvanel {
namespace {
using testing::TncFrames;

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::SendAll;
using testing::SendText;
using testing::Socket;

class LiveWindow : public testing::WindowFixture {
 protected:
  LiveWindow() {
    Settings settings;
    settings.live.logPath = dir_ / "live";
    session_.ApplySettings(settings);
  }
  void Connect(std::uint16_t port) {
    window_->SetTncAsker([port](QWidget*) {
      return std::optional<TncChoice>(TncChoice{QStringLiteral("127.0.0.1"), port});
    });
    Find<QAction>(QStringLiteral("MenuFileConnect"))->trigger();
  }
  bool WaitForRecords(int count, int ms = 30000) {
    return QTest::qWaitFor([&] { return session_.store().RecordCount() == count; }, ms);
  }
  QString Status() { return Find<QLineEdit>(QStringLiteral("Text4"))->text(); }
  // The whole status text: the line itself may shorten a long path.
  QString WholeStatus() { return Find<QLineEdit>(QStringLiteral("Text4"))->toolTip(); }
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
  auto* scroll = Find<QScrollBar>(QStringLiteral("HScroll1"));
  EXPECT_EQ(scroll->maximum(), 3);
  EXPECT_EQ(scroll->value(), 3);
  EXPECT_TRUE(Status().startsWith(
      QStringLiteral("Connected to 127.0.0.1:%1: 3 records; log ").arg(server.port())))
      << Status().toStdString();
  EXPECT_TRUE(Find<QAction>(QStringLiteral("MenuFileDisconnect"))->isEnabled());
  // Commands work on what has arrived.
  EXPECT_TRUE(Find<QAction>(QStringLiteral("WriteTLMFile"))->isEnabled());

  scroll->setValue(1);
  sendMore = true;
  ASSERT_TRUE(WaitForRecords(5));
  QTest::qWait(50);
  EXPECT_EQ(scroll->maximum(), 5);
  EXPECT_EQ(scroll->value(), 1);

  Find<QAction>(QStringLiteral("WriteTLMFile"))->trigger();
  EXPECT_TRUE(session_.TlmPath().starts_with(dir_ / "live/live-")) << session_.TlmPath();

  Find<QAction>(QStringLiteral("MenuFileDisconnect"))->trigger();
  EXPECT_EQ(Status(),
            QStringLiteral("Disconnected from 127.0.0.1:%1 (5 records)").arg(server.port()));
  EXPECT_FALSE(window_->liveConnection().Active());
  done = true;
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
  EXPECT_FALSE(Find<QAction>(QStringLiteral("MenuFileDisconnect"))->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed.load(); }, 10000))
      << "the TNC's connection is still open";
  EXPECT_EQ(testing::OpenFilesIn(dir_ / "live"), 0);  // the recording is closed
  // The run is the log's alone: none of the received records is left in it.
  ASSERT_EQ(session_.outcomes().size(), 1u);
  EXPECT_EQ(session_.outcomes()[0].path, dir_ / "pass.kss");
  EXPECT_EQ(session_.store().RecordCount(), 3);
  EXPECT_EQ(Find<QScrollBar>(QStringLiteral("HScroll1"))->maximum(), 3);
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
                       [this] { Find<QAction>(QStringLiteral("MenuFileExit"))->trigger(); });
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
    EXPECT_EQ(started.findChild<QLineEdit*>(QStringLiteral("Text4"))->toolTip(),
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
      [&] { return Find<QScrollBar>(QStringLiteral("HScroll1"))->value() == 5; }, 5000));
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
  std::vector<std::array<double, kChannelCount>> live;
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

}  // namespace
}  // namespace orvanel
