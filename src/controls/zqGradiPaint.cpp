/*
 * Draws the gradient controls' shapes into a 32-bit image and prepares their gradients and caption
 * texts. Coordinates are logical units: the shapes of TGradiCanvas end in ForUnit, which clips a
 * unit to the image and maps it to its device pixels. A gradient passes from a list of lines
 * through TGradientRun, which supplies one colour per line, to TGradiCanvas::Line. GrayOut works
 * on the finished device pixels instead, so its place in the painting order decides what is
 * greyed.
 */
#include "zqGradiPaint.h"

#include "DevicePixels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

QRgb GradiRgb(TColor colour, const QPalette &palette) {
    // The canvas writes these values straight into pixels, so the alpha byte is forced to opaque.
    return ColorToQColor(colour, palette).rgb() | 0xFF000000u;
}

// Change of one channel per line, negative when the gradient darkens: from 200 to 100 over n = 20
// it is -5. With n = 0 the channel stays as it is.
float GradiChannelStep(int begin, int end, int n) {
    if (n == 0) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(end - begin) / n);
}

int GradiAdvanceChannel(int channel, float step) {
    const float sum = static_cast<float>(static_cast<double>(channel) + step);
    const double truncated = std::trunc(static_cast<double>(sum));
    return static_cast<int>(std::clamp(truncated, 0.0, 255.0));
}

TGradientRun::TGradientRun(QColor begin, QColor end, int n)
    : m_red(begin.red()), m_green(begin.green()), m_blue(begin.blue()),
      m_stepRed(GradiChannelStep(begin.red(), end.red(), n)),
      m_stepGreen(GradiChannelStep(begin.green(), end.green(), n)),
      m_stepBlue(GradiChannelStep(begin.blue(), end.blue(), n)) {}

void TGradientRun::Advance() {
    m_red = GradiAdvanceChannel(m_red, m_stepRed);
    m_green = GradiAdvanceChannel(m_green, m_stepGreen);
    m_blue = GradiAdvanceChannel(m_blue, m_stepBlue);
}

// Rows start at 1 and stop at h - 2, columns start at 2 and stop at w - 2. The end coordinate is w
// or h because Line leaves its end point out. Sizes too small for a line give an empty list.
QList<TGradiLine> RaisedGradientLines(int w, int h, bool vertical) {
    QList<TGradiLine> lines;
    if (vertical) {
        for (int x = 2; x <= w - 2; ++x) {
            lines.append({QPoint(x, 0), QPoint(x, h)});
        }
    } else {
        for (int y = 1; y <= h - 2; ++y) {
            lines.append({QPoint(0, y), QPoint(w, y)});
        }
    }
    return lines;
}

QList<TGradiLine> RoundedGradientLines(int w, int h, int round, bool vertical) {
    // The groups are worked out for horizontal rows; vertical columns are the same geometry
    // with the axes exchanged, so the face is computed transposed and swapped back.
    const int across = vertical ? h : w;
    const int along = vertical ? w : h;
    const int r = round;
    QList<TGradiLine> lines;
    auto add = [&](int x1, int y, int x2) {
        if (vertical) {
            lines.append({QPoint(y, x1), QPoint(y, x2)});
        } else {
            lines.append({QPoint(x1, y), QPoint(x2, y)});
        }
    };
    // The rows widen by one unit at each end. With across = 30, along = 20 and r = 3, rows 1 to 3
    // run 2-28, 1-29 and 0-30, rows 4 to 16 are full, and rows 17 to 20 narrow from 0-30 to 3-27.
    for (int k = 1; k <= r; ++k) {
        add(r - k, k, across - r + k);
    }
    if (along - r - 1 >= r + 1) {
        for (int y = r + 1; y <= along - r - 1; ++y) {
            add(0, y, across);
        }
    }
    if (r >= 0) {
        for (int y = along - r; y <= along; ++y) {
            const int j = y - (along - r);
            add(j, y, across - j);
        }
    }
    return lines;
}

void PaintGradientLines(TGradiCanvas &canvas, const QList<TGradiLine> &lines, QColor begin,
                        QColor end, int n) {
    // The first line gets the begin colour exactly, as the run advances only after drawing. The
    // order of the list is thus the order of the colours.
    TGradientRun run(begin, end, n);
    for (const TGradiLine &line : lines) {
        canvas.Pen = run.Current();
        canvas.Line(line.from.x(), line.from.y(), line.to.x(), line.to.y());
        run.Advance();
    }
}

QSize GradiUnits(const QImage &image) {
    const qreal ratio = image.devicePixelRatio();
    if (ratio == 1.0) {
        return image.size();
    }
    // The small addition saves a quotient such as 99.9999999 from being cut to 99. An image 150
    // pixels wide at ratio 1.5 has 100 units.
    return {int(image.width() / ratio + 1e-6), int(image.height() / ratio + 1e-6)};
}

TGradiCanvas::TGradiCanvas(QImage &image)
    : m_image(image), m_ratio(image.devicePixelRatio()), m_width(GradiUnits(image).width()),
      m_height(GradiUnits(image).height()) {}

// Calls f once for each device pixel of the unit, or not at all outside the image, so shapes may
// run past the edges. The image must have 32 bits per pixel, since rows are read as QRgb.
template <typename F> void TGradiCanvas::ForUnit(int x, int y, F f) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return;
    }
    if (m_ratio == 1.0) {
        f(reinterpret_cast<QRgb *>(m_image.scanLine(y))[x]);
        return;
    }
    const int left = DevicePixel(x, m_ratio);
    // The right edge is computed just like the left edge of the next unit, so neighbours meet
    // without gap or overlap even at fractional ratios. The minimum keeps the last unit inside the
    // image.
    const int right = std::min(DevicePixel(x + 1, m_ratio), m_image.width());
    const int bottom = std::min(DevicePixel(y + 1, m_ratio), m_image.height());
    for (int row = DevicePixel(y, m_ratio); row < bottom; ++row) {
        auto *pixels = reinterpret_cast<QRgb *>(m_image.scanLine(row));
        for (int column = left; column < right; ++column) {
            f(pixels[column]);
        }
    }
}

void TGradiCanvas::SetPixel(int x, int y, QRgb colour) {
    ForUnit(x, y, [colour](QRgb &pixel) { pixel = colour | 0xFF000000u; });
}

// Both ends are included, unlike in Line; x2 below x1 draws nothing.
void TGradiCanvas::Span(int y, int x1, int x2, QRgb colour) {
    for (int x = x1; x <= x2; ++x) {
        SetPixel(x, y, colour);
    }
}

// Steps from start to end with an integer error term and stops before the end point: from (1, 1)
// to (9, 1) it sets columns 1 to 8. A line whose two ends coincide draws nothing.
void TGradiCanvas::Line(int x1, int y1, int x2, int y2) {
    const int dx = std::abs(x2 - x1);
    const int dy = std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    int error = dx - dy;
    int x = x1;
    int y = y1;
    while (x != x2 || y != y2) {
        SetPixel(x, y, Pen);
        const int twice = 2 * error;
        if (twice > -dy) {
            error -= dy;
            x += sx;
        }
        if (twice < dx) {
            error += dx;
            y += sy;
        }
    }
}

// The right and bottom edges are exclusive: left = 1 and right = 9 put the sides at columns 1 and
// 8. At a width of one or two units the inner span is empty.
void TGradiCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) {
        return;
    }
    for (int y = top; y < bottom; ++y) {
        if (y == top || y == bottom - 1) {
            Span(y, left, right - 1, Pen);
            continue;
        }
        SetPixel(left, y, Pen);
        SetPixel(right - 1, y, Pen);
        if (!BrushClear) {
            Span(y, left + 1, right - 2, Brush);
        }
    }
}

void TGradiCanvas::RoundRect(int left, int top, int right, int bottom, int ellipseW, int ellipseH) {
    const int w = right - left;
    const int h = bottom - top;
    if (w <= 0 || h <= 0) {
        return;
    }
    const int rx = std::clamp(ellipseW, 0, w) / 2;
    const int ry = std::clamp(ellipseH, 0, h) / 2;

    // How far the outline stands in from the side on each of the corner's rows, counted from
    // the top or bottom edge. The ellipse spans 2 rx x 2 ry whole pixels, so its centre and
    // radius sit half a pixel inside; a pixel is on the ellipse where its centre is nearest.
    std::vector<int> inset(static_cast<size_t>(ry), 0);
    if (rx > 0 && ry > 0) {
        const double cx = rx - 0.5;
        const double cy = ry - 0.5;
        for (int d = 0; d < ry; ++d) {
            const double t = (cy - d) / cy;
            const double half = cx * std::sqrt(std::max(0.0, 1.0 - t * t));
            // The tiny subtraction settles ties towards the smaller inset. An ellipse of 10 by 10
            // gives cx = 4.5 and the insets 4, 2, 1, 0, 0.
            inset[static_cast<size_t>(d)] = static_cast<int>(std::floor(cx - half + 0.5 - 1e-9));
        }
    }
    auto insetAt = [&](int d) { return d < ry ? inset[static_cast<size_t>(d)] : 0; };

    for (int y = top; y < bottom; ++y) {
        const int fromTop = y - top;
        const int fromBottom = bottom - 1 - y;
        const int d = std::min(fromTop, fromBottom);
        const int in = insetAt(d);
        if (d == 0) {
            Span(y, left + in, right - 1 - in, Pen);
            continue;
        }
        // The outline keeps going from the previous row's end so that it has no gaps where
        // the ellipse is flat.
        const int reach = std::max(in, insetAt(d - 1) - 1);
        Span(y, left + in, left + reach, Pen);
        Span(y, right - 1 - reach, right - 1 - in, Pen);
        if (!BrushClear) {
            Span(y, left + reach + 1, right - 2 - reach, Brush);
        }
    }
}

void TGradiCanvas::Triangle(QPoint a, QPoint b, QPoint c) {
    // Fill the pixels strictly inside, then outline the three sides so every corner is drawn.
    auto edge = [](QPoint p, QPoint q, int x, int y) {
        return (q.x() - p.x()) * (y - p.y()) - (q.y() - p.y()) * (x - p.x());
    };
    const int area = edge(a, b, c.x(), c.y());
    if (area != 0) {
        const int left = std::min({a.x(), b.x(), c.x()});
        const int right = std::max({a.x(), b.x(), c.x()});
        const int top = std::min({a.y(), b.y(), c.y()});
        const int bottom = std::max({a.y(), b.y(), c.y()});
        // The sign of the area tells which way round the corners were given; multiplying by it
        // makes inside positive for both. Corners on one straight line have area 0 and get only
        // the outline.
        const int sign = area > 0 ? 1 : -1;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                if (sign * edge(a, b, x, y) > 0 && sign * edge(b, c, x, y) > 0 &&
                    sign * edge(c, a, x, y) > 0) {
                    SetPixel(x, y, Brush);
                }
            }
        }
    }
    // Each side leaves out its end point, which the next side draws as its start.
    Line(a.x(), a.y(), b.x(), b.y());
    Line(b.x(), b.y(), c.x(), c.y());
    Line(c.x(), c.y(), a.x(), a.y());
}

// Inverts every second pixel, like a chessboard, so the frame shows on light and dark faces.
// Inverting a pixel twice would restore it, so each is visited once: the columns skip the top and
// bottom rows, and a frame one unit thick is not walked twice.
void TGradiCanvas::FocusRect(int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) {
        return;
    }
    auto invert = [this](int x, int y) {
        if ((x + y) % 2 != 0) {
            return;
        }
        ForUnit(x, y, [](QRgb &pixel) { pixel ^= 0x00FFFFFFu; });
    };
    for (int x = left; x < right; ++x) {
        invert(x, top);
        if (bottom - 1 != top) {
            invert(x, bottom - 1);
        }
    }
    for (int y = top + 1; y < bottom - 1; ++y) {
        invert(left, y);
        if (right - 1 != left) {
            invert(right - 1, y);
        }
    }
}

void GrayOut(QImage &image, int divisor) {
    if (divisor <= 0) {
        return;
    }
    // The loop below reads rows as QRgb, so other formats are converted first.
    if (image.format() != QImage::Format_RGB32) {
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            // The weights add up to 108, so only a divisor below that can exceed 255 and need the
            // limit.
            const int g = (12 * qBlue(p) + 64 * qGreen(p) + 32 * qRed(p)) / divisor;
            const int grey = std::min(g, 255);
            row[x] = qRgb(grey, grey, grey);
        }
    }
}

// Only the first "&" goes: "&Open" becomes "Open" and "A&&B" becomes "A&B".
QString GradiDisplayText(const QString &caption) {
    const qsizetype at = caption.indexOf(QLatin1Char('&'));
    if (at < 0) {
        return caption;
    }
    return caption.left(at) + caption.mid(at + 1);
}

// A doubled "&" is skipped as a pair, so "Save && &Close" gives "C". A single one at the very end
// marks nothing, and without a mark the result is a null character.
QChar GradiAccelerator(const QString &caption) {
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&')) {
            continue;
        }
        if (caption[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption[i + 1];
    }
    return QChar();
}
