#pragma once

#include "zqColor.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QRect>
#include <QWidget>

// A colour no control here paints, so pixels a control leaves alone can be told apart.
inline constexpr QRgb untouched = 0xFF010203;

// Renders only what the widget itself (and its children) paint, over the `untouched` colour.
inline QImage Render(QWidget &widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(untouched);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline TColor At(const QImage &image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return RGBToColor(qRed(p), qGreen(p), qBlue(p));
}

inline TColor Untouched() {
    return RGBToColor(qRed(untouched), qGreen(untouched), qBlue(untouched));
}

// The bounding box of every pixel that differs from `background`; empty when there is none.
inline QRect Ink(const QImage &image, TColor background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (At(image, x, y) != background) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// A control that counts its paint events, to tell an immediate repaint from a deferred one.
template <class Control> class Counting : public Control {
public:
    using Control::Control;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override {
        ++paints;
        Control::paintEvent(event);
    }
};

// Lets deferred repaints happen.
inline void Settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}
