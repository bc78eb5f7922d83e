/*
 * Checks the colour sets that gradient buttons share: their default values, the links between
 * sets, and how controls follow a set. Resolve walks the links from a starting set for a given
 * focus and hover state. Controls also point to a set, so the later tests cover that pointer: it
 * is cleared when the set is freed, and colours read through it are current at the next paint.
 */
#include "GradiPixels.h"
#include "zqGradiBtn.h"
#include "zqGradiClrs.h"
#include "zqGradiSpeedBtn.h"

#include <gtest/gtest.h>

#include <memory>

TEST(GradiColors, FreshSetHoldsTheDefaults) {
    TzqGradiColors set;
    // Values are packed with red in the lowest byte: 15662335 is 0xEEFCFF, so red 255, green 252
    // and blue 238. The loop reads this table up to ColorCount, so a colour added to the set needs
    // its default here at the same index.
    const TColor expected[] = {15662335, 14020596, 16777215, 10141643, 5789784, 6336511,
                               30186,    0,        0,        16382457, 0};
    for (int i = 0; i < TzqGradiColors::ColorCount; ++i) {
        EXPECT_EQ(set.Color(i), expected[i]) << "colour " << i;
    }
    EXPECT_EQ(Rgb(set.clrBegin()), qRgb(255, 252, 238));
    EXPECT_EQ(Rgb(set.clrMarkBorder()), qRgb(234, 117, 0));
    EXPECT_EQ(set.MarkLeft(), -1);
    EXPECT_EQ(set.MarkTop(), -1);
    EXPECT_EQ(set.MarkRight(), -1);
    EXPECT_EQ(set.MarkBottom(), -1);
    EXPECT_EQ(set.MarkRound(), 2);
    EXPECT_EQ(set.ColorsMouseIn(), nullptr);
    EXPECT_EQ(set.ColorsFocus(), nullptr);
}

// Links are followed one step each: the focus set first, then that set's mouse-in set.
TEST(GradiColors, LinkResolution) {
    TzqGradiColors own, focus, mouseIn, focusMouseIn, mouseInMouseIn;
    own.setColorsFocus(&focus);
    own.setColorsMouseIn(&mouseIn);
    focus.setColorsMouseIn(&focusMouseIn);
    mouseIn.setColorsMouseIn(&mouseInMouseIn);
    TzqGradiColors alone, aloneMouseIn;
    alone.setColorsMouseIn(&aloneMouseIn);

    struct Case {
        const char *name;
        const TzqGradiColors *start;
        bool focused;
        bool hover;
        const TzqGradiColors *expected;
    } cases[] = {
        {"neither", &own, false, false, &own},
        {"hover takes the mouse-in set, not its own mouse-in set", &own, false, true, &mouseIn},
        {"focus takes the focus set", &own, true, false, &focus},
        {"focus and hover take the focus set's mouse-in set", &own, true, true, &focusMouseIn},
        {"focus without a focus set", &alone, true, true, &aloneMouseIn},
        {"hover without a mouse-in set", &focusMouseIn, false, true, &focusMouseIn},
        {"a set linked to itself", &mouseInMouseIn, false, true, &mouseInMouseIn},
    };
    // Linking after the table is built works because the cases hold only pointers and Resolve
    // reads the links when called. The self-link also guards against a Resolve that follows
    // mouse-in links until none is left, which would never return.
    mouseInMouseIn.setColorsMouseIn(&mouseInMouseIn);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.start->Resolve(c.focused, c.hover), c.expected);
    }
}

// Freeing a set clears every link to it: other sets' links and the controls' Colors.
TEST(GradiColors, FreeingALinkedSetClearsEveryLink) {
    QWidget form;
    auto *doomed = new TzqGradiColors(&form);
    auto *other = new TzqGradiColors(&form);
    other->setColorsMouseIn(doomed);
    other->setColorsFocus(doomed);
    auto *button = new TzqGradiButton(&form);
    button->resize(40, 20);
    button->setColors(doomed);
    auto *speed = new TzqGradiSpeedButton(&form);
    speed->resize(23, 21);
    speed->setColors(doomed);
    QImage image;
    // This successful paint shows that the button really used the set, so the refused paint
    // further down is due to the deletion.
    ASSERT_TRUE(button->PaintButton(image));
    EXPECT_TRUE(button->testAttribute(Qt::WA_OpaquePaintEvent));

    delete doomed;

    EXPECT_EQ(other->ColorsMouseIn(), nullptr);
    EXPECT_EQ(other->ColorsFocus(), nullptr);
    EXPECT_EQ(button->Colors(), nullptr);
    EXPECT_EQ(speed->Colors(), nullptr);
    // Without a set the button draws nothing and lets what is behind it show.
    QImage untouched(1, 1, QImage::Format_RGB32);
    untouched.fill(Qt::green);
    EXPECT_FALSE(button->PaintButton(untouched));
    EXPECT_EQ(untouched.pixel(0, 0), QColor(Qt::green).rgb());
    EXPECT_FALSE(button->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(speed->PaintButton(untouched));
}

// A colour changed at run time shows at the next paint of every control using the set.
TEST(GradiColors, RunTimeChangeShowsAtNextPaint) {
    TzqGradiColors set;
    TzqGradiButton button;
    button.resize(40, 20);
    button.setColors(&set);
    TzqGradiSpeedButton speed;
    speed.resize(23, 21);
    speed.setColors(&set);
    QImage image;
    ASSERT_TRUE(button.PaintButton(image));
    // Row 10 of column 0 is halfway down the left edge, clear of the corners, so it shows the
    // border alone.
    EXPECT_EQ(image.pixel(0, 10), Rgb(set.clrOutBorder()));

    // No setColors call follows, so the new colour shows only if the controls read the set while
    // painting.
    set.setClrOutBorder(RGBToColor(10, 200, 30));
    ASSERT_TRUE(button.PaintButton(image));
    EXPECT_EQ(image.pixel(0, 10), qRgb(10, 200, 30));
    ASSERT_TRUE(speed.PaintButton(image));
    EXPECT_EQ(image.pixel(0, 10), qRgb(10, 200, 30));
}
