/*
 * Tests the drawing helpers beneath the gradient buttons, without any widget. Geometry functions
 * yield an ordered list of lines, and PaintGradientLines draws that list on a canvas over an
 * image, moving the colour on by one step per line. Because each step is rounded to whole channel
 * values, the order and number of lines decide the shade of every row. The remaining tests pin the
 * canvas's pixel coverage, the greying of a finished image and the handling of ampersands in
 * captions.
 */
#include "GradiPixels.h"
#include "zqGradiPaint.h"

#include <gtest/gtest.h>

namespace {

// Draws the given lines with a gradient into a fresh image and returns it.
QImage PaintLines(int w, int h, const QList<TGradiLine> &lines, QColor begin, QColor end, int n) {
    // The count n sets the step size, (end - begin) / n per channel, and is separate from the
    // number of lines drawn: the callers here pass 21 for 19 lines. The odd fill colour makes a
    // pixel that no line reached stand out from the expected shades.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3));
    TGradiCanvas canvas(image);
    PaintGradientLines(canvas, lines, begin, end, n);
    return image;
}

} // namespace

// The expected values follow from adding the step and then dropping the fraction of the sum. 98 +
// 1.2857 = 99.29 gives 99, but 125 - 1.2857 = 123.71 gives 123, so the same step size moves a
// falling channel further than a rising one.
TEST(GradiChannel, StepTruncatesTowardZeroAndClamps) {
    struct Case {
        const char *name;
        int channel;
        float step;
        int expected;
    } cases[] = {
        {"a fraction above zero never moves", 100, 0.476f, 100},
        {"a fraction below zero falls by one", 255, -0.5238f, 254},
        {"a rising step moves by its integer part", 98, 1.2857f, 99},
        {"a falling step moves by its integer part plus one", 125, -1.2857f, 123},
        {"a whole falling step moves by exactly the step", 50, -2.0f, 48},
        {"below zero clamps to zero", 1, -3.5f, 0},
        {"above 255 clamps to 255", 254, 3.5f, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GradiAdvanceChannel(c.channel, c.step), c.expected);
    }
}

// The gradient button's rows on a 21-pixel-high face: rows 1 to 19, the step sized for 21.
TEST(GradiChannel, GradientRowsOfATwentyOnePixelFace) {
    // Row 1 shows the begin colour and row 19 comes 18 steps later. For 125 to 98 the step is -27
    // / 21 = -1.2857, which takes 2 off per row, so row 19 is 125 - 36 = 89, past the end colour.
    // For 100 to 110 the step is 0.476, lost at every row, so the face stays at 100.
    struct Case {
        const char *name;
        QColor begin;
        QColor end;
        int row;
        QRgb expected;
    } cases[] = {
        {"default set, row 1", QColor(255, 252, 238), QColor(244, 239, 213), 1,
         qRgb(255, 252, 238)},
        {"default set, row 2", QColor(255, 252, 238), QColor(244, 239, 213), 2,
         qRgb(254, 251, 236)},
        {"default set, row 19 ends darker than the end colour", QColor(255, 252, 238),
         QColor(244, 239, 213), 19, qRgb(237, 234, 202)},
        {"grey 125 to 98, row 2", Grey(125), Grey(98), 2, Grey(123)},
        {"grey 125 to 98 falls by 2 to row 19", Grey(125), Grey(98), 19, Grey(89)},
        {"grey 98 to 125 rises by 1, row 2", Grey(98), Grey(125), 2, Grey(99)},
        {"grey 98 to 125, row 19", Grey(98), Grey(125), 19, Grey(116)},
        {"grey 100 to 110 stays, row 19", Grey(100), Grey(110), 19, Grey(100)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image =
            PaintLines(55, 21, RaisedGradientLines(55, 21, false), c.begin, c.end, 21);
        // These are the first, middle and last columns: a row line ends at x = 55, which it does
        // not cover.
        for (int x : {0, 27, 54}) {
            EXPECT_EQ(image.pixel(x, c.row), c.expected) << "x " << x;
        }
    }
}

// Rows skip the first and last pixel row, giving 21 - 2 = 19 lines. Columns run from x = 2 to x =
// 53, giving 55 - 3 = 52, and span the full height.
TEST(GradiGeometry, RaisedFaceLines) {
    const QList<TGradiLine> rows = RaisedGradientLines(55, 21, false);
    ASSERT_EQ(rows.size(), 19);
    EXPECT_EQ(rows.front().from, QPoint(0, 1));
    EXPECT_EQ(rows.front().to, QPoint(55, 1));
    EXPECT_EQ(rows.back().from, QPoint(0, 19));

    const QList<TGradiLine> columns = RaisedGradientLines(55, 21, true);
    ASSERT_EQ(columns.size(), 52);
    EXPECT_EQ(columns.front().from, QPoint(2, 0));
    EXPECT_EQ(columns.front().to, QPoint(2, 21));
    EXPECT_EQ(columns.back().from, QPoint(53, 0));
}

// The speed button's face: which part of which row each line covers, in drawing order.
TEST(GradiGeometry, RoundedFaceLines) {
    struct Line {
        // The index is the line's place in drawing order, and so also the number of colour steps
        // taken before it. With corner 2 the rows run from 1 to 21: one shortened row opens the
        // face and two close it, indented by 1 and then 2. Row 21 lies just below a 21-pixel-high
        // image, yet it still counts as a line.
        int index;
        QPoint from;
        QPoint to;
    };
    struct Case {
        const char *name;
        int round;
        bool vertical;
        int count;
        std::vector<Line> lines;
    } cases[] = {
        {"23 x 21, corner 2",
         2,
         false,
         21,
         {{0, {1, 1}, {22, 1}},
          {1, {0, 2}, {23, 2}},
          {2, {0, 3}, {23, 3}},
          {17, {0, 18}, {23, 18}},
          {18, {0, 19}, {23, 19}},
          {19, {1, 20}, {22, 20}},
          {20, {2, 21}, {21, 21}}}},
        {"23 x 21, square corners",
         0,
         false,
         21,
         {{0, {0, 1}, {23, 1}}, {19, {0, 20}, {23, 20}}, {20, {0, 21}, {23, 21}}}},
        {"23 x 21, corner 2, columns",
         2,
         true,
         23,
         {{0, {1, 1}, {1, 20}},
          {1, {2, 0}, {2, 21}},
          {21, {22, 1}, {22, 20}},
          {22, {23, 2}, {23, 19}}}},
        {"negative corner: no corner rows, middle from row 0, no closing rows",
         -1,
         false,
         22,
         {{0, {0, 0}, {23, 0}}, {21, {0, 21}, {23, 21}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TGradiLine> lines = RoundedGradientLines(23, 21, c.round, c.vertical);
        ASSERT_EQ(lines.size(), c.count);
        for (const Line &line : c.lines) {
            SCOPED_TRACE(line.index);
            EXPECT_EQ(lines[line.index].from, line.from);
            EXPECT_EQ(lines[line.index].to, line.to);
        }
    }
}

// A line covers its start and stops before its end, in every direction.
TEST(GradiCanvas, LinesStopBeforeTheirEnd) {
    // Both lists matter: the covered pixels show that the line was drawn, and the bare ones that
    // it did not reach its end point. A line whose start equals its end therefore draws nothing.
    struct Case {
        const char *name;
        QPoint from;
        QPoint to;
        std::vector<QPoint> covered;
        std::vector<QPoint> bare;
    } cases[] = {
        {"rightward", {1, 1}, {4, 1}, {{1, 1}, {2, 1}, {3, 1}}, {{4, 1}, {0, 1}}},
        {"leftward", {4, 1}, {1, 1}, {{4, 1}, {2, 1}}, {{1, 1}}},
        {"downward", {2, 0}, {2, 3}, {{2, 0}, {2, 2}}, {{2, 3}}},
        {"diagonal up", {1, 2}, {2, 1}, {{1, 2}}, {{2, 1}}},
        {"diagonal down", {4, 4}, {6, 6}, {{4, 4}, {5, 5}}, {{6, 6}}},
        {"zero length", {3, 3}, {3, 3}, {}, {{3, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::black);
        TGradiCanvas canvas(image);
        canvas.Pen = qRgb(255, 255, 255);
        canvas.Line(c.from.x(), c.from.y(), c.to.x(), c.to.y());
        for (QPoint p : c.covered) {
            EXPECT_EQ(image.pixel(p), qRgb(255, 255, 255)) << p.x() << "," << p.y();
        }
        for (QPoint p : c.bare) {
            EXPECT_EQ(image.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
        }
    }
}

// The corners of rounded rectangles: a 2 x 2 ellipse leaves them square, 4 x 4 cuts one pixel,
// and larger ellipses stay continuous along the curve.
TEST(GradiCanvas, RoundRectCorners) {
    const QRgb pen = qRgb(200, 0, 0);
    const QRgb brush = qRgb(0, 0, 200);
    const QRgb ground = qRgb(0, 0, 0);
    struct Case {
        const char *name;
        int ellipse;
        bool clear;
        // The top-left 4 x 4 pixels, row by row: '.' ground, 'P' pen, 'B' brush.
        const char *corner;
    } cases[] = {
        {"2 x 2, outline", 2, true,
         "PPPP"
         "P..."
         "P..."
         "P..."},
        {"4 x 4, outline", 4, true,
         ".PPP"
         "P..."
         "P..."
         "P..."},
        {"4 x 4, filled", 4, false,
         ".PPP"
         "PBBB"
         "PBBB"
         "PBBB"},
        {"6 x 6, filled", 6, false,
         "..PP"
         "PPBB"
         "PBBB"
         "PBBB"},
        {"no ellipse", 0, false,
         "PPPP"
         "PBBB"
         "PBBB"
         "PBBB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(12, 10, QImage::Format_RGB32);
        image.fill(ground);
        TGradiCanvas canvas(image);
        canvas.Pen = pen;
        canvas.Brush = brush;
        canvas.BrushClear = c.clear;
        // The right and bottom edges are exclusive, so the rectangle fills the 12 x 10 image
        // exactly and its last pixel is (11, 9). That is why the mirrored checks below subtract
        // from 11 and 9.
        canvas.RoundRect(0, 0, 12, 10, c.ellipse, c.ellipse);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // The four string pieces of a case join into 16 characters, so y * 4 + x picks the
                // pixel's letter.
                const char want = c.corner[y * 4 + x];
                const QRgb expected = want == 'P' ? pen : want == 'B' ? brush : ground;
                EXPECT_EQ(image.pixel(x, y), expected) << x << "," << y;
                // The other three corners mirror the first.
                EXPECT_EQ(image.pixel(11 - x, y), expected) << "top right " << x << "," << y;
                EXPECT_EQ(image.pixel(x, 9 - y), expected) << "bottom left " << x << "," << y;
                EXPECT_EQ(image.pixel(11 - x, 9 - y), expected) << "bottom right " << x << "," << y;
            }
        }
    }
}

// The results match (32 red + 64 green + 12 blue) / divisor, rounded down. White gives 108 * 255 /
// 120 = 229, and the orange (32 * 234 + 64 * 117) / 120 = 124. A larger divisor darkens: white at
// 170 gives 162.
TEST(GradiGreyOut, WeightsAndDivisors) {
    struct Case {
        const char *name;
        QRgb pixel;
        int divisor;
        int expected;
    } cases[] = {
        {"white, divisor 120", qRgb(255, 255, 255), 120, 229},
        {"white, divisor 170", qRgb(255, 255, 255), 170, 162},
        {"dark orange caption, divisor 120", qRgb(234, 117, 0), 120, 124},
        {"blue weighs least", qRgb(0, 0, 255), 120, 25},
        {"green weighs most", qRgb(0, 255, 0), 120, 136},
        {"red", qRgb(255, 0, 0), 120, 68},
        {"black", qRgb(0, 0, 0), 170, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(c.pixel);
        GrayOut(image, c.divisor);
        EXPECT_EQ(image.pixel(2, 1), Grey(c.expected));
    }
}

// The two functions treat a doubled ampersand differently. The display text drops just the first
// ampersand in the caption, so "A&&B&C" keeps its last one, while the accelerator search passes
// over the pair and takes the C. A null character means that the caption has no accelerator.
TEST(GradiCaption, DisplayTextAndAccelerator) {
    struct Case {
        const char *name;
        const char *caption;
        const char *display;
        char accelerator;
    } cases[] = {
        {"leading ampersand", "&Send", "Send", 'S'},
        {"inner ampersand", "Po&rt", "Port", 'r'},
        {"no ampersand", "Send", "Send", 0},
        {"only the first ampersand goes", "A&&B", "A&B", 0},
        {"doubled ampersand skipped for the accelerator", "A&&B&C", "A&B&C", 'C'},
        {"trailing ampersand", "Go&", "Go", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GradiDisplayText(QString::fromLatin1(c.caption)), QString::fromLatin1(c.display));
        EXPECT_EQ(GradiAccelerator(QString::fromLatin1(c.caption)),
                  QChar::fromLatin1(c.accelerator));
    }
}
