/*
 * Paints gradient buttons into images through PaintButton and compares single pixels, the bounds
 * of a colour or whole images with what the settings call for. The fixture sets the outline, fill
 * and caption colours, so a pixel shows which part was painted there. Only the hover and focus
 * tests show and activate the window, since a widget gets the focus only in an active one. Tests
 * that press the button release it at (80, 80), outside the face, which ends the press without a
 * click and leaves the next case at rest.
 */
#include "GradiPixels.h"
#include "zqGradiBtn.h"
#include "zqGradiSpeedBtn.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr TColor DefaultOutline = RGBToColor(200, 0, 0);

class GradiButtonPaint : public ::testing::Test {
protected:
    GradiButtonPaint() {
        colours.setClrOutBorder(Border);
        colours.setClrOutBright(Bright);
        colours.setClrOutShadow(Shadow);
        colours.setClrDefault(DefaultOutline);
        colours.setClrDown(DownFill);
        colours.setClrText(TextColour);
        colours.setClrDownText(DownText);
        button->resize(55, 21);
        button->setColor(Ground);
        button->setColors(&colours);
        QFont font = button->font();
        // A size in pixels keeps the caption independent of the screen's resolution, unlike one in
        // points.
        font.setPixelSize(12);
        font.setBold(true);
        button->setFont(font);
    }

    QImage Render() {
        QImage image;
        // ASSERT_TRUE cannot be used in a function that returns a value, so after a failure the
        // test goes on with whatever the image holds.
        EXPECT_TRUE(button->PaintButton(image));
        return image;
    }

    // Shows the pressed face the way a mouse press on the button does.
    void Press() { SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5)); }

    // The order matters: the button needs the window as its parent, and the colours are destroyed
    // after the window, which deletes the button.
    TzqGradiColors colours;
    QWidget window;
    TzqGradiButton *button = new TzqGradiButton(&window);
};

} // namespace

// Row y shows gradient row y counted from 1. The highlight covers row 1, so the second row is the
// first one visible, at y = 2, and the eighteenth is at y = 18. Between those two, red falls by 16
// and blue by 32, which is 1 and 2 a row.
TEST_F(GradiButtonPaint, DefaultSetFace) {
    TzqGradiColors defaults;
    button->setColors(&defaults);
    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(55, 21));
    struct Case {
        const char *name;
        QPoint at;
        QRgb expected;
    } cases[] = {
        {"second gradient row", {27, 2}, qRgb(254, 251, 236)},
        {"eighteenth gradient row", {27, 18}, qRgb(238, 235, 204)},
        {"border on the left", {0, 10}, qRgb(88, 88, 88)},
        {"border at the corner: a 2 x 2 ellipse keeps it square", {0, 0}, qRgb(88, 88, 88)},
        {"border at the bottom", {27, 20}, qRgb(88, 88, 88)},
        {"highlight along the top", {27, 1}, qRgb(255, 255, 255)},
        {"highlight down the left", {1, 10}, qRgb(255, 255, 255)},
        {"shadow down the right", {53, 10}, qRgb(203, 191, 154)},
        {"shadow along the bottom", {27, 19}, qRgb(203, 191, 154)},
        {"shadow drawn over the highlight's corners", {1, 19}, qRgb(203, 191, 154)},
        {"shadow's top end", {53, 1}, qRgb(203, 191, 154)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image.pixel(c.at), c.expected);
    }
}

// Spread over 55 columns instead of 21 rows, the colour changes more slowly: blue falls by 1 from
// column 2 to column 3, where it averages 2 a row in the test above.
TEST_F(GradiButtonPaint, VerticalGradientRunsOverColumns) {
    TzqGradiColors defaults;
    button->setColors(&defaults);
    button->setVerticalGradi(true);
    const QImage image = Render();
    // Columns from 2, the step sized for the width of 55.
    EXPECT_EQ(image.pixel(2, 10), qRgb(255, 252, 238));
    EXPECT_EQ(image.pixel(3, 10), qRgb(254, 251, 237));
    // Two rows of one column agree, so the colour no longer changes downwards.
    EXPECT_EQ(image.pixel(3, 5), image.pixel(3, 15));
}

TEST_F(GradiButtonPaint, OutlineOfDefaultAndPressedFaces) {
    struct Case {
        const char *name;
        bool isDefault;
        bool pressed;
        // Colours expected at columns 0 and 54 (border), 1 (inner) and 53 (right), and just inside
        // the outline (fill). clNone means that the fill is a gradient and is not checked.
        TColor border, inner, right, fill;
    } cases[] = {
        {"at rest", false, false, Border, Bright, Shadow, clNone},
        {"Default at rest: the whole outline in clrDefault", true, false, DefaultOutline,
         DefaultOutline, DefaultOutline, clNone},
        {"pressed: clrDown framed in clrDefault", false, true, Border, DefaultOutline,
         DefaultOutline, DownFill},
        {"Default pressed keeps the clrOutBorder border", true, true, Border, DefaultOutline,
         DefaultOutline, DownFill},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        button->setDefault(c.isDefault);
        if (c.pressed) {
            Press();
        }
        ASSERT_EQ(button->DrawState(), c.pressed ? 2 : 0);
        const QImage image = Render();
        EXPECT_EQ(image.pixel(0, 10), Rgb(c.border));
        EXPECT_EQ(image.pixel(1, 10), Rgb(c.inner));
        EXPECT_EQ(image.pixel(53, 10), Rgb(c.right));
        EXPECT_EQ(image.pixel(54, 10), Rgb(c.border));
        if (c.fill != clNone) {
            EXPECT_EQ(image.pixel(3, 3), Rgb(c.fill));
        }
        SendMouse(button, QEvent::MouseButtonRelease, QPoint(80, 80));
    }
}

TEST_F(GradiButtonPaint, CornerMarkTriangle) {
    // Begin and end are the same colour, so the gradient is flat and a pixel outside the mark is
    // exactly (40, 40, 40).
    colours.setClrBegin(RGBToColor(40, 40, 40));
    colours.setClrEnd(RGBToColor(40, 40, 40));
    colours.setClrMarkBorder(RGBToColor(234, 117, 0));
    colours.setClrMarkFace(RGBToColor(255, 175, 96));
    button->setMarked(true);
    const QImage image = Render();
    const QRgb edge = qRgb(234, 117, 0);
    const QRgb face = qRgb(255, 175, 96);
    const QRgb none = qRgb(40, 40, 40);
    // The corners (44, 3), (51, 3) and (51, 10) of a 55-pixel-wide button->
    struct Case {
        // Along the slanted edge from (44, 3) to (51, 10), x - y is 41. So (46, 5) is on the edge,
        // (45, 5) with 40 is outside and (48, 5) with 43 is inside.
        const char *name;
        QPoint at;
        QRgb expected;
    } cases[] = {
        {"top-left corner", {44, 3}, edge},
        {"top-right corner", {51, 3}, edge},
        {"bottom corner", {51, 10}, edge},
        {"top edge", {48, 3}, edge},
        {"right edge", {51, 6}, edge},
        {"slanted edge", {46, 5}, edge},
        {"inside", {48, 5}, face},
        {"inside by the right edge", {50, 8}, face},
        {"outside the slant", {45, 5}, none},
        {"below the triangle", {51, 11}, none},
        {"left of the triangle", {43, 3}, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image.pixel(c.at), c.expected);
    }
}

TEST_F(GradiButtonPaint, GreyOutDivisors) {
    TzqGradiColors defaults;
    button->setColors(&defaults);
    // The pixel checked is on the highlight, white before the grey-out. The results fit one
    // weighted sum of 27540 for white: divided by 120 it is 229.5, cut to 229, and divided by 170
    // it is 162. Grayed wins when the button is disabled too.
    struct Case {
        const char *name;
        bool enabled;
        bool grayed;
        int highlight;
    } cases[] = {
        {"enabled", true, false, 255},
        {"disabled greys with 120", false, false, 229},
        {"Grayed greys with 170", true, true, 162},
        {"Grayed and disabled still uses 170", false, true, 162},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        button->setEnabled(c.enabled);
        button->setGrayed(c.grayed);
        EXPECT_EQ(Render().pixel(27, 1), Grey(c.highlight));
    }
}

// A disabled caption is drawn in clrMarkBorder before the grey-out.
TEST_F(GradiButtonPaint, DisabledCaptionComesOutGrey124) {
    TzqGradiColors defaults;
    button->setColors(&defaults);
    button->setEnabled(false);
    const QImage bare = Render();
    button->setText(QStringLiteral("WM"));
    const QImage captioned = Render();
    int changed = 0;
    for (int y = 0; y < bare.height(); ++y) {
        for (int x = 0; x < bare.width(); ++x) {
            if (captioned.pixel(x, y) != bare.pixel(x, y)) {
                ++changed;
                // One exact shade for every caption pixel also means that the glyph edges are not
                // blended with the face.
                EXPECT_EQ(captioned.pixel(x, y), Grey(124)) << x << "," << y;
            }
        }
    }
    // If no caption were drawn, the loop would find nothing to check and pass, so some changed
    // pixels are required.
    EXPECT_GT(changed, 10);
}

TEST_F(GradiButtonPaint, FirstAmpersandIsNotShown) {
    button->setText(QStringLiteral("&Send"));
    const QImage withAmpersand = Render();
    button->setText(QStringLiteral("Send"));
    // Equal images mean that the ampersand leaves no trace, not even an underline below the S.
    EXPECT_EQ(Render(), withAmpersand);
    // Another word has to give another image, or the equality above would prove little.
    button->setText(QStringLiteral("Sent"));
    EXPECT_NE(Render(), withAmpersand);
}

TEST_F(GradiButtonPaint, FixedCaptionSplitsAtTheBar) {
    button->resize(60, 34);
    button->setText(QStringLiteral("AB|CD"));
    button->setCapX(4);
    button->setCapY(2);
    const QImage image = Render();
    const QRgb text = Rgb(TextColour);
    // The image is cut between the two words at row 15, and the lower bounds are moved down by 15
    // again so that both are in the coordinates of the face.
    QImage top = image.copy(0, 0, 60, 15);
    const QRect first = BoundsOfColour(top, text);
    const QRect second = BoundsOfColour(image.copy(0, 15, 60, 19), text).translated(0, 15);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_GE(first.left(), 4);
    EXPECT_LE(first.left(), 6);
    EXPECT_GE(first.top(), 2);
    EXPECT_GE(second.left(), 4);
    EXPECT_LE(second.left(), 6);
    // The second word stands 13 pixels below the first.
    EXPECT_EQ(second.top() - first.top(), 13);

    // Placed automatically, the same caption is one centred line with the bar in it.
    button->setCapX(-1);
    const QRect single = BoundsOfColour(Render(), text);
    // Two lines whose tops are 13 pixels apart would be higher than this.
    EXPECT_LT(single.height(), 13);
    EXPECT_LE(std::abs(single.left() - (59 - single.right())), 3);
    EXPECT_GT(single.width(), first.width() + second.width());
}

// The caption moves one pixel right while pressed, unless an image list is linked.
TEST_F(GradiButtonPaint, PressedCaptionShift) {
    // The list stays empty: linking it is enough to stop the shift, even with no image to draw.
    TImageList images;
    struct Case {
        const char *name;
        int capX;
        bool withImages;
        int shift;
    } cases[] = {
        {"centred", -1, false, 1},
        {"fixed", 8, false, 1},
        {"centred with an image list", -1, true, 0},
        {"fixed with an image list", 8, true, 0},
    };
    button->setText(QStringLiteral("Hi"));
    button->setCapY(4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        button->setCapX(c.capX);
        button->setImages(c.withImages ? &images : nullptr);
        const QRect atRest = BoundsOfColour(Render(), Rgb(TextColour));
        Press();
        const QRect pressed = BoundsOfColour(Render(), Rgb(DownText));
        SendMouse(button, QEvent::MouseButtonRelease, QPoint(80, 80));
        // Two captions that were not drawn could compare equal where the shift is 0, so the one at
        // rest must be there.
        ASSERT_FALSE(atRest.isEmpty());
        EXPECT_EQ(pressed, atRest.translated(c.shift, 0));
    }
}

TEST_F(GradiButtonPaint, ImageFromTheList) {
    TImageList images;
    QPixmap red(3, 3);
    red.fill(Qt::red);
    images.Add(red);
    button->setImages(&images);
    button->setIconX(6);
    button->setIconY(7);
    struct Case {
        const char *name;
        int index;
        bool drawn;
    } cases[] = {{"index 0", 0, true}, {"index -1", -1, false}, {"outside the list", 4, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        button->setImageIndex(c.index);
        const QImage image = Render();
        // The 3 x 3 image at (6, 7) covers columns 6 to 8 and rows 7 to 9, so (8, 9) is its last
        // pixel and (9, 10) lies beyond it. Index -1, and index 4 in a list of one, draw nothing.
        EXPECT_EQ(image.pixel(6, 7) == qRgb(255, 0, 0), c.drawn);
        EXPECT_EQ(image.pixel(8, 9) == qRgb(255, 0, 0), c.drawn);
        EXPECT_NE(image.pixel(9, 10), qRgb(255, 0, 0));
    }
}

TEST_F(GradiButtonPaint, HoverAndFocusPickTheLinkedSets) {
    TzqGradiColors mouseIn, focus, focusMouseIn;
    auto flat = [](TzqGradiColors &set, TColor colour) {
        set.setClrBegin(colour);
        set.setClrEnd(colour);
    };
    flat(colours, RGBToColor(10, 10, 10));
    flat(mouseIn, RGBToColor(20, 20, 20));
    flat(focus, RGBToColor(30, 30, 30));
    flat(focusMouseIn, RGBToColor(40, 40, 40));
    colours.setColorsMouseIn(&mouseIn);
    colours.setColorsFocus(&focus);
    // The set for hover with focus hangs on the focus set, not on the main one. With both, the
    // path is colours, focus, focusMouseIn and the grey is 40, not the 20 that the main set's own
    // hover link would give.
    focus.setColorsMouseIn(&focusMouseIn);

    window.resize(100, 60);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Showing may deliver an entry when the pointer happens to rest where the button is.
    SendLeave(button);

    EXPECT_EQ(Render().pixel(27, 10), Grey(10));
    SendEnter(button);
    EXPECT_EQ(Render().pixel(27, 10), Grey(20));
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(Render().pixel(27, 10), Grey(40));
    SendLeave(button);
    EXPECT_EQ(Render().pixel(27, 10), Grey(30));
}

// The focus frame inverts every other pixel of the caption rectangle shrunk by 3.
TEST_F(GradiButtonPaint, FocusFrame) {
    window.resize(100, 60);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    const QImage plain = Render();
    button->setDrawFocus(true);
    const QImage framed = Render();
    // The automatic caption rectangle is (1, 1, 55, 21); shrunk by 3: (4, 4, 52, 18).
    struct Case {
        // The rectangle's right and bottom are exclusive, so its last pixel is (51, 17). The
        // inverted pixels have an even x + y: 4 + 4, 6 + 4 and 51 + 17, but not 5 + 4.
        const char *name;
        QPoint at;
        bool inverted;
    } cases[] = {
        {"top-left corner", {4, 4}, true},     {"next along the top", {5, 4}, false},
        {"two along the top", {6, 4}, true},   {"bottom-right corner", {51, 17}, true},
        {"inside the frame", {10, 10}, false}, {"outside the frame", {3, 4}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mask flips red, green and blue and leaves the alpha byte as it is.
        const QRgb expected = c.inverted ? (plain.pixel(c.at) ^ 0x00FFFFFFu) : plain.pixel(c.at);
        EXPECT_EQ(framed.pixel(c.at), expected);
    }
}

// Faces too small for their outline or corners must still paint within their own image; a
// face of zero width or height draws nothing at all.
TEST(GradiSizes, TinyFacesStayInsideTheirImage) {
    TzqGradiColors colours;
    QWidget window;
    auto *button = new TzqGradiButton(&window);
    button->setColors(&colours);
    button->setText(QStringLiteral("&Send"));
    button->setMarked(true);
    auto *speed = new TzqGradiSpeedButton(&window);
    speed->setColors(&colours);
    speed->setText(QStringLiteral("1"));
    for (int round : {-2, 0, 3, 8}) {
        for (int w = 0; w <= 12; ++w) {
            for (int h = 0; h <= 12; ++h) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " round " << round);
                button->resize(w, h);
                speed->resize(w, h);
                speed->setRoundDegree(round);
                // The round degree also picks the gradient's direction: the button turns at 3 and
                // 8, the speed button at 8 alone, so both directions meet the small sizes. 4 x 13
                // x 13 makes 676 combinations for each button.
                button->setVerticalGradi(round > 0);
                speed->setVerticalGradi(round > 3);
                // An image with no width or no height has no size at all.
                const QSize expected = (w == 0 || h == 0) ? QSize(0, 0) : QSize(w, h);
                QImage image;
                // A face of zero size still has to report success; it is the image that comes out
                // empty.
                ASSERT_TRUE(button->PaintButton(image));
                EXPECT_EQ(image.size(), expected);
                // The same image is passed again, so this call has to replace what the first
                // button painted.
                ASSERT_TRUE(speed->PaintButton(image));
                EXPECT_EQ(image.size(), expected);
            }
        }
    }
}
