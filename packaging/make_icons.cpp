// make-icons OUT_DIR: writes the application icon for the hicolor theme, as the window paints it,
// to OUT_DIR/<size>x<size>/apps/NAME.png for each bitmap size and OUT_DIR/scalable/apps/NAME.svg.
// The build runs it, so the installed icons always match the program's own artwork.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

#include "ui/artwork.h"

namespace {

const QString kName = QStringLiteral("org.orvanel.Orvanel");

bool WritePng(const QString& folder, int side) {
  const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(side);
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  orvanel::PaintApplicationIcon(painter, QRectF(0, 0, side, side));
  painter.end();
  return QDir().mkpath(dir) && image.save(dir + QLatin1Char('/') + kName + QStringLiteral(".png"));
}

bool WriteSvg(const QString& folder) {
  const QString dir = folder + QStringLiteral("/scalable/apps");
  if (!QDir().mkpath(dir)) return false;
  const int side = 256;
  QSvgGenerator svg;
  svg.setFileName(dir + QLatin1Char('/') + kName + QStringLiteral(".svg"));
  svg.setSize(QSize(side, side));
  svg.setViewBox(QRect(0, 0, side, side));
  svg.setTitle(QStringLiteral("Orvanel"));
  QPainter painter;
  if (!painter.begin(&svg)) return false;
  orvanel::PaintApplicationIcon(painter, QRectF(0, 0, side, side));
  return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-icons OUT_DIR\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
    if (!WritePng(folder, side)) {
      std::fprintf(stderr, "make-icons: the %dx%d icon could not be written\n", side, side);
      return 1;
    }
  }
  if (!WriteSvg(folder)) {
    std::fprintf(stderr, "make-icons: the scalable icon could not be written\n");
    return 1;
  }
  return 0;
}
