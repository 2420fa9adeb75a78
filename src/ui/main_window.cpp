#include "ui/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <limits>

#include "app/influx_feed.h"
#include "app/session.h"
#include "live/station_log.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "ui/artwork.h"
#include "ui/chart_view.h"
#include "ui/form_layout.h"
#include "ui/influx_link.h"
#include "ui/info_window.h"
#include "ui/limits_window.h"
#include "ui/live_connection.h"
#include "ui/path_text.h"
#include "ui/satnogs_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/station_log_window.h"
#include "ui/tnc_dialog.h"

namespace orvanel {
namespace {

const QColor kBackground(240, 240, 240);
const QColor kHighlight(255, 255, 192);
// Room for the title bar and the frame, which the window manager adds around the window.
constexpr int kTitleRoom = 40, kFrameRoom = 12;

QRect Pixels(const layout::Rect& r) {
  const double k = layout::kTwipsPerPixel;
  return QRect(qRound(r.left / k), qRound(r.top / k), qRound(r.width / k), qRound(r.height / k));
}

// Object name of a grid control: its array's name and the channel in parentheses.
QString ArrayName(std::string_view name, int index) {
  return QString::fromStdString(layout::ArrayElementName(name, index));
}

QString ObjectName(std::string_view name) {
  return QString::fromLatin1(name);
}

QString ObjectName(const layout::Control& control) {
  return ObjectName(control.name);
}

QFont DialogFont(double points, bool bold = false) {
  // A widely available narrow sans-serif face: every caption fits its place.
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

void SetBase(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, color);
  widget->setPalette(palette);
}

QLineEdit* ReadOnlyBox(QWidget* parent, const QString& name, const QRect& rect) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(name);
  box->setReadOnly(true);
  box->setGeometry(rect);
  box->setTextMargins(0, 0, 0, 0);
  box->setAcceptDrops(false);  // files dropped on a box go to the window
  return box;
}

// A little less room between a selector's circle and its name keeps the longest names whole.
class SelectorStyle : public QProxyStyle {
 public:
  SelectorStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_RadioButtonLabelSpacing) return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// The record scroll bar takes the keyboard: arrows step one record, Page Up and Page Down ten,
// Home and End go to the first and the last. (A scroll bar's controls are inverted for the
// wheel, which would make the left arrow step forward.)
class RecordScrollBar : public QScrollBar {
 public:
  explicit RecordScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    constexpr int kRecordsPerPage = 10;
    int step = 0;
    switch (event->key()) {
      case Qt::Key_Right:
      case Qt::Key_Down:
        step = 1;
        break;
      case Qt::Key_Left:
      case Qt::Key_Up:
        step = -1;
        break;
      case Qt::Key_PageDown:
        step = kRecordsPerPage;
        break;
      case Qt::Key_PageUp:
        step = -kRecordsPerPage;
        break;
      default:
        QScrollBar::keyPressEvent(event);
        return;
    }
    setValue(value() + step);
    event->accept();
  }
};

// The status text as it fits `width` pixels. A path is shortened in the middle, so that the file's
// name and what happened to it stay in view: the path at the start of the text, or else the
// longest word that holds a folder separator (a recording named after "log "). A text without
// one, or still too long, loses its middle rather than its end.
QString FittedStatus(QString path, QString rest, const QFontMetrics& metrics, int width) {
  QString prefix;
  if (path.isEmpty()) {
    qsizetype bestStart = -1, bestLength = 0;
    qsizetype start = 0;
    while (start < rest.size()) {
      qsizetype end = rest.indexOf(QLatin1Char(' '), start);
      if (end < 0) end = rest.size();
      const QStringView word = QStringView(rest).mid(start, end - start);
      const bool isPath = word.contains(QLatin1Char('/')) || word.contains(QLatin1Char('\\'));
      if (isPath && word.size() > bestLength) {
        bestStart = start;
        bestLength = word.size();
      }
      start = end + 1;
    }
    if (bestStart >= 0) {
      prefix = rest.left(bestStart);
      path = rest.mid(bestStart, bestLength);
      rest = rest.mid(bestStart + bestLength);
    }
  }
  const QString whole = prefix + path + rest;
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  if (!path.isEmpty()) {
    const int room = width - metrics.horizontalAdvance(prefix) - metrics.horizontalAdvance(rest);
    if (room >= metrics.averageCharWidth() * 6) {
      // The file's name stays whole where it can; its folders give way.
      const qsizetype cut =
          std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
      const int folderRoom = room - metrics.horizontalAdvance(path.mid(cut));
      if (cut > 0 && folderRoom >= metrics.averageCharWidth() * 6) {
        return prefix + metrics.elidedText(path.left(cut), Qt::ElideMiddle, folderRoom) +
               path.mid(cut) + rest;
      }
      return prefix + metrics.elidedText(path, Qt::ElideMiddle, room) + rest;
    }
  }
  return metrics.elidedText(whole, Qt::ElideMiddle, width);
}

class DialogLogChooser : public LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget* parent, const QString& folder) override {
    const QStringList paths = QFileDialog::getOpenFileNames(
        parent, QStringLiteral("Open Kiss File"), folder,
        QStringLiteral("Log Files (*.kss);;Frame exports (*.csv *.txt);;Text Files (*.txt);;All "
                       "Files (*)"));
    if (paths.isEmpty()) return std::nullopt;
    return paths;
  }
};

class DialogSavePathChooser : public SavePathChooser {
 public:
  std::optional<QString> Choose(QWidget* parent, const QString& title, const QString& suggestedName,
                                const QString& filter) override {
    const QString path = QFileDialog::getSaveFileName(parent, title, suggestedName, filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
  }
};

// Paths as the file system spells them: a name that is not valid UTF-8 keeps its bytes.
std::vector<std::string> FileSystemNames(const QStringList& paths) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths)
    names.push_back(CorePath(path));
  return names;
}

}  // namespace

std::unique_ptr<LogChooser> MakeDialogLogChooser() {
  return std::make_unique<DialogLogChooser>();
}

std::unique_ptr<SavePathChooser> MakeDialogSavePathChooser() {
  return std::make_unique<DialogSavePathChooser>();
}

MainWindow::MainWindow(Session& session, std::unique_ptr<LogChooser> chooser, QWidget* parent)
    : QMainWindow(parent),
      session_(session),
      chooser_(std::move(chooser)),
      saveChooser_(MakeDialogSavePathChooser()),
      exitHandler_([] { QCoreApplication::quit(); }),
      startProgram_([](const QString& program, const QStringList& arguments) {
        // Started without a shell and not waited for.
        return QProcess::startDetached(program, arguments);
      }) {
  setObjectName(QString::fromLatin1(layout::kMainWindowName));
  setWindowTitle(QStringLiteral("Orvanel  (Tamsik)"));
  setWindowIcon(ApplicationIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  setFont(DialogFont(8.25));
  // The window keeps its light grey and black text under any desktop palette; only the chart
  // follows the desktop's colours.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Button, kBackground);
  palette.setColor(QPalette::ButtonText, Qt::black);
  setPalette(palette);

  client_ = new QWidget;
  client_->setObjectName(ObjectName(layout::kClientName));
  client_->setFixedSize(Pixels(layout::kClient).size());
  client_->setAutoFillBackground(true);
  // Where the screen is smaller than the window, the designed layout scrolls inside it.
  clientScroll_ = new QScrollArea(this);
  clientScroll_->setObjectName(QStringLiteral("clientScroll"));
  clientScroll_->setFrameShape(QFrame::NoFrame);
  clientScroll_->setWidget(client_);
  setCentralWidget(clientScroll_);
  setAcceptDrops(true);

  BuildMenus();
  BuildGrid(client_);
  BuildChartFrame(client_);
  BuildBottomRow(client_);

  runTimer_ = new QTimer(this);
  runTimer_->setInterval(0);
  connect(runTimer_, &QTimer::timeout, this, &MainWindow::RunSlice);

  live_ = new LiveConnection(session_, this);
  connect(live_, &LiveConnection::changed, this, &MainWindow::Refresh);
  connect(live_, &LiveConnection::changed, this, [this] {
    if (influx_ != nullptr) influx_->SetLive(live_->Active());
  });
  askForTnc_ = [](QWidget* owner) { return AskForTnc(owner); };
  askForGoTo_ = [](QWidget* owner) -> std::optional<QString> {
    bool ok = false;
    const QString text =
        QInputDialog::getText(owner, QStringLiteral("Go to Record"),
                              QStringLiteral("Record number, or UTC time (2016-03-01 12:30:00):"),
                              QLineEdit::Normal, QString(), &ok);
    if (!ok) return std::nullopt;
    return text;
  };

  Refresh();
  FitToScreen();
  // Centred on the screen, also where no window manager places it; never above its top edge.
  // The frame is not known yet: showEvent lifts a window whose frame then hangs below the screen.
  if (const QScreen* where = screen()) {
    const QRect area = where->availableGeometry();
    move(area.left() + (area.width() - width()) / 2,
         std::max(area.top(), area.top() + (area.height() - height()) / 2));
  }
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(ObjectName(layout::menu::kFile));
  openAction_ = file->addAction(QStringLiteral("&Open Kiss File"), QKeySequence::Open, this,
                                &MainWindow::Open);
  openAction_->setObjectName(ObjectName(layout::menu::kFileOpen));
  connectAction_ =
      file->addAction(QStringLiteral("&Connect to TNC..."), this, &MainWindow::AskAndConnect);
  connectAction_->setObjectName(ObjectName(layout::menu::kFileConnect));
  followAction_ =
      file->addAction(QStringLiteral("&Follow Log..."), this, &MainWindow::AskAndFollow);
  followAction_->setObjectName(ObjectName(layout::menu::kFileFollow));
  disconnectAction_ = file->addAction(QStringLiteral("&Disconnect"), this, &MainWindow::Disconnect);
  disconnectAction_->setObjectName(ObjectName(layout::menu::kFileDisconnect));
  satnogsAction_ = file->addAction(QStringLiteral("Download from &SatNOGS DB..."), this,
                                   [this] { ShowSatnogsDialog(); });
  satnogsAction_->setObjectName(ObjectName(layout::menu::kFileSatnogs));
  recentMenu_ = file->addMenu(QStringLiteral("Recent &Logs"));
  recentMenu_->setObjectName(ObjectName(layout::menu::kFileRecent));
  recentMenu_->setToolTipsVisible(true);
  connect(recentMenu_, &QMenu::aboutToShow, this, &MainWindow::ShowRecentLogs);
  reloadAction_ =
      file->addAction(QStringLiteral("&Reload"), QKeySequence::Refresh, this, &MainWindow::Reload);
  reloadAction_->setObjectName(ObjectName(layout::menu::kFileReload));
  influxAction_ = file->addAction(QStringLiteral("Send Records to &InfluxDB"));
  influxAction_->setObjectName(ObjectName(layout::menu::kFileInflux));
  influxAction_->setCheckable(true);
  connect(influxAction_, &QAction::toggled, this, &MainWindow::SendToInflux);
  file->addSeparator();
  QAction* settings =
      file->addAction(QStringLiteral("&Settings..."), this, &MainWindow::ShowSettings);
  settings->setObjectName(ObjectName(layout::menu::kFileSettings));
  settings->setMenuRole(QAction::PreferencesRole);
  file->addSeparator();
  QAction* exit =
      file->addAction(QStringLiteral("E&xit"), QKeySequence::Quit, this, &MainWindow::Exit);
  exit->setObjectName(ObjectName(layout::menu::kFileExit));

  QMenu* tlm = menuBar()->addMenu(QStringLiteral("&TLM File"));
  tlm->setObjectName(ObjectName(layout::menu::kTlmFile));
  csvAction_ = tlm->addAction(QStringLiteral("Write &CSV File"), this, &MainWindow::WriteCsvFile);
  csvAction_->setObjectName(ObjectName(layout::menu::kWriteCsv));
  plotCsvAction_ = tlm->addAction(QStringLiteral("&Export CSV for Plotting..."), this,
                                  &MainWindow::WritePlotCsvFile);
  plotCsvAction_->setObjectName(ObjectName(layout::menu::kExportPlotCsv));
  tlmAction_ = tlm->addAction(QStringLiteral("Write T&LM File"), this, &MainWindow::WriteTlmFile);
  tlmAction_->setObjectName(ObjectName(layout::menu::kWriteTlm));

  BuildViewMenu();

  QAction* limits = menuBar()->addAction(QStringLiteral("&Limits"), this, &MainWindow::ShowLimits);
  limits->setObjectName(ObjectName(layout::menu::kLimits));
  QAction* info = menuBar()->addAction(QStringLiteral("&Info"), this, &MainWindow::ShowInfo);
  info->setObjectName(ObjectName(layout::menu::kInfo));
  info->setShortcut(QKeySequence::HelpContents);
}

void MainWindow::BuildViewMenu() {
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->setObjectName(ObjectName(layout::menu::kView));
  // T and B work as keys anywhere in the window, as the check boxes in the chart's corner do.
  timeAxisAction_ = view->addAction(QStringLiteral("&Time Axis (UTC)"));
  timeAxisAction_->setObjectName(ObjectName(layout::menu::kViewTimeAxis));
  timeAxisAction_->setCheckable(true);
  timeAxisAction_->setShortcut(QKeySequence(Qt::Key_T));
  connect(timeAxisAction_, &QAction::triggered, this, [this](bool on) {
    session_.SetTimeAxis(on);
    Refresh();
  });
  barsAction_ = view->addAction(QStringLiteral("&Bars"));
  barsAction_->setObjectName(ObjectName(layout::menu::kViewBars));
  barsAction_->setCheckable(true);
  barsAction_->setShortcut(QKeySequence(Qt::Key_B));
  connect(barsAction_, &QAction::triggered, this, [this](bool on) {
    session_.SetBars(on);
    Refresh();
  });
  darkChartAction_ = view->addAction(QStringLiteral("&Dark Chart"));
  darkChartAction_->setObjectName(ObjectName(layout::menu::kViewDarkChart));
  darkChartAction_->setCheckable(true);
  connect(darkChartAction_, &QAction::triggered, this, [this](bool on) {
    SetDarkChart(on);
    if (!recentLogsFile_.isEmpty()) {
      QSettings(recentLogsFile_, QSettings::IniFormat)
          .setValue(QStringLiteral("View/darkChart"), on);
    }
  });
  view->addSeparator();
  goToAction_ = view->addAction(QStringLiteral("&Go to Record..."), this, &MainWindow::GoToRecord);
  goToAction_->setObjectName(ObjectName(layout::menu::kViewGoTo));
  goToAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  view->addSeparator();
  QAction* stationLog =
      view->addAction(QStringLiteral("&Station Log..."), this, &MainWindow::ShowStationLog);
  stationLog->setObjectName(ObjectName(layout::stationlog::kMenuAction));
}

void MainWindow::ShowStationLog() {
  if (stationLogWindow_ == nullptr)
    stationLogWindow_ = new StationLogWindow(StationLogPath(), this);
  stationLogWindow_->show();
  stationLogWindow_->raise();
  stationLogWindow_->activateWindow();
}

void MainWindow::FitToScreen() {
  const QSize designed(client_->width(), client_->height() + menuBar()->sizeHint().height());
  const QScreen* where = screen();
  const QSize room =
      where ? where->availableGeometry().size() - QSize(kFrameRoom, kTitleRoom) : designed;
  if (designed.width() <= room.width() && designed.height() <= room.height()) {
    setFixedSize(designed);
    return;
  }
  // Smaller than the window: the designed layout scrolls, every control within reach, and the
  // window may be made larger up to the whole layout.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  setMinimumSize(std::min(designed.width(), 320), std::min(designed.height(), 240));
  setMaximumSize(designed + QSize(bar, bar));
  // A scroll bar takes room from the other direction: one that fits beside it is not needed.
  const bool vertical = designed.height() > room.height();
  const bool horizontal = designed.width() + (vertical ? bar : 0) > room.width();
  resize(std::min(designed.width() + (vertical ? bar : 0), room.width()),
         std::min(designed.height() + (horizontal ? bar : 0), room.height()));
}

void MainWindow::SetDarkChart(bool on) {
  darkChart_ = on;
  if (darkChartAction_->isChecked() != on) darkChartAction_->setChecked(on);
  QPalette chartColours = QApplication::palette();
  if (on) {
    chartColours.setColor(QPalette::Base, QColor(30, 32, 36));
    chartColours.setColor(QPalette::Text, QColor(224, 226, 230));
    chartColours.setColor(QPalette::Window, QColor(30, 32, 36));
    chartColours.setColor(QPalette::WindowText, QColor(224, 226, 230));
  }
  chart_->setPalette(chartColours);
  // T and B sit on the chart's corner: they take its background.
  for (QCheckBox* box : {barsCheck_, timeCheck_}) {
    QPalette corner = palette();
    if (on) {
      corner.setColor(QPalette::Window, chartColours.color(QPalette::Base));
      corner.setColor(QPalette::Button, chartColours.color(QPalette::Base));
      corner.setColor(QPalette::WindowText, chartColours.color(QPalette::Text));
      corner.setColor(QPalette::Base, QColor(60, 63, 68));
      corner.setColor(QPalette::Text, chartColours.color(QPalette::Text));
    }
    box->setPalette(corner);
  }
}

void MainWindow::ShowBarsApplicable() {
  const bool applies = chart_->BarsApply();
  barsCheck_->setEnabled(applies);
  barsAction_->setEnabled(applies);
  barsCheck_->setToolTip(applies ? QStringLiteral("Bars or a line (B)")
                                 : QStringLiteral("Several channels are always drawn as lines: B "
                                                  "applies to one channel"));
}

void MainWindow::GoToRecord() {
  const std::optional<QString> text = askForGoTo_(this);
  if (!text) return;
  const std::string problem = session_.GoToRecord(text->toStdString());
  if (!problem.empty()) session_.ShowStatus("Go to Record: " + problem);
  Refresh();
}

void MainWindow::BuildGrid(QWidget* client) {
  auto* selectorStyle = new SelectorStyle;
  selectorStyle->setParent(this);
  selectorGroup_ = new QButtonGroup(this);
  selectorGroup_->setExclusive(true);
  for (const layout::GridCell& cell : layout::GridCells()) {
    const int c = cell.channel;
    auto* selector = new QRadioButton(client);
    selector->setObjectName(ArrayName(layout::kSelectorArrayName, c));
    selector->setGeometry(Pixels(cell.selector));
    selector->setStyle(selectorStyle);
    selectorGroup_->addButton(selector, c);
    selector->installEventFilter(this);
    selectors_[static_cast<std::size_t>(c)] = selector;

    values_[static_cast<std::size_t>(c)] =
        ReadOnlyBox(client, ArrayName(layout::kValueArrayName, c), Pixels(cell.value));

    if (cell.unit.width > 0) {
      auto* unit = new QLabel(client);
      unit->setObjectName(ArrayName(layout::kUnitArrayName, c));
      unit->setGeometry(Pixels(cell.unit));
      units_[static_cast<std::size_t>(c)] = unit;
    }
  }
  // Another family's channels take the boxes column by column, each read down, as the eye reads
  // the grid.
  std::vector<const layout::GridCell*> cells;
  for (const layout::GridCell& cell : layout::GridCells())
    cells.push_back(&cell);
  std::stable_sort(cells.begin(), cells.end(), [](const auto* a, const auto* b) {
    return a->selector.left != b->selector.left ? a->selector.left < b->selector.left
                                                : a->selector.top < b->selector.top;
  });
  std::vector<FamilyGridBox> familyGrid;
  for (const layout::GridCell* cell : cells)
    familyGrid.push_back({cell->channel, cell->unit.width > 0});
  session_.SetFamilyGrid(std::move(familyGrid));

  connect(selectorGroup_, &QButtonGroup::idClicked, this, [this](int channel) {
    session_.ChooseChannel(channel);
    Refresh();
  });

  timeText_ = new QLabel(client);
  timeText_->setObjectName(ObjectName(layout::kTimeText));
  timeText_->setGeometry(Pixels(layout::kTimeText.rect));
  timeText_->setFont(DialogFont(8.25, true));
}

void MainWindow::BuildChartFrame(QWidget* client) {
  chartFrame_ = new QGroupBox(client);
  chartFrame_->setObjectName(ObjectName(layout::kChartFrame));
  chartFrame_->setGeometry(Pixels(layout::kChartFrame.rect));
  chartFrame_->setFont(DialogFont(9.75, true));

  receptionCounts_ = new QLabel(chartFrame_);
  receptionCounts_->setObjectName(ObjectName(layout::kReceptionCounts));
  receptionCounts_->setGeometry(Pixels(layout::kReceptionCounts.rect));
  receptionCounts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  receptionCounts_->setFont(DialogFont(8));
  receptionCounts_->hide();

  chart_ = new ChartView(chartFrame_);
  chart_->setObjectName(ObjectName(layout::kChart));
  chart_->setGeometry(Pixels(layout::kChart.rect));
  chart_->setToolTip(QStringLiteral("graphical value"));
  chart_->setFont(DialogFont(8.25));
  chart_->setPalette(QApplication::palette());
  connect(chart_, &ChartView::statusMessage, this, [this](const QString& text) {
    session_.ShowStatus(text.toUtf8().toStdString());
    Refresh();
  });

  barsCheck_ = new QCheckBox(QStringLiteral("B"), chartFrame_);
  barsCheck_->setObjectName(ObjectName(layout::kBarsCheck));
  barsCheck_->setGeometry(Pixels(layout::kBarsCheck.rect));
  barsCheck_->setFont(DialogFont(8.25));
  barsCheck_->setAutoFillBackground(true);
  barsCheck_->raise();  // over the chart's corner, and clickable
  connect(barsCheck_, &QCheckBox::clicked, this, [this](bool checked) {
    session_.SetBars(checked);
    Refresh();
  });

  timeCheck_ = new QCheckBox(QStringLiteral("T"), chartFrame_);
  timeCheck_->setObjectName(ObjectName(layout::kTimeCheck));
  timeCheck_->setGeometry(Pixels(layout::kTimeCheck.rect));
  timeCheck_->setFont(DialogFont(8.25));
  timeCheck_->setAutoFillBackground(true);
  timeCheck_->setToolTip(QStringLiteral("Time axis (UTC) (T)"));
  timeCheck_->raise();
  connect(timeCheck_, &QCheckBox::clicked, this, [this](bool checked) {
    session_.SetTimeAxis(checked);
    Refresh();
  });
  connect(chart_, &ChartView::barsRequested, this, [this](bool on) {
    session_.SetBars(on);
    Refresh();
  });
  connect(chart_, &ChartView::recordClicked, this, [this](int record) {
    if (!session_.screen().scrollEnabled) return;
    session_.ScrollTo(record);
    Refresh();
  });
  connect(chart_, &ChartView::timeAxisRequested, this, [this](bool on) {
    session_.SetTimeAxis(on);
    Refresh();
  });
  connect(chart_, &ChartView::satellitesRequested, this, [this](SatelliteFilter filter) {
    session_.SetSatelliteFilter(filter);
    Refresh();
  });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
      event->type() == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* button = qobject_cast<QAbstractButton*>(watched);
    const int channel = button ? selectorGroup_->id(button) : -1;
    if (channel >= 0 && mouse->button() == Qt::LeftButton &&
        mouse->modifiers().testFlag(Qt::ControlModifier)) {
      // The selectors stay as they are; only the chart's channels change.
      if (event->type() == QEvent::MouseButtonRelease &&
          button->rect().contains(mouse->position().toPoint())) {
        session_.ToggleChartChannel(channel);
        Refresh();
      }
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::BuildBottomRow(QWidget* client) {
  snapshotButton_ = new QPushButton(QStringLiteral("S"), client);
  snapshotButton_->setObjectName(ObjectName(layout::kSnapshotButton));
  snapshotButton_->setGeometry(Pixels(layout::kSnapshotButton.rect));
  connect(snapshotButton_, &QPushButton::clicked, this, &MainWindow::Snapshot);

  statusText_ =
      ReadOnlyBox(client, ObjectName(layout::kStatusText), Pixels(layout::kStatusText.rect));
  statusText_->setFrame(false);
  statusText_->setMaxLength(
      std::numeric_limits<int>::max());  // a long path keeps its reason visible
  QPalette grey = statusText_->palette();
  grey.setColor(QPalette::Base, kBackground);
  grey.setColor(QPalette::Text, QColor(128, 128, 128));
  statusText_->setPalette(grey);

  // Shown only while a long run is in progress, over the right end of the status line.
  progress_ = new QProgressBar(client);
  progress_->setObjectName(QStringLiteral("progress"));
  const QRect status = Pixels(layout::kStatusText.rect);
  progress_->setGeometry(status.right() - 160, status.top(), 160, status.height());
  progress_->setRange(0, 100);
  progress_->setTextVisible(true);
  progress_->setFont(DialogFont(7.5));
  progress_->hide();

  satelliteText_ = new QLabel(client);
  satelliteText_->setObjectName(ObjectName(layout::kSatelliteText));
  satelliteText_->setGeometry(Pixels(layout::kSatelliteText.rect));
  satelliteText_->setFont(DialogFont(12, true));
  QPalette navy = satelliteText_->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  satelliteText_->setPalette(navy);

  positionText_ =
      ReadOnlyBox(client, ObjectName(layout::kPositionText), Pixels(layout::kPositionText.rect));
  positionText_->setFrame(false);
  positionText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetBase(positionText_, kBackground);

  recordScroll_ = new RecordScrollBar(client);
  recordScroll_->setObjectName(ObjectName(layout::kRecordScroll));
  recordScroll_->setGeometry(Pixels(layout::kRecordScroll.rect));
  recordScroll_->setSingleStep(1);
  recordScroll_->setPageStep(1);
  // A thumb that stands out from its track.
  QPalette thumb = recordScroll_->palette();
  thumb.setColor(QPalette::Button, QColor(150, 165, 190));
  recordScroll_->setPalette(thumb);
  connect(recordScroll_, &QScrollBar::valueChanged, this, [this](int value) {
    session_.ScrollTo(value);
    Refresh();
  });
}

void MainWindow::FitPositionText(const QString& widest) {
  // The box keeps its place; a count too wide for the usual font gets a smaller one.
  const int room = positionText_->width() -
                   2 * positionText_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 4;
  QFont font = DialogFont(8.25);
  while (font.pointSizeF() > 5 && QFontMetrics(font).horizontalAdvance(widest) > room) {
    font.setPointSizeF(font.pointSizeF() - 0.25);
  }
  positionText_->setFont(font);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (liftedOntoScreen_) return;
  liftedOntoScreen_ = true;
  // move() placed the frame where the window's own height was centred, so a window that just
  // fits would hang below the screen (or under the taskbar) by its title bar. Once the system has
  // framed it, it is lifted by as much, never above the screen's top.
  QTimer::singleShot(0, this, [this] {
    const QScreen* where = screen();
    if (where == nullptr) return;
    const QRect area = where->availableGeometry();
    const int below = frameGeometry().bottom() - area.bottom();
    if (below > 0) move(x(), std::max(area.top(), y() - below));
  });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  snapshotSize_ = client_->size();
}

void MainWindow::Open() {
  // The dialog is not even shown while a run is in progress; the session refuses it anyway.
  if (!session_.CommandsAllowed()) return;
  live_->Stop();  // a new run: the connection ends first
  session_.BeginOpen();
  // The next log is most often beside the one shown.
  const QString shown = QtPath(session_.CurrentFile());
  const std::optional<QStringList> chosen =
      chooser_->Choose(this, shown.isEmpty() ? QString() : QFileInfo(shown).absolutePath());
  std::optional<std::vector<std::string>> paths;
  if (chosen) paths = FileSystemNames(*chosen);
  StartDecoding(paths);
}

void MainWindow::OpenLogs(const QStringList& paths) {
  // Converting, sorting and listing the names of an archive of 20,000 logs take some ten
  // milliseconds each: the window gets a turn between these steps of the open. The run finds the
  // names in order then and does not sort them again.
  QTimer::singleShot(0, this, [this, names = FileSystemNames(paths)]() mutable {
    SortPathsIgnoringCase(names);
    QTimer::singleShot(
        0, this, [this, sorted = std::move(names)]() mutable { OpenLogFiles(std::move(sorted)); });
  });
}

void MainWindow::OpenLogFiles(std::vector<std::string> paths) {
  live_->Stop();
  session_.BeginOpen();
  StartDecoding(std::move(paths));
}

void MainWindow::Reload() {
  if (!session_.CommandsAllowed() || session_.selectedLogs().empty()) return;
  session_.BeginOpen();
  StartDecoding(std::nullopt);  // the current selection again, as a cancelled dialog does
}

void MainWindow::StartDecoding(std::optional<std::vector<std::string>> chosen) {
  session_.FinishOpen(std::move(chosen));
  // The run exists (so the session refuses other commands) but starts a turn later.
  QTimer::singleShot(0, this, [this] {
    recentLogs_.Add(session_.selectedLogs());
    SaveRecentLogs();
    runClock_.start();
    chartClock_.invalidate();
    Refresh();
    if (session_.Running()) {
      runTimer_->start();
    } else {
      emit runFinished();
    }
  });
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  const bool files = !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) {
    return url.isLocalFile();
  });
  if (files && session_.CommandsAllowed()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (paths.isEmpty() || !session_.CommandsAllowed()) return;
  event->acceptProposedAction();
  OpenLogs(paths);
}

void MainWindow::SetRecentLogsFile(const QString& path) {
  recentLogsFile_ = path;
  QSettings store(path, QSettings::IniFormat);
  std::vector<LogSelection> entries;
  const int count = store.beginReadArray(QStringLiteral("RecentLogs"));
  for (int i = 0; i < count; ++i) {
    store.setArrayIndex(i);
    LogSelection selection;
    for (const QString& log : store.value(QStringLiteral("logs")).toStringList())
      selection.push_back(CorePath(log));
    entries.push_back(std::move(selection));
  }
  store.endArray();
  recentLogs_.Load(std::move(entries));
  SetDarkChart(store.value(QStringLiteral("View/darkChart"), false).toBool());
  Refresh();
}

void MainWindow::SaveRecentLogs() {
  if (recentLogsFile_.isEmpty()) return;
  QSettings store(recentLogsFile_, QSettings::IniFormat);
  store.remove(QStringLiteral("RecentLogs"));
  store.beginWriteArray(QStringLiteral("RecentLogs"));
  int i = 0;
  for (const LogSelection& selection : recentLogs_.Entries()) {
    store.setArrayIndex(i++);
    QStringList logs;
    for (const std::string& log : selection)
      logs << QtPath(log);
    store.setValue(QStringLiteral("logs"), logs);
  }
  store.endArray();
}

void MainWindow::ShowRecentLogs() {
  if (recentLogs_.DropGone(FileExists)) SaveRecentLogs();
  recentMenu_->clear();
  const auto& entries = recentLogs_.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    QStringList logs;
    for (const std::string& log : entries[i])
      logs << QtPath(log);
    QAction* entry = recentMenu_->addAction(QtPath(recentLogs_.MenuText(i, FileExists)), this,
                                            [this, logs] { OpenLogs(logs); });
    entry->setToolTip(logs.join(QLatin1Char('\n')));
  }
}

void MainWindow::RunSlice() {
  QElapsedTimer timer;
  timer.start();
  const bool more = session_.RunSlice(std::chrono::steady_clock::now() + sliceLength_);
  Refresh();
  longestSliceUs_ = std::max<std::int64_t>(longestSliceUs_, timer.nsecsElapsed() / 1000);
  if (!more) {
    runTimer_->stop();
    emit runFinished();
  }
}

void MainWindow::WriteCsvFile() {
  session_.WriteCsvFile();
  Refresh();
}

void MainWindow::WritePlotCsvFile() {
  if (!session_.CommandsAllowed()) return;
  const std::optional<QString> path =
      saveChooser_->Choose(this, QStringLiteral("Export CSV for Plotting"),
                           QStringLiteral("orvanel_plot.csv"), QStringLiteral("CSV Files (*.csv)"));
  if (!path) return;
  session_.WritePlotCsvFile(CorePath(*path));
  Refresh();
}

void MainWindow::WriteTlmFile() {
  session_.WriteTlmFile();
  Refresh();
}

void MainWindow::Snapshot() {
  if (!session_.CommandsAllowed()) return;
  // The client area's pixels as the screen shows them, as a Windows bitmap, at the window's own
  // size: under display scaling the grab has more device pixels, and the converter's crop is
  // measured in the window's.
  QImage picture = client_->grab().toImage();
  if (picture.size() != client_->size()) {
    picture = picture.scaled(client_->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  QByteArray bitmap;
  QBuffer buffer(&bitmap);
  buffer.open(QIODevice::WriteOnly);
  std::optional<std::string_view> bytes;
  if (picture.save(&buffer, "BMP")) {
    bytes.emplace(bitmap.constData(), static_cast<std::size_t>(bitmap.size()));
  }
  const std::optional<std::vector<std::string>> converter = session_.WriteSnapshot(bytes);
  Refresh();
  if (!converter || converter->empty()) return;
  // The outside converter makes a PNG of it; it is not waited for.
  QStringList arguments;
  for (std::size_t i = 1; i < converter->size(); ++i)
    arguments << QtPath((*converter)[i]);
  if (startProgram_(QString::fromStdString(converter->front()), arguments)) return;
  QByteArray png;
  QBuffer pngBuffer(&png);
  pngBuffer.open(QIODevice::WriteOnly);
  std::optional<std::string_view> pngBytes;
  if (picture.save(&pngBuffer, "PNG")) {
    pngBytes.emplace(png.constData(), static_cast<std::size_t>(png.size()));
  }
  session_.WriteSnapshotPng(pngBytes);
  Refresh();
}

void MainWindow::AskAndConnect() {
  if (!session_.CommandsAllowed()) return;
  if (const std::optional<TncChoice> choice = askForTnc_(this)) ConnectToTnc(AddressOf(*choice));
}

void MainWindow::AskAndFollow() {
  if (!session_.CommandsAllowed()) return;
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Follow Log"), QString(),
      QStringLiteral("Log Files (*.kss);;Text Files (*.txt);;All Files (*)"));
  if (!path.isEmpty()) FollowLog(path);
}

void MainWindow::ConnectToTnc(const QString& host, quint16 port) {
  if (!session_.CommandsAllowed()) return;
  live_->ConnectTo(host, port);
}

void MainWindow::ConnectToTnc(const TncAddress& address) {
  if (!session_.CommandsAllowed()) return;
  live_->ConnectTo(address);
}

bool MainWindow::ConnectAtStart() {
  const std::optional<TncChoice> last = RememberedTnc();
  if (!last || !last->reconnectAtStart) return false;
  ConnectToTnc(AddressOf(*last));
  return true;
}

void MainWindow::FollowLog(const QString& path) {
  if (!session_.CommandsAllowed()) return;
  live_->Follow(path);
}

SatnogsDialog* MainWindow::ShowSatnogsDialog() {
  if (satnogsDialog_ == nullptr) {
    satnogsDialog_ = new SatnogsDialog(
        session_, session_.liveSettings(), platform::UserDataFolder(), [this] { Refresh(); }, this);
    // The download makes a run of its own: a live connection ends first.
    connect(satnogsDialog_, &SatnogsDialog::downloadFinished, this, [this] { Refresh(); });
  }
  if (!satnogsDialog_->Running()) live_->Stop();
  satnogsDialog_->show();
  satnogsDialog_->raise();
  return satnogsDialog_;
}

void MainWindow::Disconnect() {
  live_->Stop();
}

void MainWindow::ShowLimits() {
  limitsWindow().show();
  limitsWindow().raise();
  shownLimitRevision_ = ~std::uint64_t{0};
  RefreshLimits();
}

LimitsWindow& MainWindow::limitsWindow() {
  if (limitsWindow_ == nullptr) {
    limitsWindow_ = new LimitsWindow(this);
    connect(limitsWindow_, &LimitsWindow::recordChosen, this, [this](int record) {
      if (record > session_.store().RecordCount()) return;
      session_.ScrollTo(record);
      Refresh();
    });
  }
  return *limitsWindow_;
}

void MainWindow::RefreshLimits() {
  const Screen& screen = session_.screen();
  if (limitsWindow_ != nullptr && limitsWindow_->isVisible() &&
      screen.limitRevision != shownLimitRevision_) {
    shownLimitRevision_ = screen.limitRevision;
    const LimitChecker* checker = session_.limitChecker();
    limitsWindow_->Show(checker != nullptr ? checker->Excursions() : std::vector<Excursion>{},
                        checker != nullptr ? checker->CheckedRecords() : 0, checker != nullptr);
  }
  const std::vector<std::string> notifications = session_.TakeLimitNotifications();
  if (!notifications.empty()) {
    if (!notifier_) notifier_ = std::make_unique<LimitNotifier>(this);
    notifier_->Notify(notifications);
  }
}

void MainWindow::ShowSettings() {
  if (findChild<SettingsDialog*>()) return;  // one at a time
  const std::string& file = settingsSource_.file;
  auto* dialog = new SettingsDialog(SettingValuesIn(file.empty() ? "" : ReadSettingsText(file)),
                                    SettingsFrom(settingsSource_), file, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    std::string said = SaveSettingsChanges(dialog->Changes());
    if (const std::optional<bool> start = dialog->StartWithSessionChange()) {
      // This very program starts, wherever it lies: a copy outside PATH as well as the installed
      // one, whatever PATH the session gives.
      const std::string error =
          *start ? platform::StartWithSession(
                       CorePath(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())))
                 : platform::StopStartingWithSession();
      const std::string text = !error.empty() ? error
                               : *start       ? "Orvanel starts when you log in"
                                              : "Orvanel no longer starts when you log in";
      said = said.empty() ? text : said + "; " + text;
    }
    if (!said.empty()) session_.ShowStatus(said);
    Refresh();
  });
  dialog->open();
}

std::string MainWindow::SaveSettingsChanges(const std::vector<SettingChange>& changes) {
  if (changes.empty()) return {};
  SettingsSource& source = settingsSource_;
  if (source.folders.home.empty() && source.folders.configHome.empty()) {
    source.folders.home = CorePath(QDir::homePath());
  }
  const std::string text = source.file.empty() ? std::string() : ReadSettingsText(source.file);
  const SettingsSaveResult result = SaveSettings(source.folders, source.file, text, changes);
  if (result.ok) {
    source.file = result.writtenFile;
    // In force at once: the snapshot button, the snapshot folder and the next run's limits now,
    // the live keys with the next connection.
    const Settings settings = SettingsFrom(source);
    session_.ApplySettings(settings);
    return settings.problem.empty() ? result.message : result.message + "; " + settings.problem;
  }
  return result.message;
}

void MainWindow::ShowInfo() {
  ShowInfoWindow(this);
}

void MainWindow::Exit() {
  live_->Stop();
  runTimer_->stop();
  session_.AbortRun();
  exitHandler_();
}

void MainWindow::Refresh() {
  const Screen& screen = session_.screen();
  const QString counts = QString::fromStdString(live_->CountsText());
  if (receptionCounts_->text() != counts) receptionCounts_->setText(counts);
  if (receptionCounts_->isHidden() != counts.isEmpty())
    receptionCounts_->setVisible(!counts.isEmpty());

  // While a run goes on, part of a record (the boxes a new log blanks) is not shown: the grid
  // keeps the last whole record until the next one is whole.
  const bool gridWhole = !(screen.recordPartial && session_.Running());
  if (screen.gridRevision != shownGridRevision_ && gridWhole) {
    shownGridRevision_ = screen.gridRevision;
    for (int c = 0; c < kChannelCount; ++c) {
      if (QLineEdit* box = values_[static_cast<std::size_t>(c)]) {
        box->setText(QString::fromLatin1(screen.valueTexts[static_cast<std::size_t>(c)]));
        box->setCursorPosition(0);
        ShowLimitLevel(box, screen.valueLevels[static_cast<std::size_t>(c)],
                       QString::fromLatin1(screen.limitTips[static_cast<std::size_t>(c)]));
      }
    }
  }
  // Every channel on the chart is highlighted, once a channel has been chosen.
  std::vector<int> highlights;
  if (screen.highlightedChannel >= 0) {
    highlights = screen.chartChannels;
    if (std::find(highlights.begin(), highlights.end(), screen.highlightedChannel) ==
        highlights.end()) {
      highlights.push_back(screen.highlightedChannel);
    }
  }
  if (highlights != shownHighlights_) {
    shownHighlights_ = highlights;
    for (int c = 0; c < kChannelCount; ++c) {
      if (QLineEdit* box = values_[static_cast<std::size_t>(c)]) {
        const bool lit = std::find(highlights.begin(), highlights.end(), c) != highlights.end();
        SetBase(box, lit ? kHighlight : Qt::white);
      }
    }
  }
  for (int c = 0; c < kChannelCount; ++c) {
    if (QRadioButton* selector = selectors_[static_cast<std::size_t>(c)]) {
      const QString caption = QString::fromLatin1(screen.channelNames[static_cast<std::size_t>(c)]);
      if (selector->text() != caption) selector->setText(caption);
    }
    if (QLabel* unit = units_[static_cast<std::size_t>(c)]) {
      const QString caption = QString::fromLatin1(screen.unitTexts[static_cast<std::size_t>(c)]);
      if (unit->text() != caption) unit->setText(caption);
    }
  }
  if (screen.checkedSelector != shownChecked_) {
    shownChecked_ = screen.checkedSelector;
    // Switching every selector off needs the group to let go for a moment.
    selectorGroup_->setExclusive(false);
    for (QAbstractButton* button : selectorGroup_->buttons()) {
      button->setChecked(selectorGroup_->id(button) == shownChecked_);
    }
    selectorGroup_->setExclusive(true);
  }

  const auto setText = [](auto* widget, const QString& text) {
    if (widget->text() != text) widget->setText(text);
  };
  setText(timeText_, QString::fromLatin1(screen.timeText));
  // The label follows every frame of a run; it is redrawn a few times a second, and at the end.
  if (!session_.Running() || !labelClock_.isValid() || labelClock_.elapsed() >= kLabelPauseMs) {
    const QString satellite = QString::fromLatin1(screen.satelliteText);
    if (satelliteText_->text() != satellite) {
      satelliteText_->setText(satellite);
      labelClock_.start();
    }
  }
  if (screen.scrollMaximum != fittedMaximum_) {
    fittedMaximum_ = screen.scrollMaximum;
    FitPositionText(QStringLiteral("#%1 / %1").arg(std::max(kDefaultMaxRecords, fittedMaximum_)));
  }
  setText(positionText_, QString::fromLatin1(screen.positionText));
  const QString status = QString::fromUtf8(screen.statusText);
  if (statusText_->toolTip() != status) {
    statusText_->setToolTip(status);
    const std::size_t split = std::min(screen.statusPathLength, screen.statusText.size());
    const QString path = QString::fromUtf8(screen.statusText.data(), qsizetype(split));
    const QString rest = QString::fromUtf8(screen.statusText.data() + split,
                                           qsizetype(screen.statusText.size() - split));
    const int width = statusText_->contentsRect().width() - 4;  // the line edit's own margins
    statusText_->setText(FittedStatus(path, rest, statusText_->fontMetrics(), width));
    statusText_->setCursorPosition(0);
  }
  // A run that takes a while says how far it is, over the end of the status line.
  const bool showProgress =
      session_.Running() && runClock_.isValid() && runClock_.elapsed() >= kQuietRunMs;
  if (showProgress) {
    const std::uint64_t size = session_.CurrentSize();
    progress_->setValue(
        size > 0 ? static_cast<int>(std::min<std::uint64_t>(100, session_.BytesDone() * 100 / size))
                 : 0);
    progress_->setFormat(QString::fromStdString(session_.ProgressText()));
  }
  if (progress_->isVisible() != showProgress) progress_->setVisible(showProgress);
  const QString caption = QString::fromLatin1(screen.chartCaption);
  if (chartFrame_->title() != caption) chartFrame_->setTitle(caption);
  if (barsCheck_->isChecked() != screen.showBars) barsCheck_->setChecked(screen.showBars);
  if (timeCheck_->isChecked() != screen.timeAxis) timeCheck_->setChecked(screen.timeAxis);
  timeAxisAction_->setChecked(screen.timeAxis);
  barsAction_->setChecked(screen.showBars);
  goToAction_->setEnabled(screen.scrollEnabled && session_.store().RecordCount() > 0);

  {
    const QSignalBlocker blocker(recordScroll_);
    recordScroll_->setEnabled(screen.scrollEnabled);
    recordScroll_->setRange(std::min(1, screen.scrollMaximum), screen.scrollMaximum);
    recordScroll_->setValue(screen.scrollValue);
  }

  if (screen.busy) {
    setCursor(Qt::WaitCursor);
  } else {
    unsetCursor();
  }
  const bool allowed = session_.CommandsAllowed();
  openAction_->setEnabled(allowed);
  reloadAction_->setEnabled(allowed && !session_.selectedLogs().empty());
  recentMenu_->setEnabled(allowed && !recentLogs_.Entries().empty());
  csvAction_->setEnabled(allowed);
  plotCsvAction_->setEnabled(allowed);
  tlmAction_->setEnabled(allowed);
  connectAction_->setEnabled(allowed);
  followAction_->setEnabled(allowed);
  disconnectAction_->setEnabled(live_->Active());
  snapshotButton_->setEnabled(allowed);
  snapshotButton_->setVisible(screen.snapshotVisible);

  // The chart's rows are computed when it is drawn: during a run at most every half second, so
  // that the end of each of many logs does not plot every record again.
  if (session_.ChartRevision() != shownChartRevision_ &&
      (!session_.Running() || !chartClock_.isValid() || chartClock_.elapsed() >= kChartPauseMs)) {
    shownChartRevision_ = session_.ChartRevision();
    const LimitChecker* limits = session_.limitChecker();
    chart_->SetLimits(limits != nullptr ? &limits->limits() : nullptr);
    chart_->Show(session_.chart());
    chartClock_.start();
  }
  RefreshLimits();
  ShowBarsApplicable();
  // A window with nothing open says how to begin.
  const bool idle = session_.selectedLogs().empty() && !live_->Active() && !session_.Running() &&
                    session_.store().RecordCount() == 0;
  chart_->SetIdleHint(idle ? QStringLiteral("Open a KISS log (Ctrl+O) or connect to a TNC")
                           : QString());
}

void MainWindow::SendToInflux(bool on) {
  delete influx_;
  influx_ = nullptr;
  if (!on) return;
  std::string problem;
  const std::optional<InfluxTarget> target = InfluxTargetFrom(session_.influxTarget(), problem);
  if (!target) {
    session_.ShowStatus("Send records to InfluxDB: " +
                        (problem.empty() ? std::string("conf.ini sets no INFLUX_URL") : problem));
    const QSignalBlocker quiet(influxAction_);
    influxAction_->setChecked(false);
    Refresh();
    return;
  }
  influx_ =
      new InfluxLink(session_, *target, InfluxQueueBase(), session_.liveSettings().callsign, this);
  influx_->SetLive(live_->Active());
  connect(influx_, &InfluxLink::statusChanged, this, [this](const QString& text) {
    session_.ShowStatus(text.toStdString());
    Refresh();
  });
  influx_->Poll();
}

}  // namespace orvanel
