/*
 * Checks a palette of five colours running from brightest to darkest. Setters only store their own
 * entry; the three middle ones are worked out from the two ends when DeriveMiddleColors is called,
 * so both ends have to be set before that call.
 */
#include "ZqPal.h"

#include <gtest/gtest.h>

namespace {

TEST(Palette, StartsBlackAndStoresEntriesWithoutDeriving) {
    TzqPalette palette;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(palette.GetColor(i), clBlack) << i;
    }
    // Setting the outer entries at run time derives nothing: the stored middle entries stay.
    palette.SetBBrightColor(0x123456);
    palette.SetABrightestColor(clWhite);
    palette.SetEDarkestColor(clBlack);
    // Had the setters derived anything, white over black would have replaced this entry with grey
    // 204 and the face below with grey 153.
    EXPECT_EQ(palette.BBrightColor(), 0x123456);
    EXPECT_EQ(palette.CFaceColor(), clBlack);
    EXPECT_EQ(palette.ABrightestColor(), clWhite);
    EXPECT_EQ(palette.GetColor(0), palette.ABrightestColor());
}

// Each channel is handled separately with a step of (brightest - darkest) / 5 in integer division,
// taken off the brightest once, twice and three times. For 10 to 200 the step is -38, giving 48,
// 86 and 124. For 0 to 7 it is -7 / 5 = -1, giving 1, 2 and 3; rounding down would give 2, 4 and
// 6.
TEST(Palette, DeriveMiddleColors) {
    struct Case {
        const char *name;
        TColor brightest;
        TColor darkest;
        TColor bright, face, dark;
    };
    const Case cases[] = {
        {"white over black", clWhite, clBlack, RGBToColor(204, 204, 204), RGBToColor(153, 153, 153),
         RGBToColor(102, 102, 102)},
        {"coloured over black: steps 30, 20, 10", RGBToColor(153, 102, 51), clBlack,
         RGBToColor(123, 82, 41), RGBToColor(93, 62, 31), RGBToColor(63, 42, 21)},
        {"darkest brighter: steps truncate toward zero", clBlack, RGBToColor(7, 7, 7),
         RGBToColor(1, 1, 1), RGBToColor(2, 2, 2), RGBToColor(3, 3, 3)},
        {"equal ends", RGBToColor(90, 60, 30), RGBToColor(90, 60, 30), RGBToColor(90, 60, 30),
         RGBToColor(90, 60, 30), RGBToColor(90, 60, 30)},
        {"mixed directions per channel", RGBToColor(10, 200, 0), RGBToColor(200, 10, 14),
         RGBToColor(48, 162, 2), RGBToColor(86, 124, 4), RGBToColor(124, 86, 6)},
        // The top byte of a system colour is dropped, not resolved: button face splits as
        // red 15, green 0, blue 0, and the results carry a zero top byte.
        {"system colour split as stored", clBtnFace, clBlack, RGBToColor(12, 0, 0),
         RGBToColor(9, 0, 0), RGBToColor(6, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TzqPalette palette;
        palette.SetABrightestColor(c.brightest);
        palette.SetEDarkestColor(c.darkest);
        palette.DeriveMiddleColors();
        EXPECT_EQ(palette.BBrightColor(), c.bright);
        EXPECT_EQ(palette.CFaceColor(), c.face);
        EXPECT_EQ(palette.DDarkColor(), c.dark);
        // Deriving must leave both ends as they were, so a system colour keeps its top byte here
        // although the middle entries lose it.
        EXPECT_EQ(palette.ABrightestColor(), c.brightest);
        EXPECT_EQ(palette.EDarkestColor(), c.darkest);
    }
}

} // namespace
