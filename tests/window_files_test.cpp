// How the window takes logs besides the Open dialog: dropped onto it, from File > Recent Logs,
// and again with File > Reload.
#include <gtest/gtest.h>

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ElementName;
using testing::ObjectName;

using testing::TelemetryLog;
using testing::WriteBytes;

// Each helper that starts a run makes its QSignalSpy on runFinished before acting, so a run that
// ends inside the triggering call is still counted; it waits up to 30 s only when the spy is still
// empty.
class WindowFilesTest : public testing::WindowFixture {
 protected:
  // The whole status text: the line itself may shorten a long path.
  QString Status() { return Find<QLineEdit>(ObjectName(layout::kStatusText))->toolTip(); }
  // The record position as the line shows it, such as "#1 / 15" for the first of fifteen records.
  QString Position() { return Find<QLineEdit>(ObjectName(layout::kPositionText))->text(); }

  // Drags these files over a value box of the window and drops them there; returns whether the
  // window took them.
  bool Drop(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // The drop lands on the centre of the value box with element index 10, standing for any spot
    // inside the window.
    QWidget* target = Find<QLineEdit>(ElementName(layout::kValueArrayName, 10));
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // As in a real drag, the drop is sent only after the enter event was accepted; a refused enter
    // means the window did not take the files.
    if (!enter.isAccepted()) return false;
    QSignalSpy finished(window_.get(), &MainWindow::runFinished);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // Only an accepted drop starts a run, so a refused drop never waits.
    if (drop.isAccepted() && finished.isEmpty()) {
      EXPECT_TRUE(finished.wait(30000));
    }
    return drop.isAccepted();
  }

  QMenu* RecentMenu() {
    auto* menu = Find<QMenu>(ObjectName(layout::menu::kFileRecent));
    // The window fills the list when the menu is about to show, so its actions are read only after
    // this signal.
    emit menu->aboutToShow();  // as when the user opens it
    return menu;
  }
  QStringList RecentTexts() {
    QStringList texts;
    for (QAction* action : RecentMenu()->actions())
      texts << action->text();
    return texts;
  }
  void ChooseRecent(int index) {
    QSignalSpy finished(window_.get(), &MainWindow::runFinished);
    RecentMenu()->actions().at(index)->trigger();
    if (finished.isEmpty()) {
      // An ASSERT in a void helper returns from the helper only; the calling test goes on after a
      // timeout.
      ASSERT_TRUE(finished.wait(30000));
    }
  }
  void Reload() {
    QSignalSpy finished(window_.get(), &MainWindow::runFinished);
    Find<QAction>(ObjectName(layout::menu::kFileReload))->trigger();
    if (finished.isEmpty()) {
      ASSERT_TRUE(finished.wait(30000));
    }
  }
};

TEST_F(WindowFilesTest, DroppedLogsAreDecodedAsIfChosenInTheDialog) {
  WriteBytes(dir_ / "b.kss", TelemetryLog("BJ1SG", 5));
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 10));
  // Dropped as b then a: the selection comes out sorted a, b, and its 10 + 5 records give "#1 /
  // 15", with no call to the chooser.
  ASSERT_TRUE(Drop({QUrl::fromLocalFile(Path("b.kss")), QUrl::fromLocalFile(Path("a.kss"))}));
  EXPECT_EQ(Position(), "#1 / 15");
  EXPECT_EQ(session_.selectedLogs(), (std::vector<std::string>{dir_ / "a.kss", dir_ / "b.kss"}));
  EXPECT_EQ(chooser_->calls, 0);
}

TEST_F(WindowFilesTest, DroppedLogThatCannotBeReadIsNamedInTheStatusLine) {
  ASSERT_TRUE(Drop({QUrl::fromLocalFile(Path("gone.kss"))}));
  // A missing file is still accepted as a drop; the failure shows up as the status text naming the
  // path.
  EXPECT_EQ(Status(), Path("gone.kss") + " could not be read: No such file or directory");
}

TEST_F(WindowFilesTest, DropsOfOtherThingsThanLocalFilesAreRefused) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 3));
  // A web URL, a local file mixed with an ftp URL, and an empty list are all refused, and nothing
  // gets selected.
  EXPECT_FALSE(Drop({QUrl(QStringLiteral("https://example.org/a.kss"))}));
  EXPECT_FALSE(Drop({QUrl::fromLocalFile(Path("a.kss")), QUrl(QStringLiteral("ftp://h/b.kss"))}));
  EXPECT_FALSE(Drop({}));
  EXPECT_TRUE(session_.selectedLogs().empty());
}

TEST_F(WindowFilesTest, RecentLogsRestoreAWholeSelectionAndOutliveTheWindow) {
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 4));
  WriteBytes(dir_ / "b.kss", TelemetryLog("BJ1SG", 2));
  WriteBytes(dir_ / "c.kss", TelemetryLog("BJ1SG", 3));
  const QString store = Path("recent.ini");
  window_->SetRecentLogsFile(store);
  // Before any log is opened with this store, the Recent Logs menu is disabled.
  EXPECT_FALSE(Find<QMenu>(ObjectName(layout::menu::kFileRecent))->isEnabled());

  OpenAndWait(QStringList{Path("c.kss"), Path("b.kss")});
  OpenAndWait(QStringList{Path("a.kss")});
  // The newest selection comes first; a selection of two is named by its first file in sorted
  // order, b before c, plus "and 1 more".
  EXPECT_EQ(RecentTexts(), (QStringList{"&1 a.kss", "&2 b.kss and 1 more"}));

  // Entry 1 reopens b and c, 2 + 3 = 5 records, and moves that selection to the top.
  ChooseRecent(1);
  EXPECT_EQ(Position(), "#1 / 5");
  EXPECT_EQ(session_.selectedLogs(), (std::vector<std::string>{dir_ / "b.kss", dir_ / "c.kss"}));
  EXPECT_EQ(RecentTexts(), (QStringList{"&1 b.kss and 1 more", "&2 a.kss"}));

  // A window of the next run finds them; files gone since are marked, or dropped when nothing
  // of the selection is left.
  std::filesystem::remove(dir_ / "c.kss");
  std::filesystem::remove(dir_ / "a.kss");
  // A fresh Session and MainWindow stand for the next start of the program; only the store file
  // carries the list over.
  Session next;
  next.InitChannelCaptions();
  window_ = std::make_unique<MainWindow>(next, std::make_unique<testing::FakeChooser>());
  window_->SetSliceLength(std::chrono::microseconds(0));
  window_->SetRecentLogsFile(store);
  // The entry of a.kss alone is gone with its file; the b and c entry stays, with c counted as
  // missing.
  EXPECT_EQ(RecentTexts(), (QStringList{"&1 b.kss and 1 more (1 missing)"}));
  ChooseRecent(0);
  // Only b's 2 records are decoded, and the unreadable c is named in the status.
  EXPECT_EQ(Position(), "#1 / 2");
  EXPECT_EQ(Status(), Path("c.kss") + " could not be read: No such file or directory");
  window_.reset();  // before `next` goes
}

TEST_F(WindowFilesTest, ReloadShowsTheNewRecordsOfALogThatGrew) {
  // Reload stays disabled until a log has been opened.
  EXPECT_FALSE(Find<QAction>(ObjectName(layout::menu::kFileReload))->isEnabled());
  WriteBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 4));
  OpenAndWait(QStringList{Path("a.kss")});
  EXPECT_EQ(Position(), "#1 / 4");
  // Three records appended to the same file: Reload reads it again for 4 + 3 = 7, and the
  // chooser's count stays at the one call made before.
  testing::AppendBytes(dir_ / "a.kss", TelemetryLog("BJ1SF", 3));
  Reload();
  EXPECT_EQ(Position(), "#1 / 7");
  EXPECT_EQ(chooser_->calls, 1);
}

}  // namespace
}  // namespace orvanel
