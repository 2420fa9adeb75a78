#include "ui/main_window.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTimer>
#include <chrono>
#include <limits>

#include "app/session.h"
#include "ui/artwork.h"
#include "ui/chart_view.h"
#include "ui/form_layout.h"
#include "ui/info_window.h"

namespace orvanel {
namespace {

const QColor kBackground(240, 240, 240);
const QColor kHighlight(255, 255, 192);

QRect Pixels(const layout::Rect& r) {
  const double k = layout::kTwipsPerPixel;
  return QRect(qRound(r.left / k), qRound(r.top / k), qRound(r.width / k), qRound(r.height / k));
}

// Object name of a grid control: its array's name and the channel in parentheses.
QString ArrayName(std::string_view name, int index) {
  return QStringLiteral("%1(%2)").arg(QString::fromLatin1(name)).arg(index);
}

QString ObjectName(const layout::Control& control) {
  return QString::fromLatin1(control.name);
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

class DialogLogChooser : public LogChooser {
 public:
  std::optional<QStringList> Choose(QWidget* parent) override {
    const QStringList paths = QFileDialog::getOpenFileNames(
        parent, QStringLiteral("Open Kiss File"), QString(),
        QStringLiteral("Log Files (*.kss);;Text Files (*.txt);;All Files (*)"));
    if (paths.isEmpty()) return std::nullopt;
    return paths;
  }
};

// Paths as the file system spells them: a name that is not valid UTF-8 keeps its bytes.
std::vector<std::string> FileSystemNames(const QStringList& paths) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths)
    names.push_back(QFile::encodeName(path).toStdString());
  return names;
}

}  // namespace

std::unique_ptr<LogChooser> MakeDialogLogChooser() {
  return std::make_unique<DialogLogChooser>();
}

MainWindow::MainWindow(Session& session, std::unique_ptr<LogChooser> chooser, QWidget* parent)
    : QMainWindow(parent),
      session_(session),
      chooser_(std::move(chooser)),
      exitHandler_([] { QCoreApplication::quit(); }),
      startProgram_([](const QString& program, const QStringList& arguments) {
        // Started without a shell and not waited for; a missing converter is no error.
        QProcess::startDetached(program, arguments);
      }) {
  setObjectName(QString::fromLatin1(layout::kMainWindowName));
  setWindowTitle(QStringLiteral("Orvanel  (Tamsik)"));
  setWindowIcon(ApplicationIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  setFont(DialogFont(8.25));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  setPalette(palette);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(Pixels(layout::kClient).size());
  client->setAutoFillBackground(true);
  setCentralWidget(client);

  BuildMenus();
  BuildGrid(client);
  BuildChartFrame(client);
  BuildBottomRow(client);

  runTimer_ = new QTimer(this);
  runTimer_->setInterval(0);
  connect(runTimer_, &QTimer::timeout, this, &MainWindow::RunSlice);

  Refresh();
  setFixedSize(sizeHint());
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("MnuFile"));
  openAction_ = file->addAction(QStringLiteral("Open Kiss File"), this, &MainWindow::Open);
  openAction_->setObjectName(QStringLiteral("MenuFileOpen"));
  QAction* exit = file->addAction(QStringLiteral("Exit"), this, &MainWindow::Exit);
  exit->setObjectName(QStringLiteral("MenuFileExit"));

  QMenu* tlm = menuBar()->addMenu(QStringLiteral("TLM File"));
  tlm->setObjectName(QStringLiteral("MnuSettings"));
  csvAction_ = tlm->addAction(QStringLiteral("Write CSV File"), this, &MainWindow::WriteCsvFile);
  csvAction_->setObjectName(QStringLiteral("WriteCSVFile"));
  tlmAction_ = tlm->addAction(QStringLiteral("Write TLM File"), this, &MainWindow::WriteTlmFile);
  tlmAction_->setObjectName(QStringLiteral("WriteTLMFile"));

  QAction* info = menuBar()->addAction(QStringLiteral("Info"), this, &MainWindow::ShowInfo);
  info->setObjectName(QStringLiteral("MnuInfo"));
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

  chart_ = new ChartView(chartFrame_);
  chart_->setObjectName(ObjectName(layout::kChart));
  chart_->setGeometry(Pixels(layout::kChart.rect));
  chart_->setToolTip(QStringLiteral("graphical value"));
  chart_->setFont(DialogFont(8.25));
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

  recordScroll_ = new QScrollBar(Qt::Horizontal, client);
  recordScroll_->setObjectName(ObjectName(layout::kRecordScroll));
  recordScroll_->setGeometry(Pixels(layout::kRecordScroll.rect));
  recordScroll_->setSingleStep(1);
  recordScroll_->setPageStep(1);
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

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  snapshotSize_ = centralWidget()->size();
}

void MainWindow::Open() {
  // The dialog is not even shown while a run is in progress; the session refuses it anyway.
  if (!session_.CommandsAllowed()) return;
  session_.BeginOpen();
  const std::optional<QStringList> chosen = chooser_->Choose(this);
  std::optional<std::vector<std::string>> paths;
  if (chosen) paths = FileSystemNames(*chosen);
  StartDecoding(paths);
}

void MainWindow::OpenLogs(const QStringList& paths) {
  session_.BeginOpen();
  StartDecoding(FileSystemNames(paths));
}

void MainWindow::StartDecoding(const std::optional<std::vector<std::string>>& chosen) {
  session_.FinishOpen(chosen);
  runClock_.start();
  chartClock_.invalidate();
  Refresh();
  if (session_.Running()) {
    runTimer_->start();
  } else {
    emit runFinished();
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

void MainWindow::WriteTlmFile() {
  session_.WriteTlmFile();
  Refresh();
}

void MainWindow::Snapshot() {
  if (!session_.CommandsAllowed()) return;
  // The client area's pixels as the screen shows them, as a Windows bitmap.
  const QImage picture = centralWidget()->grab().toImage();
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
    arguments << QFile::decodeName(QByteArray::fromStdString((*converter)[i]));
  startProgram_(QString::fromStdString(converter->front()), arguments);
}

void MainWindow::ShowInfo() {
  ShowInfoWindow(this);
}

void MainWindow::Exit() {
  runTimer_->stop();
  session_.AbortRun();
  exitHandler_();
}

void MainWindow::Refresh() {
  const Screen& screen = session_.screen();

  if (screen.gridRevision != shownGridRevision_) {
    shownGridRevision_ = screen.gridRevision;
    for (int c = 0; c < kChannelCount; ++c) {
      if (QLineEdit* box = values_[static_cast<std::size_t>(c)]) {
        box->setText(QString::fromLatin1(screen.valueTexts[static_cast<std::size_t>(c)]));
        box->setCursorPosition(0);
      }
    }
  }
  if (screen.highlightedChannel != shownHighlight_) {
    shownHighlight_ = screen.highlightedChannel;
    for (int c = 0; c < kChannelCount; ++c) {
      if (QLineEdit* box = values_[static_cast<std::size_t>(c)]) {
        SetBase(box, c == shownHighlight_ ? kHighlight : Qt::white);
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
  setText(satelliteText_, QString::fromLatin1(screen.satelliteText));
  if (screen.scrollMaximum != fittedMaximum_) {
    fittedMaximum_ = screen.scrollMaximum;
    FitPositionText(QStringLiteral("#%1 / %1").arg(std::max(kDefaultMaxRecords, fittedMaximum_)));
  }
  setText(positionText_, QString::fromLatin1(screen.positionText));
  if (statusText_->text() != QString::fromUtf8(screen.statusText)) {
    statusText_->setText(QString::fromUtf8(screen.statusText));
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
  csvAction_->setEnabled(allowed);
  tlmAction_->setEnabled(allowed);
  snapshotButton_->setEnabled(allowed);
  snapshotButton_->setVisible(screen.snapshotVisible);

  // The chart's rows are computed when it is drawn: during a run at most every half second, so
  // that the end of each of many logs does not plot every record again.
  if (session_.ChartRevision() != shownChartRevision_ &&
      (!session_.Running() || !chartClock_.isValid() || chartClock_.elapsed() >= kChartPauseMs)) {
    shownChartRevision_ = session_.ChartRevision();
    chart_->Show(session_.chart());
    chartClock_.start();
  }
}

}  // namespace orvanel
