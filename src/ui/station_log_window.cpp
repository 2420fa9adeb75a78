/*
 * Shows a station log file in a dialog and keeps adding what is appended to it while the dialog is
 * visible. The constructor builds a selectable path label over a read-only, unwrapped, fixed-font
 * text view, and makes a one-second timer without starting it. showEvent runs Refresh once and
 * then starts the timer; hideEvent stops it, so the reader is polled only while the dialog is
 * shown. Each Refresh appends the reader's new text, keeps the user's scroll place unless the view
 * was at the bottom, and shows the reader's error in the label in place of the path.
 */
#include "ui/station_log_window.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "live/station_log.h"
#include "ui/form_layout.h"
#include "ui/path_text.h"

namespace orvanel {
namespace {

// Lines kept in the view: a few weeks of a busy station; the file keeps its own rotation.
constexpr int kMostLines = 20000;
constexpr int kRefreshMs = 1000;

// Turns a name from the layout table into a QString, byte for byte as Latin-1, for use as a Qt
// object name.
QString Name(std::string_view name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

StationLogWindow::StationLogWindow(const std::string& path, QWidget* parent)
    : QDialog(parent), reader_(std::make_unique<StationLogReader>(path)), path_(QtPath(path)) {
  setObjectName(Name(layout::stationlog::kWindow));
  setWindowTitle(QStringLiteral("Station Log"));
  auto* layout = new QVBoxLayout(this);
  where_ = new QLabel(path_, this);
  where_->setObjectName(Name(layout::stationlog::kPath));
  where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(where_);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(Name(layout::stationlog::kText));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Past 20000 lines the view drops its oldest blocks, so memory stays bounded however long the
  // dialog is open.
  text_->setMaximumBlockCount(kMostLines);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setPlaceholderText(QStringLiteral("No station events yet."));
  layout->addWidget(text_);
  resize(760, 420);
  // The timer is left stopped here; showEvent starts it.
  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, &StationLogWindow::Refresh);
}

StationLogWindow::~StationLogWindow() = default;

void StationLogWindow::Refresh() {
  std::string lines = reader_->NewLines();
  if (!lines.empty()) {
    QScrollBar* scroll = text_->verticalScrollBar();
    // The view follows the newest line unless the user scrolled up to read.
    const bool following = scroll->value() == scroll->maximum();
    // Appending can move the scroll bar, so the position is saved first and put back when the user
    // was not at the bottom.
    const int kept = scroll->value();
    lines.pop_back();  // appendPlainText begins a line of its own
    text_->appendPlainText(QString::fromUtf8(lines.data(), qsizetype(lines.size())));
    // When following, this jumps to the maximum as it stands after the append, which shows the
    // newest line.
    scroll->setValue(following ? scroll->maximum() : kept);
  }
  // The error is checked on every tick, even when nothing new arrived, so the label goes back to
  // the path once the reader reports no error.
  const QString error = QString::fromStdString(reader_->Error());
  where_->setText(error.isEmpty() ? path_ : error);
}

// Refreshing before starting the timer fills the view at once, rather than a second later at the
// first tick.
void StationLogWindow::showEvent(QShowEvent* event) {
  Refresh();
  timer_->start();
  QDialog::showEvent(event);
}

void StationLogWindow::hideEvent(QHideEvent* event) {
  timer_->stop();
  QDialog::hideEvent(event);
}

}  // namespace orvanel
