#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>

class QPainter;
class QScreen;
class QWidget;

// Test programs built with the SCALED option run on the offscreen platform with one screen for
// each of these device-pixel ratios, side by side, the first one primary. At 1.2 a 16-unit row
// is 19 or 20 pixels high.
inline constexpr qreal ScreenRatios[] = {1.0, 1.2, 1.25, 1.5, 2.0};

// The screen of that ratio; nullptr when there is none.
QScreen *ScreenAtRatio(qreal ratio);

// Shows the top-level widget on the screen of that ratio (or moves it there) and waits until
// the widget has taken the ratio (to four decimals). Returns whether it has.
bool ShowAtRatio(QWidget &widget, qreal ratio);

// What the widget shows on the screen, one pixel per device pixel, in RGB32.
QImage GrabDevicePixels(QWidget &widget);

// The device pixels [DevicePixel(x), DevicePixel(x + w)) x [..y..] of the rectangle `units`.
QRect DeviceRect(const QRect &units, qreal ratio);

// An RGB32 image of `units` at ratio, filled with ground, on which draw paints with a plain
// painter (in units, as on a widget): what drawing straight at that ratio gives.
QImage DrawnAtRatio(QSize units, qreal ratio, QColor ground,
                    const std::function<void(QPainter &)> &draw);

// The unit whose device pixels at ratio hold the device pixel p (the inverse of DeviceRect).
int UnitOf(int p, qreal ratio);

// Whether the image is made of uniform 2 x 2 blocks, as an image doubled in size is.
bool IsDoubled(const QImage &image);

// The longest run of pixels of the colour in any row of the image.
int WidestRun(const QImage &image, QRgb colour);
