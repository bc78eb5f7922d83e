/*
 * Checks a plain box, a caption box and a flat strip: their defaults, accepted ranges, repaints,
 * mouse signals and exact pixels. Painting tests set up a widget, turn it into an image with
 * Render, then read single pixels with At or the bounds of the drawn marks with Ink. Repaint tests
 * put a Counting widget inside a shown host, let it settle, and compare its paints counter before
 * and after a change. Tables of named cases drive much of this, and the caption tests share one
 * font helper and one image helper.
 */
#include "PanelPixels.h"
#include "ZqBox.h"
#include "ZqCBox.h"
#include "zqFlat.h"

#include <QEnterEvent>
#include <QFont>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

TEST(Box, NewBoxesShareTheBoxDefaults) {
    struct Case {
        const char *name;
        // A factory lets each case build its own concrete type while the loop handles it through
        // the base pointer.
        std::function<std::unique_ptr<TzqBox>()> make;
    };
    const Case cases[] = {
        {"box", [] { return std::make_unique<TzqBox>(); }},
        {"caption box", [] { return std::make_unique<TzqCBox>(); }},
        {"flat", [] { return std::make_unique<TzqFlat>(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto box = c.make();
        EXPECT_EQ(box->geometry(), QRect(0, 0, 100, 30));
        EXPECT_EQ(box->Border(), TBorders());
        EXPECT_EQ(box->BorderThick(), 1);
        EXPECT_EQ(box->ColorPalette(), nullptr);
        EXPECT_EQ(box->BevelOuter(), bvRaised);
        EXPECT_EQ(box->Color(), clBtnFace);
        // The cast gives null for a plain TzqBox, so the caption position is checked just where
        // there is one. A CapX of -1 leaves the placement to the alignment, which CaptionPlacement
        // relies on.
        if (auto *cbox = dynamic_cast<TzqCBox *>(box.get())) {
            EXPECT_EQ(cbox->CapX(), -1);
            EXPECT_EQ(cbox->CapY(), -1);
        }
    }
}

TEST(Box, BorderThickKeepsToOneThroughSix) {
    struct Case {
        const char *name;
        int value;
        int expected;
    };
    const Case cases[] = {
        {"zero ignored", 0, 3}, {"seven ignored", 7, 3}, {"negative ignored", -1, 3},
        {"six accepted", 6, 6}, {"one accepted", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TzqBox box;
        // Starting from 3 rather than the default 1 tells an ignored value from a clamped or reset
        // one: 0 would clamp to 1 and 7 to 6, but both must leave 3.
        box.SetBorderThick(3);
        box.SetBorderThick(c.value);
        EXPECT_EQ(box.BorderThick(), c.expected);
    }
}

TEST(Box, PaletteLinkRepaintsAtOnceAndClearsWhenThePaletteGoes) {
    QWidget host;
    // The host owns the box as its Qt child and deletes it, so the raw pointer must not be deleted
    // here.
    auto *box = new Counting<TzqBox>(&host);
    host.show();
    Settle();
    auto first = std::make_unique<TzqPalette>();
    auto second = std::make_unique<TzqPalette>();

    // Read after Settle, so that the painting caused by showing the host is already part of the
    // baseline.
    int before = box->paints;
    box->SetColorPalette(first.get());
    EXPECT_EQ(box->ColorPalette(), first.get());
    // There is no Settle between the link and this check. A repaint that was merely queued would
    // not be counted yet, so exactly one more paint shows that it happened inside the setter.
    EXPECT_EQ(box->paints, before + 1) << "linking a palette repaints at once";

    before = box->paints;
    box->SetColorPalette(first.get());
    // Here the events are let through first, so that a late repaint would be caught as well as an
    // immediate one.
    Settle();
    EXPECT_EQ(box->paints, before) << "linking the same palette again does nothing";

    // A palette that is no longer linked may go without touching the box.
    box->SetColorPalette(second.get());
    // Linking the second palette paints too, so the baseline is taken again before the first one
    // is destroyed.
    before = box->paints;
    first.reset();
    EXPECT_EQ(box->ColorPalette(), second.get());
    EXPECT_EQ(box->paints, before);

    // Destroying the linked palette must reset the box's pointer to null, or the box would be left
    // pointing at freed memory.
    second.reset();
    EXPECT_EQ(box->ColorPalette(), nullptr);
    EXPECT_EQ(box->paints, before + 1) << "losing the linked palette repaints at once";
}

TEST(Box, ChangesOutsideTheAcceptedRangeDoNotRepaint) {
    QWidget host;
    auto *box = new Counting<TzqFlat>(&host);
    host.show();
    Settle();
    struct Case {
        const char *name;
        std::function<void()> change;
        bool repaints;
    };
    // The cases run in order on one box and their settings add up. Thickness 9 is refused and
    // leaves the default 1, so the following 4 is a real change.
    const Case cases[] = {
        {"border thickness ignored", [&] { box->SetBorderThick(9); }, false},
        {"border thickness accepted", [&] { box->SetBorderThick(4); }, true},
        {"border sides", [&] { box->SetBorder(brTop); }, true},
        {"fill colour", [&] { box->SetFillColor(fcDark); }, true},
        {"caption position", [&] { box->SetCapX(3); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = box->paints;
        c.change();
        Settle();
        // Qt may merge several update requests into one paint event, so this asks whether the box
        // painted at all, not how often.
        EXPECT_EQ(box->paints > before, c.repaints);
    }
}

TEST(Box, MouseEnterAndLeaveNameTheBox) {
    TzqBox box;
    QObject *entered = nullptr;
    QObject *left = nullptr;
    int calls = 0;
    QObject::connect(&box, &TzqBox::OnMouseEnter, [&](QObject *sender) {
        entered = sender;
        ++calls;
    });
    QObject::connect(&box, &TzqBox::OnMouseLeave, [&](QObject *sender) {
        left = sender;
        ++calls;
    });
    // sendEvent delivers at once and does not take ownership, so the events can live on the stack
    // and no real pointer movement or event loop is needed.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&box, &enter);
    EXPECT_EQ(entered, &box);
    EXPECT_EQ(left, nullptr);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&box, &leave);
    EXPECT_EQ(left, &box);
    // Together with the two pointers, a total of 2 proves that each signal fired once.
    EXPECT_EQ(calls, 2);
}

TEST(Box, PlainBoxPaintsARaisedPanel) {
    TzqBox box;
    box.resize(20, 10);
    box.SetColor(RGBToColor(10, 20, 30));
    const QImage image = Render(box);
    // The bevel colours come from the widget's own palette because they vary with the style and
    // platform; fixed numbers would tie the test to one setup.
    const QColor light = box.palette().color(QPalette::Active, QPalette::Light);
    const QColor dark = box.palette().color(QPalette::Active, QPalette::Dark);
    const TColor hi = RGBToColor(light.red(), light.green(), light.blue());
    const TColor lo = RGBToColor(dark.red(), dark.green(), dark.blue());
    // If both shades were equal, the corner cases below could not tell which line owns a corner,
    // so the test stops here.
    ASSERT_NE(hi, lo);
    struct Case {
        const char *name;
        int x, y;
        TColor expected;
    };
    // Columns run 0..19 and rows 0..9. The light lines stop one pixel short, at column 18 and row
    // 8, and the dark lines own the corners (19,0) and (0,9). The fill is left with columns 1..18
    // and rows 1..8.
    const Case cases[] = {
        {"top-left corner", 0, 0, hi},
        {"top row", 18, 0, hi},
        {"top-right corner", 19, 0, lo},
        {"left column", 0, 8, hi},
        {"bottom-left corner", 0, 9, lo},
        {"bottom row", 10, 9, lo},
        {"right column", 19, 5, lo},
        {"inside", 1, 1, RGBToColor(10, 20, 30)},
        {"inside far corner", 18, 8, RGBToColor(10, 20, 30)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(At(image, c.x, c.y), c.expected);
    }
}

TEST(CaptionBox, DrawsNoBackground) {
    TzqCBox box;
    box.SetColor(clRed);
    // Red is set so that a background fill would show up as ink. An invalid rectangle means that
    // no pixel differs from the untouched image.
    EXPECT_FALSE(Ink(Render(box), Untouched()).isValid())
        << "an empty caption box paints nothing at all";

    // Inside a parent the parent's own painting shows where the box lies.
    TPanel parent;
    // Without a bevel the parent is one even green, so another colour under the box could come
    // just from the box.
    parent.SetBevelOuter(bvNone);
    parent.SetColor(RGBToColor(0, 90, 0));
    parent.resize(120, 50);
    auto *inner = new TzqCBox(&parent);
    inner->SetColor(clRed);
    inner->setGeometry(10, 10, 100, 30);
    const QImage image = Render(parent);
    // The box covers columns 10..109 and rows 10..39, so the first probe is its own top-left pixel
    // and the second lies well inside it.
    EXPECT_EQ(At(image, 10, 10), RGBToColor(0, 90, 0));
    EXPECT_EQ(At(image, 60, 25), RGBToColor(0, 90, 0));
}

// The size is in pixels, not points, so it does not depend on the screen resolution. Measuring and
// drawing must both use this font, or the slack worked out from its metrics would not fit the
// image.
QFont CaptionFont() {
    QFont font("Liberation Sans");
    font.setPixelSize(12);
    return font;
}

// Paints a single caption box and returns the picture. A capX of -1 selects placement by
// alignment, and other values used here fix the position. The default size of 100 x 30 is what the
// column and row limits in CaptionPlacement are based on.
QImage CaptionImage(const QString &caption, int capX, int capY, TAlignment alignment,
                    QSize size = QSize(100, 30)) {
    TzqCBox box;
    box.resize(size);
    box.setFont(CaptionFont());
    box.SetFontColor(clWhite);
    box.SetCaption(caption);
    box.SetCapX(capX);
    box.SetCapY(capY);
    box.SetAlignment(alignment);
    return Render(box);
}

TEST(CaptionBox, CaptionPlacement) {
    const QFontMetrics metrics(CaptionFont());
    const int advance = metrics.horizontalAdvance("H");
    // Where the glyph's ink may start inside its text box: side bearing and the space above
    // a capital letter.
    const int slackX = 2;
    const int slackY = metrics.ascent() - metrics.capHeight() + 1;
    struct Case {
        const char *name;
        int capX, capY;
        TAlignment alignment;
        QRect textBoxTopLeft; // the first pixels the text box may start at
    };
    // The text box starts one pixel right of and below the given position: 10, 5 gives 11, 6, and
    // the ink may then begin in columns 11..13. With CapX 0 the position is fixed even though CapY
    // is -1, which gives row 0. The centre and right alignments are there to show that they have
    // no effect.
    const Case cases[] = {
        {"fixed position", 10, 5, taCenter, QRect(11, 6, slackX + 1, slackY + 1)},
        {"fixed at the left edge with CapY -1", 0, -1, taRightJustify,
         QRect(1, 0, slackX + 1, slackY + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect ink = Ink(CaptionImage("H", c.capX, c.capY, c.alignment), Untouched());
        ASSERT_TRUE(ink.isValid());
        EXPECT_TRUE(c.textBoxTopLeft.contains(ink.topLeft())) << ink.x() << "," << ink.y();
        EXPECT_LE(ink.width(), advance);
    }

    struct Aligned {
        const char *name;
        TAlignment alignment;
        std::function<bool(const QRect &)> placed;
    };
    // The image has columns 0..99. The limits of 2 and 96 leave room for the glyph's side
    // bearings, and the centre may be off by 2 for bearings and integer rounding.
    const Aligned aligned[] = {
        {"left", taLeftJustify, [](const QRect &ink) { return ink.left() <= 2; }},
        {"right", taRightJustify, [](const QRect &ink) { return ink.right() >= 96; }},
        {"centre", taCenter, [](const QRect &ink) { return std::abs(ink.center().x() - 50) <= 2; }},
    };
    for (const Aligned &c : aligned) {
        SCOPED_TRACE(c.name);
        const QImage image = CaptionImage("H", -1, -1, c.alignment);
        const QRect ink = Ink(image, Untouched());
        ASSERT_TRUE(ink.isValid());
        EXPECT_TRUE(c.placed(ink)) << ink.x() << "," << ink.right();
        EXPECT_LE(std::abs(ink.center().y() - 15), 3) << "vertically centred";
        // Comparing whole images catches a shift of even one pixel: if CapY counted, 20 would move
        // the text down from the middle.
        EXPECT_EQ(image, CaptionImage("H", -1, 20, c.alignment)) << "CapY plays no part";
    }
}

TEST(CaptionBox, MnemonicsOnlyWhenAligned) {
    // Aligned captions follow the mnemonic rule ("&&" is one "&"); a caption at a fixed
    // position is plain text.
    const auto inkWidth = [](const QString &caption, int capX) {
        return Ink(CaptionImage(caption, capX, -1, taLeftJustify), Untouched()).width();
    };
    const int one = inkWidth("&", 0);
    // Without this check a caption that drew nothing would pass the next comparison as 0 equal to
    // 0.
    ASSERT_GT(one, 0);
    EXPECT_EQ(inkWidth("&&", -1), one);
    // At a fixed position both characters are drawn, so the ink is wider than that of one.
    EXPECT_GT(inkWidth("&&", 0), one);
}

// The left and top lines run from end to end, while the right line ends at row 8 and the bottom
// line at column 18. Pixel (19,9) therefore keeps the fill colour even when all four sides are on.
TEST(Flat, LinesPerBorderSide) {
    const TColor fill = RGBToColor(0, 0, 60);
    struct Probe {
        int x, y;
        // True expects the silver line colour, false the fill.
        bool silver;
    };
    struct Case {
        const char *name;
        TBorders border;
        std::vector<Probe> probes;
    };
    // The strip is 20 x 10: columns 0..19, rows 0..9.
    const Case cases[] = {
        {"left runs the full height",
         brLeft,
         {{0, 0, true}, {0, 9, true}, {1, 5, false}, {19, 5, false}}},
        {"top runs the full width",
         brTop,
         {{0, 0, true}, {19, 0, true}, {5, 1, false}, {5, 9, false}}},
        {"right stops above the bottom row",
         brRight,
         {{19, 0, true}, {19, 8, true}, {19, 9, false}, {18, 5, false}}},
        {"bottom stops left of the last column",
         brBottom,
         {{0, 9, true}, {18, 9, true}, {19, 9, false}, {5, 8, false}}},
        {"right and bottom leave the corner",
         brRight | brBottom,
         {{19, 8, true}, {18, 9, true}, {19, 9, false}}},
        {"all four",
         brLeft | brTop | brRight | brBottom,
         {{0, 0, true}, {19, 0, true}, {0, 9, true}, {19, 9, false}, {10, 5, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TzqFlat flat;
        flat.resize(20, 10);
        flat.SetColor(fill);
        flat.SetBorder(c.border);
        const QImage image = Render(flat);
        for (const Probe &p : c.probes) {
            // The inner trace adds the pixel to the case name, so a failure tells both.
            SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
            EXPECT_EQ(At(image, p.x, p.y), p.silver ? clSilver : fill);
        }
    }
}

TEST(Flat, WithoutBordersShowsOnlyFillAndCaption) {
    TzqFlat flat;
    flat.resize(60, 18);
    flat.SetColor(clBlack);
    flat.setFont(CaptionFont());
    flat.SetFontColor(RGBToColor(239, 177, 16));
    QImage image = Render(flat);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // ASSERT stops at the first wrong pixel; with EXPECT a wrong fill could report all 60
            // x 18 = 1080 of them.
            ASSERT_EQ(At(image, x, y), clBlack) << x << "," << y;
        }
    }
    flat.SetCaption("HEX");
    image = Render(flat);
    // The strip paints its own background, so ink is measured against black here and not against
    // the untouched colour.
    const QRect ink = Ink(image, clBlack);
    ASSERT_TRUE(ink.isValid());
    EXPECT_LE(std::abs(ink.center().x() - 30), 2) << "centred by default";
}

TEST(Flat, PaintingTakesNothingFromFillColorThicknessOrPalette) {
    TzqFlat plain;
    plain.resize(30, 12);
    plain.SetColor(RGBToColor(40, 40, 40));
    plain.SetBorder(brLeft | brBottom);

    // Declared before the styled strip, so it is destroyed after it and the link stays valid for
    // the strip's whole life.
    TzqPalette palette;
    palette.SetABrightestColor(clRed);
    palette.SetCFaceColor(clYellow);
    TzqFlat styled;
    styled.resize(30, 12);
    styled.SetColor(RGBToColor(40, 40, 40));
    styled.SetBorder(brLeft | brBottom);
    styled.SetFillColor(fcFace);
    styled.SetBorderThick(6);
    styled.SetColorPalette(&palette);
    // Confirms that the fill setting was stored, so the equal images below are not due to a setter
    // that ignored it.
    EXPECT_EQ(styled.FillColor(), fcFace);
    EXPECT_EQ(Render(styled), Render(plain));
}

} // namespace
