// Pictures the program draws itself: the application icon and the Info window's satellite. They
// are painted in code, so they stay sharp at every size and need no image files at run time.
#pragma once

#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QSize>

class QPainter;

namespace orvanel {

// The small cube-shaped satellite with its two solar panels, in colour on a clear ground, at the
// sizes desktops ask for.
QIcon ApplicationIcon();

// The icon's drawing fitted into `target`, for any paint device (the installed icon files are
// made with it, so the desktop shows the same picture as the window).
void PaintApplicationIcon(QPainter& painter, const QRectF& target);

// The satellite in orbit above the Earth's limb, grey-scale, as the Info window shows it.
QImage SatellitePicture(const QSize& size = QSize(300, 263));

}  // namespace orvanel
