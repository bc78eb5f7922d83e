#pragma once

#include "zqColor.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

// Drawing shared by the gradient button and the gradient speed button: the gradient's channel
// arithmetic, the geometry of its lines, a small pixel-exact canvas and the grey-out.
//
// Coordinates follow one raster rule throughout: a line from A to B covers A and stops just
// before B, a rectangle (left, top, right, bottom) covers the columns left .. right - 1 and the
// rows top .. bottom - 1, and pens are one pixel wide. Nothing here is antialiased.

// A plain or system colour as the pixel it paints now; clNone paints black.
QRgb GradiRgb(TColor colour, const QPalette &palette);

// The step of one colour channel over n lines, held in single precision as the faces expect.
float GradiChannelStep(int begin, int end, int n);

// One channel after one step: the sum rounded to single precision, truncated toward zero and
// clamped to 0 .. 255. Because the running value is an integer, a step between 0 and 1 never
// moves the channel while a step between -1 and 0 lowers it on every line.
int GradiAdvanceChannel(int channel, float step);

// The running colour of a gradient from begin toward end over n lines.
class TGradientRun {
public:
    TGradientRun(QColor begin, QColor end, int n);

    QRgb Current() const { return qRgb(m_red, m_green, m_blue); }
    void Advance();

private:
    int m_red = 0;
    int m_green = 0;
    int m_blue = 0;
    float m_stepRed = 0.0f;
    float m_stepGreen = 0.0f;
    float m_stepBlue = 0.0f;
};

// One gradient line, drawn from `from` up to but not including `to`.
struct TGradiLine {
    QPoint from;
    QPoint to;
};

// The lines of the gradient button's raised face, in drawing order: rows 1 .. h - 2 across the
// whole width, or with vertical set the columns 2 .. w - 2 down the whole height.
QList<TGradiLine> RaisedGradientLines(int w, int h, bool vertical);

// The lines of the speed button's rounded raised face with corner size `round`, in drawing
// order: the chamfered top corner rows, the full middle rows, then the chamfered bottom rows,
// the last of which lies below the face and only advances the colour. With vertical set the
// same groups run over columns.
QList<TGradiLine> RoundedGradientLines(int w, int h, int round, bool vertical);

// Draws lines with a gradient from begin toward end whose step is sized for n lines: the pen
// takes the running colour before each line and the colour steps after each line.
class TGradiCanvas;
void PaintGradientLines(TGradiCanvas &canvas, const QList<TGradiLine> &lines, QColor begin,
                        QColor end, int n);

// The size of an image in units: its pixels divided by its device-pixel ratio.
QSize GradiUnits(const QImage &image);

// A pixel-exact canvas over an RGB32 image. Drawing outside the image is clipped.
// Coordinates are in units: on an image with a device-pixel ratio above 1 each unit's pixel
// covers the device pixels between its grid lines, so a one-unit line stays solid and sharp.
class TGradiCanvas {
public:
    explicit TGradiCanvas(QImage &image);

    QRgb Pen = 0;
    QRgb Brush = 0;
    // With a clear brush, rectangles and rounded rectangles draw their outline only.
    bool BrushClear = false;

    void SetPixel(int x, int y, QRgb colour);
    void Line(int x1, int y1, int x2, int y2);
    void Rectangle(int left, int top, int right, int bottom);
    // A rectangle whose corners follow an ellipse of ellipseW x ellipseH pixels; an ellipse of
    // 2 x 2 or less leaves the corners square, 4 x 4 cuts one pixel off each corner, larger
    // ellipses round the corners along the ellipse.
    void RoundRect(int left, int top, int right, int bottom, int ellipseW, int ellipseH);
    // A triangle filled with the brush and outlined with the pen through all three corners.
    void Triangle(QPoint a, QPoint b, QPoint c);
    // The dotted focus frame: every other pixel of the rectangle's outline is inverted.
    void FocusRect(int left, int top, int right, int bottom);

private:
    void Span(int y, int x1, int x2, QRgb colour);
    // Calls f(pixel) for every device pixel of the unit (x, y) inside the image.
    template <typename F> void ForUnit(int x, int y, F f);

    QImage &m_image;
    qreal m_ratio = 1.0;
    int m_width = 0; // in units
    int m_height = 0;
};

// Turns the image grey: each pixel becomes g = (12 B + 64 G + 32 R) / divisor in all three
// channels. The weights add up to 108, so divisors of 108 and more never exceed 255.
void GrayOut(QImage &image, int divisor);

// The caption as shown: the caption without its first "&"; a caption without "&" is unchanged.
QString GradiDisplayText(const QString &caption);

// The accelerator character of a caption: the character after its first single "&" (a doubled
// "&&" stands for a literal "&" and is skipped), or a null character when there is none.
QChar GradiAccelerator(const QString &caption);
