#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <vector>

class QEvent;
class QPainter;
class QWidget;

// Helpers for widgets that draw into off-screen images at the screen's pixel density: sizes and
// coordinates stay in the widget's own units, and the images hold one pixel per device pixel
// (two per unit at a ratio of 2, one and a half at 1.5).

// The device pixel that the widget coordinate v (a grid line, not a pixel) falls on at ratio.
inline int DevicePixel(int v, qreal ratio) { return ratio == 1.0 ? v : int(v * ratio + 0.5); }

// The device pixels that cover a size, rounded up.
QSize DeviceSize(QSize size, qreal ratio);

// An image of size (in widget units) at ratio, not filled.
QImage DeviceImage(QSize size, qreal ratio, QImage::Format format = QImage::Format_RGB32);

// The grid lines of n cells of `step` units starting at `origin`, in device pixels: n + 1
// values, so that cell k covers [lines[k], lines[k + 1]). At a fractional ratio the cells may
// differ by a pixel.
std::vector<int> DeviceGridLines(int origin, int step, int n, qreal ratio);

// Draws the part of image (whose devicePixelRatio gives its ratio) that covers area, a
// rectangle in the painter's units, at whole device pixels of the image: no pixel is resampled.
void DrawImageArea(QPainter &painter, const QRect &area, const QImage &image);

// Whether an event may tell a widget that its device-pixel ratio changed: it moved to another
// screen, or its screen's ratio changed.
bool MayChangeRatio(const QEvent &event);
