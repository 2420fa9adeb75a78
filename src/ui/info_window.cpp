/*
 * Builds the Info window from the layout table's twip geometry. Its labels are black on white, the
 * version line sits in a thin framed box, the two addresses can be selected, the picture is drawn
 * for the screen's density and the disclaimer wraps. ShowInfoWindow brings a visible Info child of
 * the main window to the front. Otherwise it makes a new window and centres it on the main
 * window's screen. Each window deletes itself when closed.
 */
#include "ui/info_window.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/version.h"
#include "ui/artwork.h"
#include "ui/form_layout.h"

namespace orvanel {
namespace {

constexpr const char* kDisclaimer =
    "THIS SOFTWARE IS PROVIDED AS IS, WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING "
    "BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND "
    "ACCURACY OF THE DECODED VALUES. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY CLAIM, DAMAGES "
    "OR OTHER LIABILITY ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR ITS USE.";

// Integer division drops any remainder: 4215 twips give 281 pixels, and 735 give 49.
QRect Pixels(const layout::Rect& r) {
  const int k = layout::kTwipsPerPixel;
  return QRect(r.left / k, r.top / k, r.width / k, r.height / k);
}

// Qt uses the first family in the list that is installed, and the sans-serif style hint guides its
// choice when none is.
QFont Font(const QStringList& families, double points, bool bold = false) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// Narrow sans-serif faces that keep every caption within its place, and Arial for the notice.
QFont DialogFont(double points, bool bold = false) {
  return Font({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
               QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")},
              points, bold);
}
// Arial comes first for the notice; the other families stand in where it is not installed.
QFont ArialFont(double points) {
  return Font({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
               QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")},
              points);
}

// Makes a child label of `parent`, named and placed by `control`, in `font` and `color` on a white
// background. Qt's parent ownership deletes the label with its parent, so callers may ignore the
// returned pointer.
QLabel* Label(QWidget* parent, const layout::Control& control, const QString& text,
              const QFont& font, const QColor& color = Qt::black) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(control.name));
  label->setGeometry(Pixels(control.rect));
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Window, Qt::white);
  label->setPalette(palette);
  return label;
}

class InfoWindow : public QWidget {
 public:
  // A top-level window of its own with a title, a system menu and a close button.
  // CustomizeWindowHint limits the frame to the hints given, and the fixed-size hint asks Windows
  // for a frame that cannot be resized.
  explicit InfoWindow(QWidget* mainWindow)
      : QWidget(mainWindow, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                Qt::CustomizeWindowHint) {
    // "Info" is the object name that ShowInfoWindow looks for among the main window's direct
    // children.
    setObjectName(QStringLiteral("Info"));
    setWindowTitle(QStringLiteral("Info"));
    setWindowIcon(ApplicationIcon());
    // Because the window is deleted on close, the next ShowInfoWindow builds a fresh one.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(Pixels(layout::info::kWindow).size());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // Without this the white Window colour of the palette would not be painted behind the
    // children.
    setAutoFillBackground(true);
    // The window's font is the default for any child that is not given its own.
    setFont(DialogFont(8.25));

    Label(this, layout::info::kTitle, QStringLiteral("Orvanel"), DialogFont(13.5));
    Label(this, layout::info::kCopyright, QStringLiteral("Copyright (C) 2015 Tamsik"),
          DialogFont(8.25));
    Label(this, layout::info::kRights,
          QStringLiteral("Free software under the GNU GPL version 3 or later."), DialogFont(8.25));
    Label(this, layout::info::kAuthor, QStringLiteral("Tamsik"), DialogFont(8.25, true));

    // A thin grey box, white inside like the window.
    auto* box = new QFrame(this);
    box->setObjectName(QString::fromLatin1(layout::info::kVersionBox.name));
    box->setGeometry(Pixels(layout::info::kVersionBox.rect));
    box->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette line = box->palette();
    line.setColor(QPalette::WindowText, QColor(160, 160, 160));
    box->setPalette(line);
    // The version line's rect is relative to the box, which is its parent; its text is filled in
    // at the end of the constructor.
    auto* version = Label(box, layout::info::kVersionLine, QString(), DialogFont(8.25));
    version->setAlignment(Qt::AlignCenter);

    Label(this, layout::info::kWebCaption, QStringLiteral("Web:"), DialogFont(8.25));
    QLabel* web = Label(this, layout::info::kWebAddress, QStringLiteral("www.orvanel.example.org"),
                        Underlined(), Qt::blue);
    Label(this, layout::info::kMailCaption, QStringLiteral("Mail:"), DialogFont(8.25));
    QLabel* mail = Label(this, layout::info::kMailAddress,
                         QStringLiteral("tamsik@orvanel.example.org"), Underlined(), Qt::blue);
    // The addresses are to be read or copied, not followed.
    for (QLabel* address : {web, mail}) {
      address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    Label(this, layout::info::kSatellites, QStringLiteral("XW-2E, XW-2F"), DialogFont(13.5));
    auto* disclaimer =
        Label(this, layout::info::kDisclaimer, QString(), ArialFont(8.25), QColor(128, 128, 128));
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* picture = new QLabel(this);
    picture->setObjectName(QString::fromLatin1(layout::info::kPicture.name));
    picture->setGeometry(Pixels(layout::info::kPicture.rect));
    picture->setAlignment(Qt::AlignCenter);
    // Painted for the screen's pixel density, so it stays sharp on high-DPI screens.
    const double density = std::max(1.0, devicePixelRatioF());
    QPixmap photo = QPixmap::fromImage(SatellitePicture(QSize(300, 263) * density));
    // Giving the pixmap its ratio makes the label show it at its logical size rather than at its
    // pixel size.
    photo.setDevicePixelRatio(density);
    picture->setPixmap(photo);

    // Set on every load, as the version and the disclaimer belong to the build, not the layout.
    version->setText(QStringLiteral("Version ") + QString::fromLatin1(kVersion) +
                     QStringLiteral("    (") + QString::fromLatin1(kReleaseDate) +
                     QStringLiteral(")"));
    disclaimer->setText(QLatin1String(kDisclaimer));
  }

 protected:
  // Closes with Esc, as dialogs do.
  void keyPressEvent(QKeyEvent* event) override {
    // Only Esc pressed alone closes the window; any other key, or Esc with a modifier, goes on to
    // QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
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
  // The window's frame is centred on the available area of the main window's screen. With no
  // screen, the window system chooses the place.
  const QScreen* screen = mainWindow->screen();
  if (screen != nullptr) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
}

}  // namespace orvanel
