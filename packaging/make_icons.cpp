// make-icons OUT_DIR: writes the application icon for the hicolor theme, as the window paints it,
// to OUT_DIR/<size>x<size>/apps/NAME.png for each bitmap size and OUT_DIR/scalable/apps/NAME.svg.
// make-icons --ico FILE: the same icon as a Windows .ico, for the program file and the setup
// program (Explorer takes a program's icon from its resources, not from what it paints).
// The build runs it, so the installed icons always match the program's own artwork.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>
#include <iterator>

#include "ui/artwork.h"

namespace {

const QString kName = QStringLiteral("org.orvanel.Orvanel");

QImage IconImage(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  orvanel::PaintApplicationIcon(painter, QRectF(0, 0, side, side));
  painter.end();
  return image;
}

bool WritePng(const QString& folder, int side) {
  const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(side);
  return QDir().mkpath(dir) &&
         IconImage(side).save(dir + QLatin1Char('/') + kName + QStringLiteral(".png"));
}

void PutLittleEndian(QByteArray& out, quint32 value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An .ico whose images are PNG, which every Windows since Vista reads, at the sizes Explorer,
// the taskbar and the Start menu ask for.
bool WriteIco(const QString& path) {
  const int sides[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};
  const int count = static_cast<int>(std::size(sides));
  QByteArray header;
  PutLittleEndian(header, 0, 2);  // reserved
  PutLittleEndian(header, 1, 2);  // an icon, not a cursor
  PutLittleEndian(header, static_cast<quint32>(count), 2);
  QByteArray images;
  quint32 offset = static_cast<quint32>(6 + 16 * count);
  for (int side : sides) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!IconImage(side).save(&buffer, "PNG")) return false;
    const quint32 width = side >= 256 ? 0 : static_cast<quint32>(side);  // 0 stands for 256
    PutLittleEndian(header, width, 1);
    PutLittleEndian(header, width, 1);
    PutLittleEndian(header, 0, 1);   // no palette
    PutLittleEndian(header, 0, 1);   // reserved
    PutLittleEndian(header, 1, 2);   // colour planes
    PutLittleEndian(header, 32, 2);  // bits per pixel
    PutLittleEndian(header, static_cast<quint32>(png.size()), 4);
    PutLittleEndian(header, offset, 4);
    offset += static_cast<quint32>(png.size());
    images.append(png);
  }
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(header + images) == header.size() + images.size();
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
  if (argc == 3 && QByteArray(argv[1]) == "--ico") {
    if (WriteIco(QString::fromLocal8Bit(argv[2]))) return 0;
    std::fprintf(stderr, "make-icons: %s could not be written\n", argv[2]);
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-icons OUT_DIR | make-icons --ico FILE\n");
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
