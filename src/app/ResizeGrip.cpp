#include "ResizeGrip.h"

#include "DevicePixels.h"

#include <QMouseEvent>
#include <QPainter>

TResizeGrip::TResizeGrip(QWidget *parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setCursor(Qt::SizeFDiagCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

QImage TResizeGrip::Picture(qreal ratio) {
    QImage image = DeviceImage(QSize(16, 16), ratio, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Squares start at columns and rows 1, 6 and 11; band b (0 top) holds the b + 1 squares
    // nearest the right edge, so they stack as a staircase toward the bottom-right corner.
    static constexpr int starts[] = {1, 6, 11};
    for (int band = 0; band < 3; ++band) {
        for (int square = 2 - band; square < 3; ++square) {
            const int left = starts[square];
            const int top = starts[band];
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    // Slate blue, lightest at the top-left pixel and darkest at the bottom-right.
                    const int shade = x + y; // 0 .. 6
                    const int r = 150 - 14 * shade;
                    const int g = 140 - 13 * shade;
                    const int b = 230 - 18 * shade;
                    const QRgb colour = qRgb(r, g, b);
                    const int right = DevicePixel(left + x + 1, ratio);
                    const int bottom = DevicePixel(top + y + 1, ratio);
                    for (int row = DevicePixel(top + y, ratio); row < bottom; ++row) {
                        for (int column = DevicePixel(left + x, ratio); column < right; ++column) {
                            image.setPixel(column, row, colour);
                        }
                    }
                }
            }
        }
    }
    return image;
}

void TResizeGrip::paintEvent(QPaintEvent *) {
    if (m_picture.isNull() || m_picture.devicePixelRatio() != devicePixelRatio()) {
        m_picture = Picture(devicePixelRatio());
    }
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void TResizeGrip::mousePressEvent(QMouseEvent *event) {
    event->accept();
    emit MouseDown();
}
