// Pieces the window tests share.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QSignalSpy>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/session.h"
#include "test_files.h"
#include "ui/main_window.h"
#include "window_names.h"

namespace orvanel::testing {

// The open command's dialog, answered by the test: the paths in `next`, or a cancel (nullopt).
class FakeChooser final : public LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget*, const QString& folder) override {
    ++calls;
    lastFolder = folder;
    return next;
  }
  std::optional<QStringList> next;
  int calls = 0;
  QString lastFolder;  // where the dialog would have opened
};

// A shown main window on its own session, decoding one block per turn of the event loop, with
// a temporary folder for its logs.
class WindowFixture : public ::testing::Test {
 protected:
  explicit WindowFixture(char mark = '.') : session_(mark) {
    session_.InitChannelCaptions();
    auto chooser = std::make_unique<FakeChooser>();
    chooser_ = chooser.get();
    window_ = std::make_unique<MainWindow>(session_, std::move(chooser));
    window_->SetSliceLength(std::chrono::microseconds(0));
    window_->show();
  }

  template <typename T>
  T* Find(const QString& name) {
    T* widget = window_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }

  // Chooses these logs in the (fake) dialog and waits until the run ends.
  void OpenAndWait(std::optional<QStringList> chosen) {
    chooser_->next = std::move(chosen);
    QSignalSpy finished(window_.get(), &MainWindow::runFinished);
    Find<QAction>(ObjectName(layout::menu::kFileOpen))->trigger();
    if (finished.isEmpty()) {
      ASSERT_TRUE(finished.wait(30000));
    }
  }
  QString Path(const std::string& name) { return QString::fromStdString(dir_ / name); }

  TempDir dir_;
  Session session_;
  FakeChooser* chooser_ = nullptr;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace orvanel::testing
