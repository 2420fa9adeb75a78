/*
 * Shows limit excursions in three ways. ShowLimitLevel styles a value box by its level.
 * LimitsWindow lists excursions in a read-only, single-row-selection table and emits the first
 * record of a chosen row. LimitNotifier posts red-limit texts as system tray messages. Show fills
 * the table and firstRecords_ in the same loop, so row i always maps to firstRecords_[i].
 */
#include "ui/limits_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QVBoxLayout>

#include "output/limits_report.h"
#include "telemetry/channel_table.h"
#include "telemetry/value_text.h"
#include "ui/chart_limits.h"

namespace orvanel {

void ShowLimitLevel(QLineEdit* box, LimitLevel level, const QString& tip) {
  // An empty style sheet for Ok brings the box back to its plain look.
  QString style;
  if (level != LimitLevel::Ok) {
    const bool red = level == LimitLevel::Red;
    style =
        QStringLiteral(
            "QLineEdit { background-color: %1; color: black; border: 2px %2 %3; "
            "padding: 0px; font-weight: %4; }")
            .arg(LimitFill(level).name(), red ? QStringLiteral("solid") : QStringLiteral("dashed"),
                 LimitFrame(level).name(), red ? QStringLiteral("bold") : QStringLiteral("normal"));
  }
  // The style sheet and tooltip are set only when they change, so repeated calls with the same
  // level and tip do not restyle the box.
  if (box->styleSheet() != style) box->setStyleSheet(style);
  if (box->toolTip() != tip) box->setToolTip(tip);
}

LimitsWindow::LimitsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LimitsWindow"));
  setWindowTitle(QStringLiteral("Limits"));
  auto* layout = new QVBoxLayout(this);
  table_ = new QTableWidget(this);
  table_->setObjectName(QStringLiteral("LimitsTable"));
  table_->setColumnCount(7);
  table_->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Satellite"),
                                     QStringLiteral("Channel"), QStringLiteral("Level"),
                                     QStringLiteral("First"), QStringLiteral("Last"),
                                     QStringLiteral("Extreme")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_);
  auto* hint = new QLabel(QStringLiteral("Click an excursion to show its first record."), this);
  hint->setObjectName(QStringLiteral("LimitsHint"));
  layout->addWidget(hint);
  // A row of -1, or one past the end of firstRecords_, is ignored.
  const auto choose = [this](int row) {
    if (row >= 0 && static_cast<std::size_t>(row) < firstRecords_.size())
      emit recordChosen(firstRecords_[static_cast<std::size_t>(row)]);
  };
  // A click and an activation both choose the row; which keys or clicks activate a row depends on
  // the platform.
  connect(table_, &QTableWidget::cellClicked, this, [choose](int row, int) { choose(row); });
  connect(table_, &QTableWidget::cellActivated, this, [choose](int row, int) { choose(row); });
  resize(640, 320);
}

void LimitsWindow::Show(const std::vector<Excursion>& excursions, int records, bool limitsLoaded) {
  // Sorting happens on a copy, because the caller's vector is const.
  const std::vector<Excursion> sorted = ExcursionsByTime(excursions);
  table_->setRowCount(static_cast<int>(sorted.size()));
  firstRecords_.clear();
  int row = 0;
  for (const Excursion& e : sorted) {
    const Channel& channel = ChannelAt(e.channel);
    QString extreme = QString::fromStdString(ExtremeText(e));
    if (!channel.unit.empty())
      extreme += QLatin1Char(' ') +
                 QString::fromLatin1(channel.unit.data(), qsizetype(channel.unit.size()));
    // The level's full name becomes the tooltip of the level cell, whose text only says RED or
    // yellow.
    const QString level = QString::fromLatin1(LevelName(e.level).data());
    const QStringList cells = {
        QString::fromLatin1(SingleLineText(e.timeText)),
        QString::fromStdString(SatelliteShortName(e.satellite)),
        QString::fromLatin1(channel.name.data(), qsizetype(channel.name.size())),
        e.level == LimitLevel::Red ? QStringLiteral("RED") : QStringLiteral("yellow"),
        QString::number(e.firstRecord),
        QString::number(e.lastRecord),
        extreme};
    for (int column = 0; column < cells.size(); ++column) {
      auto* item = new QTableWidgetItem(cells[column]);
      if (column == 3) {
        // The level's own cell in its colour, with black text in any theme; red also in capitals
        // and bold.
        item->setBackground(LimitFill(e.level));
        item->setForeground(Qt::black);
        QFont font = item->font();
        font.setBold(e.level == LimitLevel::Red);
        item->setFont(font);
        item->setToolTip(level);
      }
      // The First and Last record numbers are right-aligned like numbers.
      if (column == 4 || column == 5) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(row, column, item);
    }
    firstRecords_.push_back(e.firstRecord);
    ++row;
  }
  table_->resizeColumnsToContents();
  setWindowTitle(
      !limitsLoaded
          ? QStringLiteral("Limits: none loaded (LIMITS= in conf.ini)")
          : QStringLiteral("Limits: %1 excursions in %2 records").arg(sorted.size()).arg(records));
}

void LimitNotifier::Notify(const std::vector<std::string>& texts) {
  // With no texts, or where the tray cannot show messages, the function returns before any tray
  // icon is made.
  if (texts.empty() || !QSystemTrayIcon::isSystemTrayAvailable() ||
      !QSystemTrayIcon::supportsMessages()) {
    return;
  }
  // The tray icon is made on the first notification and kept for later ones; window_ owns it as
  // its Qt parent.
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(window_->windowIcon(), window_);
    tray_->setToolTip(QStringLiteral("Orvanel"));
    tray_->show();
  }
  // Each text is shown as its own warning message, asked to stay for 10000 ms (10 seconds).
  for (const std::string& text : texts)
    tray_->showMessage(QStringLiteral("Orvanel: red limit"), QString::fromStdString(text),
                       QSystemTrayIcon::Warning, 10000);
}

}  // namespace orvanel
