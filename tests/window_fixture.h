// Pieces the window tests share.
#pragma once

#include <QStringList>
#include <optional>

#include "ui/main_window.h"

namespace orvanel::testing {

// The open command's dialog, answered by the test: the paths in `next`, or a cancel (nullopt).
class FakeChooser final : public LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget*) override {
    ++calls;
    return next;
  }
  std::optional<QStringList> next;
  int calls = 0;
};

}  // namespace orvanel::testing
