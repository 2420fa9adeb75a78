// File > Settings...: the dialog made from the key table, its checks, changes in force at once, and
// the start at log-in.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <filesystem>
#include <fstream>

#include "platform/autostart.h"
#include "ui/form_layout.h"
#include "ui/settings_dialog.h"
#include "window_fixture.h"

namespace orvanel {
namespace {

using testing::ObjectName;

namespace names = layout::settings;

// Builds the object name a dialog widget is looked up by: the prefix followed by the key, both
// read as Latin-1, so a field prefix and "LATITUDE" give the name of the latitude field.
QString Named(std::string_view prefix, std::string_view key) {
  return QString::fromLatin1(prefix) + QString::fromLatin1(key);
}

// Before each test, points the window at a conf.ini inside the test's own folder, so every dialog
// reads and writes that file and the tests can compare it byte for byte.
class SettingsWindowTest : public testing::WindowFixture {
 protected:
  SettingsWindowTest() {
    std::filesystem::create_directories(dir_ / "etc/orvanel");
    file_ = dir_ / "etc/orvanel/conf.ini";
    // Written in binary with CR LF ends, a comment line and a line the tests never edit, so a save
    // can be checked to keep all three lines and their line ends exactly.
    std::ofstream(file_, std::ios::binary) << "# my station\r\nFOO=1\r\nLATITUDE=10\r\n";
    SettingsSource source;
    // Every folder lies under the test's folder and the desktop is fixed to Linux, so nothing
    // outside the test's folder is looked at.
    source.folders.programFolder = dir_ / "bin";
    source.folders.configHome = dir_ / "config";
    source.folders.configDirs = dir_ / "etc";
    source.folders.home = dir_ / "home";
    source.folders.desktop = Desktop::Linux;
    source.file = file_;
    // Set in the constructor, so each test's dialog opens on this source.
    window_->SetSettingsSource(source);
  }

  // Opens the dialog through the File menu action, as a user would, then finds it by its object
  // name; tests check the result against null before using it.
  SettingsDialog* OpenDialog() {
    Find<QAction>(ObjectName(layout::menu::kFileSettings))->trigger();
    return Find<SettingsDialog>(QString::fromLatin1(names::kDialog));
  }
  template <typename T>
  T* In(QWidget* dialog, std::string_view prefix, std::string_view key) {
    // findChild searches the whole widget tree of the dialog, so fields inside the scroll area are
    // found too.
    T* widget = dialog->findChild<T*>(Named(prefix, key));
    // A missing widget records a failure naming the key, but the pointer, null included, is still
    // returned.
    EXPECT_NE(widget, nullptr) << key;
    return widget;
  }

  std::string file_;
};

TEST_F(SettingsWindowTest, EveryKeyHasAFieldShowingWhatTheFileSets) {
  SettingsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  // Each key of the table must have both a field and a problem label, each named by its prefix
  // plus the key.
  for (const SettingKey& key : SettingKeys()) {
    QWidget* field = dialog->findChild<QWidget*>(Named(names::kFieldPrefix, key.key));
    EXPECT_NE(field, nullptr) << key.key;
    EXPECT_NE(dialog->findChild<QLabel*>(Named(names::kProblemPrefix, key.key)), nullptr);
  }
  // LATITUDE comes from the file's LATITUDE=10 line, so it is the field's text rather than a
  // placeholder.
  EXPECT_EQ(In<QLineEdit>(dialog, names::kFieldPrefix, "LATITUDE")->text(), "10");
  // A key the file leaves out shows what is in force.
  EXPECT_EQ(In<QLineEdit>(dialog, names::kFieldPrefix, "MAX_RECORDS")->placeholderText(), "2000");
  // Closing without saving leaves conf.ini as the fixture wrote it.
  dialog->reject();
}

TEST_F(SettingsWindowTest, RefusedValueShowsItsReasonBesideItAndCannotBeSaved) {
  SettingsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  auto* save = dialog->findChild<QPushButton*>(QString::fromLatin1(names::kSaveButton));
  ASSERT_NE(save, nullptr);
  auto* latitude = In<QLineEdit>(dialog, names::kFieldPrefix, "LATITUDE");
  auto* reason = In<QLabel>(dialog, names::kProblemPrefix, "LATITUDE");
  // 120 lies outside -90 to 90, so the label beside the field gives the range and Save is
  // disabled; this happens on the text change alone, with nothing pressed.
  latitude->setText(QStringLiteral("120"));
  EXPECT_TRUE(reason->text().contains(QStringLiteral("-90 to 90"))) << reason->text().toStdString();
  EXPECT_FALSE(save->isEnabled());
  // 52.5 is in range: the label empties and Save is enabled again.
  latitude->setText(QStringLiteral("52.5"));
  EXPECT_EQ(reason->text(), QString());
  EXPECT_TRUE(save->isEnabled());
  dialog->reject();
}

TEST_F(SettingsWindowTest, SecretsAreMasked) {
  SettingsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  for (const SettingKey& key : SettingKeys()) {
    auto* edit = dialog->findChild<QLineEdit*>(Named(names::kFieldPrefix, key.key));
    if (edit == nullptr) continue;
    // Only line-edit fields are checked, and combo boxes are skipped; a field must echo as a
    // password exactly when its key is marked secret.
    EXPECT_EQ(edit->echoMode() == QLineEdit::Password, key.secret) << key.key;
  }
  dialog->reject();
}

TEST_F(SettingsWindowTest, SavedChangeIsInForceAtOnceAndTheFileKeepsItsLines) {
  // Visible before the save; after SCREENSHOT=NO is saved it must be hidden at once, without
  // reopening the window.
  auto* snapshot = Find<QPushButton>(QString::fromLatin1(layout::kSnapshotButton.name));
  ASSERT_TRUE(snapshot->isVisible());
  SettingsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  In<QComboBox>(dialog, names::kFieldPrefix, "SCREENSHOT")->setCurrentText(QStringLiteral("NO"));
  In<QLineEdit>(dialog, names::kFieldPrefix, "MAX_RECORDS")->setText(QStringLiteral("5"));
  dialog->findChild<QPushButton*>(QString::fromLatin1(names::kSaveButton))->click();

  EXPECT_FALSE(snapshot->isVisible());
  // The three original lines stay byte for byte and the two changed keys follow them, also ending
  // in CR LF.
  EXPECT_EQ(testing::ReadText(file_),
            "# my station\r\nFOO=1\r\nLATITUDE=10\r\nSCREENSHOT=NO\r\nMAX_RECORDS=5\r\n");
  // The next run keeps five records, without a restart.
  testing::WriteBytes(dir_ / "a.kss", testing::TelemetryLog("BJ1SF", 8));
  // Eight frames are read but only five records are kept, so MAX_RECORDS=5 applies to the next run
  // without a restart.
  OpenAndWait(QStringList{Path("a.kss")});
  EXPECT_EQ(session_.store().RecordCount(), 5);
}

// The box shows the session's own entry, so an entry deleted by hand shows unticked, and saving
// writes or removes it without touching conf.ini.
TEST_F(SettingsWindowTest, StartAtLogInBoxShowsAndSwitchesTheSessionEntry) {
#ifdef _WIN32
  GTEST_SKIP() << "SKIPPED, NOT CHECKED here: on Windows the entry is the user's own Run value, "
                  "which autostart_test.cpp writes and removes";
#endif
  // Whether the variable was set is kept apart from its value, so the end of the test can tell an
  // unset variable from an empty one and restore either.
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_ / "xdg"));
  // Where the session's log-in entry lies once XDG_CONFIG_HOME points into the test's folder.
  const std::string entry = dir_ / "xdg/autostart/orvanel.desktop";
  // Read before any save, so later reads can show that the box never writes conf.ini.
  const std::string conf = testing::ReadText(file_);
  auto* status = Find<QLineEdit>(QString::fromLatin1(layout::kStatusText.name));
  // Opens the dialog, sets the box and saves; when the dialog or box is missing it records a
  // failure and returns without saving.
  const auto saveWith = [&](bool start) {
    SettingsDialog* dialog = OpenDialog();
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return;
    auto* box = dialog->findChild<QCheckBox*>(QString::fromLatin1(names::kStartWithSession));
    EXPECT_NE(box, nullptr);
    if (box == nullptr) return;
    box->setChecked(start);
    dialog->findChild<QPushButton*>(QString::fromLatin1(names::kSaveButton))->click();
    // Gone before the next one opens: the window shows one at a time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  // Opens the dialog, reports whether the box is ticked and closes without saving; a missing
  // dialog or box counts as unticked.
  const auto shown = [&] {
    SettingsDialog* dialog = OpenDialog();
    if (dialog == nullptr) return false;
    auto* box = dialog->findChild<QCheckBox*>(QString::fromLatin1(names::kStartWithSession));
    const bool checked = box != nullptr && box->isChecked();
    dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return checked;
  };

  // The fresh folder holds no entry yet, so the box starts unticked.
  EXPECT_FALSE(shown());
  saveWith(true);
  EXPECT_EQ(status->toolTip(), QStringLiteral("Orvanel starts when you log in"));
  const std::string text = testing::ReadText(entry);
  // The entry must run this very executable, found by looking for its Exec line.
  EXPECT_NE(text.find("\nExec=" + QCoreApplication::applicationFilePath().toStdString() + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(testing::ReadText(file_), conf);
  EXPECT_TRUE(shown());

  // Deleted by hand: shown unticked.
  std::filesystem::remove(entry);
  EXPECT_FALSE(shown());
  saveWith(true);
  EXPECT_TRUE(std::filesystem::exists(entry));
  saveWith(false);
  EXPECT_EQ(status->toolTip(), QStringLiteral("Orvanel no longer starts when you log in"));
  EXPECT_FALSE(std::filesystem::exists(entry));

  // A folder that cannot be made: the status line names it and says why.
  std::filesystem::remove_all(dir_ / "xdg");
  // A file named xdg stands where the folder would be, so making xdg/autostart fails with "Not a
  // directory"; the tooltip names that path and reason, and the box stays unticked.
  testing::WriteBytes(dir_ / "xdg", {'x'});
  saveWith(true);
  EXPECT_EQ(status->toolTip(),
            QString::fromStdString("Could not make the folder " + (dir_ / "xdg/autostart") +
                                   ": Not a directory"));
  EXPECT_FALSE(shown());

  // Restores the variable as it was, so later tests in the process see the user's own setting.
  if (hadConfig) {
    qputenv("XDG_CONFIG_HOME", savedConfig);
  } else {
    qunsetenv("XDG_CONFIG_HOME");
  }
}

// On a laptop's screen (ctest's window_tests_on_a_laptop_screen: 1366x768 less a taskbar) the
// fields scroll, and the buttons and the log-in box stay on the screen, with room for a title bar.
TEST_F(SettingsWindowTest, OnALowScreenTheFieldsScrollAndTheButtonsStayInView) {
  SettingsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  // The available geometry leaves out the taskbar, so the checks use only the height a window can
  // really take.
  const QRect area = dialog->screen()->availableGeometry();
  auto* scroll = dialog->findChild<QScrollArea*>(QString::fromLatin1(names::kFieldsScroll));
  ASSERT_NE(scroll, nullptr);
  // Only a screen 760 pixels high or less is checked; on a higher one every field fits and there
  // is nothing to scroll.
  if (area.height() > 760) GTEST_SKIP() << "the screen is high enough for every field";
  dialog->adjustSize();
  // Leaves 40 pixels for the title bar, which the dialog's height does not include.
  EXPECT_LE(dialog->height() + 40, area.height());
  for (QWidget* below : {static_cast<QWidget*>(dialog->findChild<QPushButton*>(
                             QString::fromLatin1(names::kSaveButton))),
                         static_cast<QWidget*>(dialog->findChild<QCheckBox*>(
                             QString::fromLatin1(names::kStartWithSession)))}) {
    ASSERT_NE(below, nullptr);
    // Maps each widget's rectangle into dialog coordinates; it must lie wholly inside the dialog,
    // so no part of it is cut off.
    const QRect inDialog(below->mapTo(dialog, QPoint(0, 0)), below->size());
    EXPECT_TRUE(dialog->rect().contains(inDialog)) << below->objectName().toStdString();
  }
  // The last field can be scrolled to.
  QWidget* last = In<QWidget>(dialog, names::kFieldPrefix, SettingKeys().back().key);
  ASSERT_NE(last, nullptr);
  scroll->ensureWidgetVisible(last);
  const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
  dialog->reject();
}

}  // namespace
}  // namespace orvanel
