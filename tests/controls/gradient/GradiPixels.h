#pragma once

#include "zqColor.h"

#include <QImage>
#include <QRect>

#include <functional>

// Colours of the test colour sets, each one easy to tell apart in a rendered image.
inline constexpr TColor Border = RGBToColor(0, 0, 90);
inline constexpr TColor Bright = RGBToColor(0, 250, 0);
inline constexpr TColor Shadow = RGBToColor(0, 90, 0);
inline constexpr TColor DownFill = RGBToColor(0, 0, 250);
inline constexpr TColor TextColour = RGBToColor(255, 0, 255);
inline constexpr TColor DownText = RGBToColor(0, 255, 255);
inline constexpr TColor Ground = RGBToColor(17, 17, 17);

// Pixel helpers for the gradient tests: colours as the controls store them, and the bounding
// box of the pixels that match a condition.

inline QRgb Rgb(TColor colour) { return ColorToQColor(colour).rgb(); }

inline QRgb Grey(int level) { return qRgb(level, level, level); }

inline QRect BoundsOf(const QImage &image, const std::function<bool(QRgb)> &match) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (match(image.pixel(x, y))) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

inline QRect BoundsOfColour(const QImage &image, QRgb colour) {
    return BoundsOf(image,
                    [colour](QRgb p) { return (p | 0xFF000000u) == (colour | 0xFF000000u); });
}

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

// Delivers a mouse event straight to the widget, as the window system would after hit-testing.
inline void SendMouse(QWidget *widget, QEvent::Type type, QPoint pos,
                      Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held =
        (type == QEvent::MouseButtonRelease) ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(QPointF(pos)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void SendEnter(QWidget *widget, QPoint pos = QPoint(2, 2)) {
    QEnterEvent event{QPointF(pos), QPointF(pos), widget->mapToGlobal(QPointF(pos))};
    QApplication::sendEvent(widget, &event);
}

inline void SendLeave(QWidget *widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}
