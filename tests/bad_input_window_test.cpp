// Bad inputs end to end through the real main window, offscreen, driven by its menus and controls:
// what the status line says, that the rest of the run is there, and that nothing stays open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/session.h"
#include "app/settings.h"
#include "bad_input_cases.h"
#include "ui/main_window.h"
#include "window_names.h"

namespace orvanel {
namespace {

using testing::ObjectName;

// A bad log that is still read to its end is named for holding no telemetry.
constexpr const char* kNoTelemetry = " holds no telemetry frame of XW-2E or XW-2F";

using testing::BadLogCase;
using testing::CaseDir;
using testing::FailingFolder;
using testing::NoPermissionOverride;
using testing::WriteBytes;

class ListChooser : public LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget*, const QString&) override { return next; }
  std::optional<QStringList> next;
};

class Window {
 public:
  Window() {
    session_.InitChannelCaptions();
    auto chooser = std::make_unique<ListChooser>();
    chooser_ = chooser.get();
    window_ = std::make_unique<MainWindow>(session_, std::move(chooser));
    window_->SetExitHandler([] {});
    window_->SetSliceLength(std::chrono::microseconds(0));  // one block per turn of the loop
    window_->show();
  }

  template <typename T>
  T* Find(const QString& name) {
    T* widget = window_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  template <typename T>
  T* Find(const layout::Control& control) {
    return Find<T>(ObjectName(control));
  }
  std::string Text(const layout::Control& box) {
    return Find<QLineEdit>(box)->text().toStdString();
  }
  // The whole status text: the line itself may shorten a long path.
  std::string StatusText() { return Find<QLineEdit>(layout::kStatusText)->toolTip().toStdString(); }
  void Trigger(std::string_view action) { Find<QAction>(ObjectName(action))->trigger(); }

  // Chooses the logs in the dialog; `afterChoice` runs before the first turn of the run.
  void Open(const std::vector<std::string>& paths, const std::function<void()>& afterChoice = {}) {
    QStringList chosen;
    for (const std::string& path : paths)
      chosen << QString::fromStdString(path);
    chooser_->next = chosen;
    QSignalSpy finished(window_.get(), &MainWindow::runFinished);
    Trigger(layout::menu::kFileOpen);
    if (afterChoice) afterChoice();
    if (finished.isEmpty()) {
      ASSERT_TRUE(finished.wait(60000));
    }
  }

  // Every command is there again and the pointer is the arrow.
  void ExpectIdle() {
    for (const std::string_view action :
         {layout::menu::kFileOpen, layout::menu::kWriteCsv, layout::menu::kWriteTlm}) {
      EXPECT_TRUE(Find<QAction>(ObjectName(action))->isEnabled()) << action;
    }
    EXPECT_TRUE(Find<QPushButton>(layout::kSnapshotButton)->isEnabled());
    EXPECT_EQ(window_->cursor().shape(), Qt::ArrowCursor);
  }

  Session& session() { return session_; }
  MainWindow& window() { return *window_; }

 private:
  Session session_{'.'};
  ListChooser* chooser_ = nullptr;
  std::unique_ptr<MainWindow> window_;
};

// --- Bad logs in a selection ---------------------------------------------------------------------

class BadLogWindowTest : public ::testing::TestWithParam<BadLogCase> {};

TEST_P(BadLogWindowTest, StatusLineNamesItAndTheRunKeepsTheRest) {
  const BadLogCase& c = GetParam();
  CaseDir dir;
  testing::WriteGoodLogs(dir);
  const std::string bad = dir / "b.kss";
  if (!c.make(bad)) {
    GTEST_SKIP() << "SKIPPED, NOT CHECKED: this machine cannot make the input (" << c.name
                 << "); some need root";
  }
  Window w;
  w.Open({dir / "a.kss"});  // whatever the window opens once and keeps is open from here on
  const int descriptors = testing::OpenDescriptors();
  {
    std::optional<NoPermissionOverride> guard;
    if (c.unreadable) guard.emplace();
    w.Open({dir / "c.kss", bad, dir / "a.kss"}, [&] {
      if (c.deletedAfterChoice) std::filesystem::remove(bad);
    });
  }
  EXPECT_EQ(w.StatusText(),
            c.error.empty() ? bad + kNoTelemetry : bad + " could not be read: " + c.error);
  EXPECT_EQ(w.Text(layout::kPositionText), "#1 / 7");
  EXPECT_EQ(w.Find<QScrollBar>(layout::kRecordScroll)->maximum(), 7);
  EXPECT_EQ(w.Find<QLabel>(layout::kTimeText)->text().toStdString(), testing::ExpectedTimeText(1));
  w.Find<QScrollBar>(layout::kRecordScroll)->setValue(7);
  EXPECT_EQ(w.Find<QLabel>(layout::kTimeText)->text().toStdString(), testing::ExpectedTimeText(7));
  w.ExpectIdle();
  EXPECT_EQ(testing::OpenFilesIn(dir.path()), 0);
  EXPECT_EQ(testing::OpenDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Table, BadLogWindowTest, ::testing::ValuesIn(testing::BadLogCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// --- A log that grows while it is read -----------------------------------------------------------

// Four MiB with 100 numbered telemetry frames, then 1000 more and half of one appended between
// turns of the event loop, in pieces that end inside frames.
TEST(GrowingLogWindow, ReadsToTheNewEndAndShowsWholeRecordsOnly) {
  CaseDir dir;
  const auto start = testing::NumberedFrames(0, 100, 40000);
  auto tail = testing::NumberedFrames(100, 1000);
  const auto last = testing::NumberedFrames(1100, 1);
  tail.insert(tail.end(), last.begin(), last.begin() + static_cast<long>(last.size() / 2));
  WriteBytes(dir / "a.kss", start);
  WriteBytes(dir / "c.kss", testing::TelemetryLog("BJ1SG", 3));

  Window w;
  std::size_t appended = 0;
  std::size_t piece = 0;
  w.Open({dir / "a.kss", dir / "c.kss"}, [&] {
    constexpr std::size_t kPieces[] = {4093, 1, 8191, 13, 16411};
    while (w.session().Running()) {
      QApplication::processEvents();
      if (appended < tail.size() && w.session().outcomes().empty()) {
        const std::size_t n = std::min(kPieces[piece++ % 5], tail.size() - appended);
        testing::AppendBytes(dir / "a.kss", tail.data() + appended, n);
        appended += n;
      }
    }
  });
  ASSERT_EQ(appended, tail.size()) << "the log was read to its end before it was whole";
  const Session& s = w.session();
  ASSERT_EQ(s.outcomes().size(), 2u);
  EXPECT_EQ(s.outcomes()[0].counts.recordsStored, 1100u);
  EXPECT_EQ(s.outcomes()[0].counts.cutOffFrames, 1u);
  EXPECT_EQ(w.Text(layout::kPositionText), "#1 / 1103");
  for (int n = 1; n <= 1100; ++n) {
    ASSERT_EQ(testing::FrameNumber(s.store().Record(n).values), n - 1) << "record " << n;
  }
  w.ExpectIdle();
  EXPECT_EQ(testing::OpenFilesIn(dir.path()), 0);
}

// --- Outputs that cannot be written --------------------------------------------------------------

struct OutputCase {
  const char* name;
  FailingFolder::Kind kind;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputFailureWindowTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailureWindowTest, StatusLineSaysWhyAndTheRecordsStay) {
  CaseDir dir;
  FailingFolder folder(dir.path() / "out", GetParam().kind,
                       {{"pass.kss", testing::TelemetryLog("BJ1SF", 5)}});
  Window w;
  Settings settings;
  settings.imagePath = folder.path().string() + "/";
  w.session().ApplySettings(settings);
  bool converterStarted = false;
  w.window().SetProgramStarter(
      [&](const QString&, const QStringList&) { return converterStarted = true; });
  w.Open({(folder.path() / "pass.kss").string()});
  ASSERT_EQ(w.Text(layout::kPositionText), "#1 / 5");
  w.Find<QScrollBar>(layout::kRecordScroll)->setValue(3);
  const auto previous = std::filesystem::current_path();
  {
    NoPermissionOverride guard;
    std::filesystem::current_path(folder.path());
    const std::string csv = folder.File("all_orvanel.csv");
    w.Trigger(layout::menu::kWriteCsv);
    std::filesystem::current_path(previous);
    EXPECT_EQ(w.StatusText(), csv + " could not be written: " + folder.Reason());

    const std::string report = folder.File("pass.tlm");
    w.Trigger(layout::menu::kWriteTlm);
    EXPECT_EQ(w.StatusText(), report + " could not be written: " + folder.Reason());

    const std::string snapshot = folder.File("orvanel_pass.bmp");
    w.Find<QPushButton>(layout::kSnapshotButton)->click();
    EXPECT_EQ(w.StatusText(), snapshot + " could not be written: " + folder.Reason());
    EXPECT_FALSE(converterStarted);
  }
  EXPECT_EQ(w.Text(layout::kPositionText), "#3 / 5");
  EXPECT_EQ(w.session().store().RecordCount(), 5);
  w.ExpectIdle();
  EXPECT_EQ(testing::OpenFilesIn(dir.path()), 0);

  // Elsewhere the same report can still be written.
  std::filesystem::current_path(dir.path());
  w.Trigger(layout::menu::kWriteCsv);
  std::filesystem::current_path(previous);
  EXPECT_EQ(w.StatusText(), (dir.path() / "all_orvanel.csv").string() + " has been written");
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFailureWindowTest,
                         ::testing::Values(OutputCase{"FullFileSystem", FailingFolder::Kind::Full},
                                           OutputCase{"ReadOnlyFileSystem",
                                                      FailingFolder::Kind::ReadOnly}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- conf.ini ------------------------------------------------------------------------------------

// A conf.ini as start-up reads it, and what the window does with it: the settings are read the
// way the program's start does, a log is decoded and the snapshot button pressed.
struct ConfIniCase {
  const char* name;
  // Makes conf.ini in `dir`.
  std::function<void(const CaseDir& dir)> make;
  bool snapshotVisible;
  // What the snapshot's status line says when it cannot be written where the settings say;
  // empty when it goes to the default folder.
  std::string snapshotFailure;
};

void PrintTo(const ConfIniCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfIniWindowTest : public ::testing::TestWithParam<ConfIniCase> {};

TEST_P(ConfIniWindowTest, StartsWithTheDocumentedSettings) {
  const ConfIniCase& c = GetParam();
  CaseDir dir;
  c.make(dir);
  std::filesystem::create_directory(dir / "shots");
  WriteBytes(dir / "pass.kss", testing::TelemetryLog("BJ1SF", 2));

  Window w;
  Settings defaults;
  defaults.imagePath = dir / "shots/";
  w.session().ApplySettings(ReadSettingsFile(dir / "conf.ini", defaults));
  bool converterStarted = false;
  w.window().SetProgramStarter(
      [&](const QString&, const QStringList&) { return converterStarted = true; });
  w.Open({dir / "pass.kss"});
  EXPECT_EQ(w.Text(layout::kPositionText), "#1 / 2");
  auto* snapshot = w.Find<QPushButton>(layout::kSnapshotButton);
  ASSERT_EQ(snapshot->isVisible(), c.snapshotVisible);
  if (!c.snapshotVisible) return;

  snapshot->click();
  const std::string status = w.StatusText();
  if (c.snapshotFailure.empty()) {
    EXPECT_EQ(status, dir / "shots/orvanel_pass.bmp saved");
    EXPECT_TRUE(std::filesystem::exists(dir / "shots/orvanel_pass.bmp"));
    EXPECT_TRUE(converterStarted);
  } else {
    EXPECT_NE(status.find(c.snapshotFailure), std::string::npos)
        << status.size() << " characters: " << status.substr(0, 100) << "..."
        << status.substr(status.size() - std::min<std::size_t>(status.size(), 100));
    EXPECT_FALSE(converterStarted);
  }
  // Nothing written anywhere but where a snapshot may go.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "conf.ini" || name == "shots" || name == "pass.kss") << name;
  }
  EXPECT_EQ(testing::OpenFilesIn(dir.path()), 0);
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfIniWindowTest,
    ::testing::Values(
        ConfIniCase{"ConfIniIsAFolder",
                    [](const CaseDir& dir) { std::filesystem::create_directory(dir / "conf.ini"); },
                    true, ""},
        ConfIniCase{"BinaryConfIni",
                    [](const CaseDir& dir) {
                      std::vector<std::uint8_t> noise(64 * 1024);
                      testing::FillRandom(noise, 0xC0DB);
                      WriteBytes(dir / "conf.ini", noise);
                    },
                    true, ""},
        // 1 MB, just under the 1 MiB that any settings file may have.
        ConfIniCase{"LineOf1MBThenScreenshotNo",
                    [](const CaseDir& dir) {
                      WriteBytes(dir / "conf.ini",
                                 Bytes(std::string(1000000, 'x') + "\r\nSCREENSHOT=NO\r\n"));
                    },
                    false, ""},
        // Larger than any settings file: not read at all, the defaults hold.
        ConfIniCase{"FileOver1MiBThenScreenshotNo",
                    [](const CaseDir& dir) {
                      WriteBytes(dir / "conf.ini",
                                 Bytes(std::string(1 << 20, 'x') + "\r\nSCREENSHOT=NO\r\n"));
                    },
                    true, ""},
        // The longest value a key may have, but no file name can be that long.
        ConfIniCase{"ImagePathOf4KiB",
                    [](const CaseDir& dir) {
                      WriteBytes(dir / "conf.ini",
                                 Bytes("IMAGE_PATH=/" + std::string(4094, 'd') + "/\n"));
                    },
                    true, " could not be written: File name too long"},
        // A value longer than any real one is ignored: the snapshot goes to the default folder.
        ConfIniCase{"ImagePathOf1MB",
                    [](const CaseDir& dir) {
                      WriteBytes(dir / "conf.ini",
                                 Bytes("IMAGE_PATH=" + dir / std::string(1000000, 'd') + "/\n"));
                    },
                    true, ""},
        // The file system cannot hold a name with a NUL byte: the write must fail, and not go to
        // the name cut at the NUL (which would be the file "sh" beside conf.ini).
        ConfIniCase{"ImagePathWithANulByte",
                    [](const CaseDir& dir) {
                      WriteBytes(dir / "conf.ini",
                                 Bytes("IMAGE_PATH=" + dir / std::string("sh\0ts/", 6) + "\n"));
                    },
                    true, " could not be written: "}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace orvanel
