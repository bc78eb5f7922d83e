#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QString>

#include <algorithm>
#include <cstdlib>

// Reading the real program's window from screenshots.

// A point on the left edge line of the send box and of the terminal pane, in the window's
// client area at its designed size; the edge is amber around the area with the focus and the
// frame's own colour around the others.
inline const QPoint SendBoxEdge(2, 540);
inline const QPoint TerminalEdge(2, 360);
inline constexpr QRgb Amber = qRgb(0xEF, 0xB1, 0x10);
inline constexpr QRgb FrameLine = qRgb(0x39, 0x39, 0x33);

// How far the screen at `at` is from `expected`: the smallest mean difference per pixel over
// small shifts, since the label's exact text origin may move by a pixel or two.
inline double Distance(const QImage &screen, QPoint at, const QImage &expected) {
    double best = 1e9;
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            double sum = 0;
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x) {
                    sum += std::abs(qGray(screen.pixel(at.x() + dx + x, at.y() + dy + y)) -
                                    qGray(expected.pixel(x, y)));
                }
            }
            best = std::min(best, sum / (expected.width() * expected.height()));
        }
    }
    return best;
}

// The status line as the window draws it: "굴림체" 12 pixels, dark grey on black.
inline QImage StatusText(const QString &text) {
    QFont::insertSubstitution(QStringLiteral("굴림체"), QStringLiteral("NanumGothicCoding"));
    QFont font(QStringLiteral("굴림체"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text), metrics.height(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(0x4C, 0x4C, 0x4C));
    painter.drawText(0, metrics.ascent(), text);
    return image;
}

// Cells of the hex board in the given colour.
inline int BoardPixels(const QImage &screen, QPoint origin, QRgb colour) {
    int count = 0;
    for (int y = origin.y() + 50; y < origin.y() + 240; ++y) {
        for (int x = origin.x() + 8; x < origin.x() + 350; ++x) {
            const QRgb p = screen.pixel(x, y);
            count += std::abs(qRed(p) - qRed(colour)) < 24 &&
                     std::abs(qGreen(p) - qGreen(colour)) < 24 &&
                     std::abs(qBlue(p) - qBlue(colour)) < 24;
        }
    }
    return count;
}
