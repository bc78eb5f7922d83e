/*
 * Puts widgets on screens of a chosen device-pixel ratio and gives the pixel arithmetic and image
 * checks to judge what they draw there. Grabbed widgets and reference drawings are both RGB32 in
 * device pixels, so they can be compared directly. DeviceRect and UnitOf share one rounding rule,
 * half up, and must change together.
 */
#include "ScaledScreens.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cmath>

QScreen *ScreenAtRatio(qreal ratio) {
    for (QScreen *screen : QGuiApplication::screens()) {
        // An exact comparison: a ratio that differs in the last digit finds no screen.
        if (screen->devicePixelRatio() == ratio) {
            return screen;
        }
    }
    return nullptr;
}

bool ShowAtRatio(QWidget &widget, qreal ratio) {
    QScreen *screen = ScreenAtRatio(ratio);
    if (screen == nullptr) {
        return false;
    }
    widget.move(screen->geometry().topLeft() + QPoint(40, 40));
    widget.show();
    // The window system may hand a ratio on in single precision (1.2 arrives as 1.1999969).
    return QTest::qWaitFor([&] { return std::abs(widget.devicePixelRatio() - ratio) < 1e-4; },
                           5000);
}

QImage GrabDevicePixels(QWidget &widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Rounds the edges, not the size, so that neighbouring rectangles meet without gap or overlap. At
// 1.2, rows of 16 units have edges at 0, 19, 38 and 58, so their heights are 19, 19 and 20.
QRect DeviceRect(const QRect &units, qreal ratio) {
    auto device = [ratio](int v) { return int(v * ratio + 0.5); };
    const int left = device(units.left());
    const int top = device(units.top());
    return {left, top, device(units.left() + units.width()) - left,
            device(units.top() + units.height()) - top};
}

QImage DrawnAtRatio(QSize units, qreal ratio, QColor ground,
                    const std::function<void(QPainter &)> &draw) {
    QImage image(int(std::ceil(units.width() * ratio)), int(std::ceil(units.height() * ratio)),
                 QImage::Format_RGB32);
    // Set before the painter is made, so that it scales units to device pixels by itself.
    image.setDevicePixelRatio(ratio);
    image.fill(ground);
    QPainter painter(&image);
    draw(painter);
    return image;
}

// The division gives a first guess, which the loops correct to the rounding of DeviceRect. For p =
// 19 at 1.2 the guess is 15, but unit 16 already starts at int(19.7) = 19, so the result is 16.
int UnitOf(int p, qreal ratio) {
    int unit = int(p / ratio);
    while (unit > 0 && int(unit * ratio + 0.5) > p) {
        --unit;
    }
    while (int((unit + 1) * ratio + 0.5) <= p) {
        ++unit;
    }
    return unit;
}

bool IsDoubled(const QImage &image) {
    // With an odd width or height the last column or row is not compared.
    for (int y = 0; y + 1 < image.height(); y += 2) {
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb p = image.pixel(x, y);
            if (image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p ||
                image.pixel(x + 1, y + 1) != p) {
                return false;
            }
        }
    }
    return true;
}

int WidestRun(const QImage &image, QRgb colour) {
    int widest = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            // The top byte is forced to opaque on both sides, so only red, green and blue count.
            run = (image.pixel(x, y) | 0xFF000000u) == (colour | 0xFF000000u) ? run + 1 : 0;
            widest = std::max(widest, run);
        }
    }
    return widest;
}
