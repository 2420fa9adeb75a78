#include "ui/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QRadialGradient>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cstdint>

namespace orvanel {
namespace {

// The satellite is modelled as a unit cube with two panels in its middle plane and drawn in a
// parallel projection seen from above its front corner: x runs right and a little down, y left
// and down, z up.
QPointF Project(double x, double y, double z) {
  return {0.92 * x - 0.55 * y, 0.28 * x + 0.42 * y - z};
}

QPolygonF Quad(std::array<std::array<double, 3>, 4> corners) {
  QPolygonF polygon;
  for (const auto& c : corners)
    polygon << Project(c[0], c[1], c[2]);
  return polygon;
}

// A point of the panel plane y = 0.5, spanned by x and z.
QPointF PanelPoint(double x, double z) {
  return Project(x, 0.5, z);
}

QPolygonF PanelQuad(double x0, double x1, double z0, double z1) {
  return QPolygonF{PanelPoint(x0, z0), PanelPoint(x1, z0), PanelPoint(x1, z1), PanelPoint(x0, z1)};
}

constexpr double kPanelInner = 1.15;  // distance of a panel's hinge edge from the body
constexpr double kPanelBottom = 0.12;
constexpr double kPanelTop = 0.88;

// The picture shows the whole craft; the icon has shorter panels and no antennas, turned so that
// it fills a square and still reads at 16 pixels.
struct Pose {
  double panelOuter = 2.65;
  bool antennas = true;
  double turnDegrees = 0;
};

// Everything the drawing covers, for fitting it into a target.
QRectF SatelliteBounds(const Pose& pose, const QTransform& turn) {
  QPolygonF all;
  for (double x : {-pose.panelOuter + 1, pose.panelOuter}) {
    for (double z : {kPanelBottom, kPanelTop})
      all << PanelPoint(x, z);
  }
  for (double x : {0.0, 1.0}) {
    for (double y : {0.0, 1.0}) {
      for (double z : {0.0, 1.0})
        all << Project(x, y, z);
    }
  }
  if (pose.antennas) {
    all << Project(0.15, 0.85, 1.95) << Project(0.85, 0.15, 1.95) << Project(0.85, 0.85, -0.75);
  }
  return turn.map(all).boundingRect();
}

const QColor kCell(28, 48, 112);
const QColor kCellShine(70, 104, 186);
const QColor kPanelFrame(205, 208, 214);
const QColor kRail(226, 228, 232);

void PaintCells(QPainter& p, double x0, double x1, double z0, double z1, int columns, int rows) {
  const double gap = 0.035;
  const double w = (x1 - x0) / columns;
  const double h = (z1 - z0) / rows;
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      const double cx0 = x0 + c * w + gap;
      const double cx1 = x0 + (c + 1) * w - gap;
      const double cz0 = z0 + r * h + gap;
      const double cz1 = z0 + (r + 1) * h - gap;
      QLinearGradient shine(PanelPoint(cx0, cz1), PanelPoint(cx1, cz0));
      shine.setColorAt(0, kCellShine);
      shine.setColorAt(0.45, kCell);
      shine.setColorAt(1, kCell.darker(130));
      p.setBrush(shine);
      p.drawPolygon(PanelQuad(cx0, cx1, cz0, cz1));
    }
  }
}

void PaintPanel(QPainter& p, double x0, double x1, int columns) {
  p.setPen(QPen(kPanelFrame.darker(140), 0.02));
  p.setBrush(kPanelFrame);
  p.drawPolygon(PanelQuad(x0, x1, kPanelBottom, kPanelTop));
  p.setPen(Qt::NoPen);
  PaintCells(p, x0 + 0.04, x1 - 0.04, kPanelBottom + 0.04, kPanelTop - 0.04, columns, 2);
}

// Cells on a side face of the body: `at(u, v)` maps the face's own square 0..1 onto the cube.
template <typename At>
void PaintFaceCells(QPainter& p, At at, const QColor& cell) {
  for (int c = 0; c < 2; ++c) {
    for (int r = 0; r < 2; ++r) {
      const double u0 = 0.12 + c * 0.39;
      const double v0 = 0.12 + r * 0.39;
      const double u1 = u0 + 0.35;
      const double v1 = v0 + 0.35;
      p.setBrush(cell);
      p.drawPolygon(QPolygonF{at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)});
    }
  }
}

void PaintBody(QPainter& p) {
  const QPolygonF top = Quad({{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}});
  const QPolygonF right = Quad({{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}});
  const QPolygonF left = Quad({{{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}});

  p.setPen(Qt::NoPen);
  QLinearGradient topLight(Project(0, 0, 1), Project(1, 1, 1));
  topLight.setColorAt(0, QColor(236, 214, 150));
  topLight.setColorAt(1, QColor(201, 168, 86));
  p.setBrush(topLight);
  p.drawPolygon(top);
  p.setBrush(QColor(178, 142, 60));
  p.drawPolygon(right);
  p.setBrush(QColor(120, 92, 34));
  p.drawPolygon(left);

  PaintFaceCells(
      p, [](double u, double v) { return Project(1, u, v); }, kCell);
  PaintFaceCells(
      p, [](double u, double v) { return Project(u, 1, v); }, kCell.darker(125));

  // A camera port on the top face.
  p.setBrush(QColor(40, 40, 44));
  const QPointF port = Project(0.5, 0.5, 1);
  p.drawEllipse(port, 0.13, 0.08);
  p.setBrush(QColor(120, 130, 150));
  p.drawEllipse(port + QPointF(-0.03, -0.015), 0.04, 0.025);

  // The rails along the visible edges.
  p.setPen(QPen(kRail, 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolygon(top);
  p.drawLine(Project(1, 0, 0), Project(1, 0, 1));
  p.drawLine(Project(1, 1, 0), Project(1, 1, 1));
  p.drawLine(Project(0, 1, 0), Project(0, 1, 1));
  p.drawLine(Project(1, 0, 0), Project(1, 1, 0));
  p.drawLine(Project(0, 1, 0), Project(1, 1, 0));
}

void PaintAntennas(QPainter& p) {
  p.setPen(QPen(QColor(230, 230, 236), 0.03, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(Project(0.15, 0.85, 1), Project(0.15, 0.85, 1.95));
  p.drawLine(Project(0.85, 0.15, 1), Project(0.85, 0.15, 1.95));
  p.drawLine(Project(0.85, 0.85, 0), Project(0.85, 0.85, -0.75));
}

// Hinges join each panel to the middle of its side of the body.
void PaintHinge(QPainter& p, double x0, double x1) {
  p.setPen(QPen(kRail.darker(130), 0.06, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(PanelPoint(x0, 0.5), PanelPoint(x1, 0.5));
}

// Draws the satellite fitted into `target`, keeping its proportions.
void PaintSatellite(QPainter& p, const QRectF& target, const Pose& pose) {
  QTransform turn;
  turn.rotate(pose.turnDegrees);
  const QRectF bounds = SatelliteBounds(pose, turn);
  const double scale = std::min(target.width() / bounds.width(), target.height() / bounds.height());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(target.center());
  p.scale(scale, scale);
  p.translate(-bounds.center());
  p.setTransform(turn, true);

  // The panel behind the body first, the one in front of it last.
  const double backInner = 1 - kPanelInner;
  const double backOuter = 1 - pose.panelOuter;
  const int columns = pose.panelOuter - kPanelInner > 1.2 ? 3 : 2;
  PaintHinge(p, backInner, 0);
  PaintPanel(p, backOuter, backInner, columns);
  if (pose.antennas) PaintAntennas(p);
  PaintBody(p);
  PaintHinge(p, 1, kPanelInner);
  PaintPanel(p, kPanelInner, pose.panelOuter, columns);
  p.restore();
}

void PaintSpace(QPainter& p, const QSizeF& size) {
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(6, 8, 16));
  sky.setColorAt(1, QColor(20, 26, 44));
  p.fillRect(QRectF(QPointF(0, 0), size), sky);

  // Stars from a fixed sequence, so the picture is the same on every start.
  std::uint32_t seed = 20151006u;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / double(1u << 24);
  };
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 90; ++i) {
    const QPointF at(next() * size.width(), next() * size.height() * 0.8);
    const double radius = (0.35 + next() * 0.9) * size.width() / 300;
    p.setBrush(QColor(255, 255, 255, 90 + static_cast<int>(next() * 165)));
    p.drawEllipse(at, radius, radius);
  }

  // The Earth's limb across the lower left, with a thin bright atmosphere.
  const QPointF centre(size.width() * 0.15, size.height() * 2.05);
  const double radius = size.height() * 1.32;
  QRadialGradient earth(centre, radius);
  earth.setColorAt(0.80, QColor(24, 58, 110));
  earth.setColorAt(0.97, QColor(70, 120, 176));
  earth.setColorAt(1.0, QColor(150, 190, 230));
  p.setBrush(earth);
  p.drawEllipse(centre, radius, radius);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(170, 205, 255, 110), size.height() * 0.025));
  p.drawEllipse(centre, radius + size.height() * 0.012, radius + size.height() * 0.012);
}

}  // namespace

void PaintApplicationIcon(QPainter& painter, const QRectF& target) {
  const double margin = std::min(target.width(), target.height()) * 0.02;
  PaintSatellite(painter, target.adjusted(margin, margin, -margin, -margin), Pose{1.95, false, 30});
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    PaintApplicationIcon(p, QRectF(0, 0, side, side));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QImage SatellitePicture(const QSize& size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  PaintSpace(p, size);
  const QSizeF s(size);
  PaintSatellite(p, QRectF(s.width() * 0.06, s.height() * 0.08, s.width() * 0.88, s.height() * 0.7),
                 Pose{});
  p.end();
  return image.convertToFormat(QImage::Format_Grayscale8);
}

}  // namespace orvanel
