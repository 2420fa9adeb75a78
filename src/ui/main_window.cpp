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
#include "output/file_output.h"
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

// Name with the index of a control array, as the window's controls are known: Text1(10).
QString ArrayName(const char* name, int index) {
  return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

QFont DialogFont(double points, bool bold = false) {
  // The closest widely available face to the classic dialog font, narrow enough for the captions.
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
  setObjectName(QStringLiteral("Form1"));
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
    selector->setObjectName(ArrayName("Option1", c));
    selector->setGeometry(Pixels(cell.selector));
    selector->setStyle(selectorStyle);
    selectorGroup_->addButton(selector, c);
    selectors_[static_cast<std::size_t>(c)] = selector;

    values_[static_cast<std::size_t>(c)] =
        ReadOnlyBox(client, ArrayName("Text1", c), Pixels(cell.value));

    if (cell.unit.width > 0) {
      auto* unit = new QLabel(client);
      unit->setObjectName(ArrayName("Label2", c));
      unit->setGeometry(Pixels(cell.unit));
      units_[static_cast<std::size_t>(c)] = unit;
    }
  }
  connect(selectorGroup_, &QButtonGroup::idClicked, this, [this](int channel) {
    session_.SelectorClicked(channel);
    Refresh();
  });

  label1_ = new QLabel(client);
  label1_->setObjectName(QString::fromLatin1(layout::kLabel1.name));
  label1_->setGeometry(Pixels(layout::kLabel1.rect));
  label1_->setFont(DialogFont(8.25, true));
}

void MainWindow::BuildChartFrame(QWidget* client) {
  frame1_ = new QGroupBox(client);
  frame1_->setObjectName(QString::fromLatin1(layout::kFrame1.name));
  frame1_->setGeometry(Pixels(layout::kFrame1.rect));
  frame1_->setFont(DialogFont(9.75, true));

  chart_ = new ChartView(frame1_);
  chart_->setObjectName(QString::fromLatin1(layout::kMSChart1.name));
  chart_->setGeometry(Pixels(layout::kMSChart1.rect));
  chart_->setToolTip(QStringLiteral("graphical value"));
  chart_->setFont(DialogFont(8.25));
  connect(chart_, &ChartView::statusMessage, this, [this](const QString& text) {
    session_.ShowStatus(text.toUtf8().toStdString());
    Refresh();
  });

  check1_ = new QCheckBox(QStringLiteral("B"), frame1_);
  check1_->setObjectName(QString::fromLatin1(layout::kCheck1.name));
  check1_->setGeometry(Pixels(layout::kCheck1.rect));
  check1_->setFont(DialogFont(8.25));
  check1_->setAutoFillBackground(true);
  check1_->raise();  // over the chart's corner, and clickable
  connect(check1_, &QCheckBox::clicked, this, [this](bool checked) {
    session_.SetBars(checked);
    Refresh();
  });
}

void MainWindow::BuildBottomRow(QWidget* client) {
  command1_ = new QPushButton(QStringLiteral("S"), client);
  command1_->setObjectName(QString::fromLatin1(layout::kCommand1.name));
  command1_->setGeometry(Pixels(layout::kCommand1.rect));
  connect(command1_, &QPushButton::clicked, this, &MainWindow::Snapshot);

  text4_ =
      ReadOnlyBox(client, QString::fromLatin1(layout::kText4.name), Pixels(layout::kText4.rect));
  text4_->setFrame(false);
  text4_->setMaxLength(std::numeric_limits<int>::max());  // a long path keeps its reason visible
  QPalette grey = text4_->palette();
  grey.setColor(QPalette::Base, kBackground);
  grey.setColor(QPalette::Text, QColor(128, 128, 128));
  text4_->setPalette(grey);

  label3_ = new QLabel(client);
  label3_->setObjectName(QString::fromLatin1(layout::kLabel3.name));
  label3_->setGeometry(Pixels(layout::kLabel3.rect));
  label3_->setFont(DialogFont(12, true));
  QPalette navy = label3_->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  label3_->setPalette(navy);

  text2_ =
      ReadOnlyBox(client, QString::fromLatin1(layout::kText2.name), Pixels(layout::kText2.rect));
  text2_->setFrame(false);
  text2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetBase(text2_, kBackground);

  hscroll1_ = new QScrollBar(Qt::Horizontal, client);
  hscroll1_->setObjectName(QString::fromLatin1(layout::kHScroll1.name));
  hscroll1_->setGeometry(Pixels(layout::kHScroll1.rect));
  hscroll1_->setSingleStep(1);
  hscroll1_->setPageStep(1);
  connect(hscroll1_, &QScrollBar::valueChanged, this, [this](int value) {
    session_.ScrollTo(value);
    Refresh();
  });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  picture3Size_ = centralWidget()->size();
}

void MainWindow::Open() {
  if (!session_.screen().commandsEnabled) return;
  session_.BeginOpen();
  const std::optional<QStringList> chosen = chooser_->Choose(this);
  std::optional<std::vector<std::string>> paths;
  if (chosen) {
    paths.emplace();
    for (const QString& path : *chosen)
      paths->push_back(QFile::encodeName(path).toStdString());
  }
  StartDecoding(paths);
}

void MainWindow::OpenLogs(const QStringList& paths) {
  if (!session_.screen().commandsEnabled) return;
  session_.BeginOpen();
  std::vector<std::string> chosen;
  for (const QString& path : paths)
    chosen.push_back(QFile::encodeName(path).toStdString());
  StartDecoding(chosen);
}

void MainWindow::StartDecoding(const std::optional<std::vector<std::string>>& chosen) {
  session_.FinishOpen(chosen);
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
  if (!session_.screen().commandsEnabled) return;
  session_.WriteCsvFile();
  Refresh();
}

void MainWindow::WriteTlmFile() {
  if (!session_.screen().commandsEnabled) return;
  session_.WriteTlmFile();
  Refresh();
}

void MainWindow::Snapshot() {
  if (!session_.screen().commandsEnabled) return;
  // The client area's pixels as the screen shows them, as a Windows bitmap.
  const QImage picture3 = centralWidget()->grab().toImage();
  QByteArray bitmap;
  QBuffer buffer(&bitmap);
  buffer.open(QIODevice::WriteOnly);
  const std::string path = session_.SnapshotPath();
  std::string error =
      picture3.save(&buffer, "BMP") ? std::string() : "the picture could not be made";
  if (error.empty())
    error = WriteFileBytes(path, std::string_view(bitmap.constData(), bitmap.size()));
  session_.SnapshotWritten(path, error);
  Refresh();
  if (!error.empty()) return;
  // The outside converter makes a PNG of it (and removes the bitmap); it is not waited for.
  startProgram_(QStringLiteral("nconvert"),
                {QStringLiteral("-out"), QStringLiteral("png"), QStringLiteral("-transpcolor"),
                 QStringLiteral("240"), QStringLiteral("240"), QStringLiteral("240"),
                 QStringLiteral("-colors"), QStringLiteral("256"), QStringLiteral("-crop"),
                 QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("814"),
                 QStringLiteral("810"), QStringLiteral("-quiet"), QStringLiteral("-D"),
                 QFile::decodeName(QByteArray::fromStdString(path))});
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
        box->setText(QString::fromLatin1(screen.Text1[static_cast<std::size_t>(c)]));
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
      const QString caption = QString::fromLatin1(screen.Option1[static_cast<std::size_t>(c)]);
      if (selector->text() != caption) selector->setText(caption);
    }
    if (QLabel* unit = units_[static_cast<std::size_t>(c)]) {
      const QString caption = QString::fromLatin1(screen.Label2[static_cast<std::size_t>(c)]);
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
  setText(label1_, QString::fromLatin1(screen.Label1));
  setText(label3_, QString::fromLatin1(screen.Label3));
  setText(text2_, QString::fromLatin1(screen.Text2));
  if (text4_->text() != QString::fromUtf8(screen.Text4)) {
    text4_->setText(QString::fromUtf8(screen.Text4));
    text4_->setCursorPosition(0);
  }
  const QString caption = QString::fromLatin1(screen.Frame1);
  if (frame1_->title() != caption) frame1_->setTitle(caption);
  if (check1_->isChecked() != screen.Check1) check1_->setChecked(screen.Check1);

  {
    const QSignalBlocker blocker(hscroll1_);
    hscroll1_->setEnabled(screen.scrollEnabled);
    hscroll1_->setRange(std::min(1, screen.scrollMaximum), screen.scrollMaximum);
    hscroll1_->setValue(screen.scrollValue);
  }

  if (screen.busy) {
    setCursor(Qt::WaitCursor);
  } else {
    unsetCursor();
  }
  openAction_->setEnabled(screen.commandsEnabled);
  csvAction_->setEnabled(screen.commandsEnabled);
  tlmAction_->setEnabled(screen.commandsEnabled);
  command1_->setEnabled(screen.commandsEnabled);
  command1_->setVisible(screen.snapshotVisible);

  if (session_.chart().revision != shownChartRevision_) {
    shownChartRevision_ = session_.chart().revision;
    chart_->Show(session_.chart());
  }
}

}  // namespace orvanel
