#include "ui/info_window.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "ui/artwork.h"
#include "ui/form_layout.h"

namespace orvanel {
namespace {

constexpr const char* kVersion = "0.5";
constexpr const char* kVersionDate = "06 October 2015";

constexpr const char* kDisclaimer =
    "THIS SOFTWARE IS PROVIDED AS IS, WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING "
    "BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND "
    "ACCURACY OF THE DECODED VALUES. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY CLAIM, DAMAGES "
    "OR OTHER LIABILITY ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR ITS USE.";

// Places in twips, as the window was designed (15 twips = 1 pixel).
QRect Pixels(int left, int top, int width, int height) {
  const int k = layout::kTwipsPerPixel;
  return QRect(left / k, top / k, width / k, height / k);
}

QFont Font(const QStringList& families, double points, bool bold = false) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// The closest widely available faces to the classic dialog font and to Arial.
QFont DialogFont(double points, bool bold = false) {
  return Font({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
               QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")},
              points, bold);
}
QFont ArialFont(double points) {
  return Font({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
               QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")},
              points);
}

QLabel* Label(QWidget* parent, const char* name, const QRect& rect, const QString& text,
              const QFont& font, const QColor& color = Qt::black) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(rect);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Window, Qt::white);
  label->setPalette(palette);
  return label;
}

class InfoWindow : public QWidget {
 public:
  explicit InfoWindow(QWidget* mainWindow)
      : QWidget(mainWindow, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("Info"));
    setWindowTitle(QStringLiteral("Info"));
    setWindowIcon(ApplicationIcon());
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(Pixels(0, 0, 8985, 5250).size());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(DialogFont(8.25));

    Label(this, "Label1", Pixels(120, 120, 4215, 375), QStringLiteral("Orvanel"), DialogFont(13.5));
    Label(this, "Label3", Pixels(120, 600, 4215, 255), QStringLiteral("Copyright (C) 2015 Tamsik"),
          DialogFont(8.25));
    Label(this, "Label4", Pixels(120, 840, 4215, 255),
          QStringLiteral("All rights reserved. Free for amateur radio use."), DialogFont(8.25));
    Label(this, "Label8", Pixels(120, 1080, 735, 255), QStringLiteral("Tamsik"),
          DialogFont(8.25, true));

    // A thin grey box, white inside like the window.
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("Frame1"));
    box->setGeometry(Pixels(120, 1440, 3375, 615));
    box->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette line = box->palette();
    line.setColor(QPalette::WindowText, QColor(160, 160, 160));
    box->setPalette(line);
    auto* version = Label(box, "Label2", Pixels(120, 240, 3135, 255), QString(), DialogFont(8.25));
    version->setAlignment(Qt::AlignCenter);

    Label(this, "Label5", Pixels(120, 2280, 735, 255), QStringLiteral("Web:"), DialogFont(8.25));
    QLabel* web = Label(this, "Label6", Pixels(960, 2280, 3375, 255),
                        QStringLiteral("www.orvanel.example.org"), Underlined(), Qt::blue);
    Label(this, "Label7", Pixels(120, 2520, 735, 255), QStringLiteral("Mail:"), DialogFont(8.25));
    QLabel* mail = Label(this, "Label10", Pixels(960, 2520, 3375, 255),
                         QStringLiteral("tamsik@orvanel.example.org"), Underlined(), Qt::blue);
    // The addresses are to be read or copied, not followed.
    for (QLabel* address : {web, mail}) {
      address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    Label(this, "Label9", Pixels(120, 3240, 2415, 375), QStringLiteral("XW-2E, XW-2F"),
          DialogFont(13.5));
    auto* disclaimer = Label(this, "Label11", Pixels(120, 4080, 8895, 1095), QString(),
                             ArialFont(8.25), QColor(128, 128, 128));
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(Pixels(4440, 0, 4500, 3945));
    picture->setAlignment(Qt::AlignCenter);
    // Painted for the screen's pixel density, so it stays sharp on high-DPI screens.
    const double density = std::max(1.0, devicePixelRatioF());
    QPixmap photo = QPixmap::fromImage(SatellitePicture(QSize(300, 263) * density));
    photo.setDevicePixelRatio(density);
    picture->setPixmap(photo);

    // Set on every load, as the version and the disclaimer belong to the build, not the layout.
    version->setText(QStringLiteral("Version ") + QLatin1String(kVersion) +
                     QStringLiteral("    (") + QLatin1String(kVersionDate) + QStringLiteral(")"));
    disclaimer->setText(QLatin1String(kDisclaimer));
  }

 private:
  static QFont Underlined() {
    QFont font = DialogFont(8.25);
    font.setUnderline(true);
    return font;
  }
};

}  // namespace

void ShowInfoWindow(QWidget* mainWindow) {
  // A closed window is hidden until it is deleted; only a visible one is the open window.
  for (QWidget* open :
       mainWindow->findChildren<QWidget*>(QStringLiteral("Info"), Qt::FindDirectChildrenOnly)) {
    if (open->isVisible()) {
      open->raise();
      open->activateWindow();
      return;
    }
  }
  auto* window = new InfoWindow(mainWindow);
  const QScreen* screen = mainWindow->screen();
  if (screen != nullptr) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
}

}  // namespace orvanel
