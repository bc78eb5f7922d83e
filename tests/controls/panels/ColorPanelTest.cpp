/*
 * Checks a panel with a separately coloured line on each of its four edges: which line owns each
 * corner, what an absent line reveals, how thickness spreads, and when the panel repaints or
 * signals the mouse. The fixture prepares a small panel with five distinct colours, tests adjust
 * it and render it, and ExpectPixels compares the image with a list of named points. Tests that
 * need the defaults or a different setup build their own panel.
 */
#include "PanelPixels.h"
#include "zqColorPanel.h"

#include <QEnterEvent>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The five colours must stay different from one another, since a probe tells from the colour alone
// which edge painted a pixel last.
constexpr TColor face = RGBToColor(20, 20, 20);
constexpr TColor left = RGBToColor(200, 0, 0);
constexpr TColor top = RGBToColor(0, 200, 0);
constexpr TColor right = RGBToColor(0, 0, 200);
constexpr TColor bottom = RGBToColor(200, 200, 0);

// A 20 x 10 panel (columns 0..19, rows 0..9) in a plain colour with four different edges.
struct ColorPanelFixture : testing::Test {
    // The test framework builds a new fixture for each TEST_F, so a size or thickness changed in
    // one test does not reach the next.
    ColorPanelFixture() {
        panel.resize(20, 10);
        panel.SetColor(face);
        panel.SetclrLeft(left);
        panel.SetclrTop(top);
        panel.SetclrRight(right);
        panel.SetclrBottom(bottom);
    }
    TzqColorPanel panel;
};

struct Probe {
    const char *name;
    int x, y;
    TColor expected;
};

// Mismatches do not stop the loop, so one run reports each wrong point with its name and position.
void ExpectPixels(const QImage &image, const std::vector<Probe> &probes) {
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(At(image, p.x, p.y), p.expected) << p.x << "," << p.y;
    }
}

// The results fit the drawing order left, top, right, bottom: top covers left at (0,0), right
// covers top at (19,0) and bottom covers left at (0,9). The right line ends at row 8, so (19,9)
// belongs to the bottom line alone.
TEST_F(ColorPanelFixture, CornersTakeTheEdgeDrawnLast) {
    ExpectPixels(Render(panel), {
                                    {"top-left from the top edge", 0, 0, top},
                                    {"top-right from the right edge", 19, 0, right},
                                    {"bottom-left from the bottom edge", 0, 9, bottom},
                                    {"bottom-right from the bottom edge", 19, 9, bottom},
                                    {"right edge ends at height - 2", 19, 8, right},
                                    {"left edge", 0, 8, left},
                                    {"left edge near the top", 0, 1, left},
                                    {"top edge", 18, 0, top},
                                    {"bottom edge", 18, 9, bottom},
                                    {"inside", 1, 1, face},
                                    {"inside far corner", 18, 8, face},
                                });
}

TEST_F(ColorPanelFixture, NoColourEdgeLeavesThePanelsOwnPainting) {
    struct Case {
        const char *name;
        std::function<void(TzqColorPanel &)> clear;
        std::vector<Probe> probes;
    };
    // Taking one line away shows what lay under it at the corners. Without the top line, (0,0)
    // turns from top to left colour; without the right line, (19,0) falls back to top. Without the
    // bottom line, (19,9) shows the face.
    const Case cases[] = {
        {"left",
         [](TzqColorPanel &p) { p.SetclrLeft(clNone); },
         {{"middle", 0, 5, face}, {"top end", 0, 0, top}, {"bottom end", 0, 9, bottom}}},
        {"top",
         [](TzqColorPanel &p) { p.SetclrTop(clNone); },
         {{"middle", 10, 0, face}, {"left end", 0, 0, left}, {"right end", 19, 0, right}}},
        {"right",
         [](TzqColorPanel &p) { p.SetclrRight(clNone); },
         {{"middle", 19, 5, face}, {"top end", 19, 0, top}, {"bottom end", 19, 9, bottom}}},
        {"bottom",
         [](TzqColorPanel &p) { p.SetclrBottom(clNone); },
         {{"middle", 10, 9, face},
          {"left end", 0, 9, left},
          {"right end: the right edge stops short", 19, 9, face}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new panel for each case keeps the other three edges in place; on a shared one the
        // cleared edges would add up.
        TzqColorPanel fresh;
        fresh.resize(20, 10);
        fresh.SetColor(face);
        fresh.SetclrLeft(left);
        fresh.SetclrTop(top);
        fresh.SetclrRight(right);
        fresh.SetclrBottom(bottom);
        c.clear(fresh);
        ExpectPixels(Render(fresh), c.probes);
    }
}

TEST(ColorPanel, NewPanelHasFourBlackEdgesAndNoBevel) {
    TzqColorPanel panel;
    panel.resize(20, 10);
    // White contrasts with the black default edges, and a bevel inside them would show as a pixel
    // that is not white.
    panel.SetColor(clWhite);
    EXPECT_EQ(panel.BevelOuter(), bvNone);
    EXPECT_EQ(panel.BorderThick(), 1);
    ExpectPixels(Render(panel), {
                                    {"left", 0, 5, clBlack},
                                    {"top", 10, 0, clBlack},
                                    {"right", 19, 5, clBlack},
                                    {"bottom", 10, 9, clBlack},
                                    {"just inside: no bevel", 1, 1, clWhite},
                                    {"just inside the far corner", 18, 8, clWhite},
                                });
}

TEST_F(ColorPanelFixture, ThinThicknessesDrawOnePixel) {
    // The reference uses the default thickness of 1, which the values below 1 must match pixel for
    // pixel.
    const QImage one = Render(panel);
    for (int thick : {0, -1, -40}) {
        SCOPED_TRACE(thick);
        panel.SetBorderThick(thick);
        EXPECT_EQ(panel.BorderThick(), thick) << "stored without a range check";
        EXPECT_EQ(Render(panel), one);
    }
}

TEST_F(ColorPanelFixture, WideLinesAreCentredOnTheEdge) {
    // The larger panel leaves clear space between the wide lines. Its last column is 29 and its
    // last row 19.
    panel.resize(30, 20);
    // A line of 3 on column 0 covers -1..1, so columns 0 and 1 are visible. On column 29 it covers
    // 28..30, which leaves 28 and 29, and on row 19 it leaves 18 and 19.
    panel.SetBorderThick(3);
    // Half of a three-pixel line lies outside the panel; the inner half is two pixels wide.
    ExpectPixels(Render(panel), {
                                    {"left edge outer column", 0, 10, left},
                                    {"left edge inner column", 1, 10, left},
                                    {"beyond the left edge", 2, 10, face},
                                    {"top edge inner row", 15, 1, top},
                                    {"beyond the top edge", 15, 2, face},
                                    {"right edge inner column", 28, 10, right},
                                    {"beyond the right edge", 27, 10, face},
                                    {"bottom edge inner row", 15, 18, bottom},
                                    {"beyond the bottom edge", 15, 17, face},
                                });
}

TEST(ColorPanel, FramedAreaOfTheMainWindow) {
    // An outline of 0x333939 around a black panel with a border of 3 and a caption: the edge
    // lines lie over the frame, and the caption stays inside the border.
    TzqColorPanel panel;
    panel.resize(120, 26);
    panel.SetColor(clBlack);
    panel.SetBorderWidth(3);
    for (int i = 0; i < 4; ++i) {
        panel.SetEdgeColor(i, 0x333939);
    }
    panel.SetCaption("pnlDirData");
    panel.SetAlignment(taLeftJustify);
    panel.SetFontColor(clWhite);
    const QImage image = Render(panel);
    ExpectPixels(image, {
                            {"outline", 0, 12, 0x333939},
                            {"outline bottom-right", 119, 25, 0x333939},
                            {"frame", 1, 12, clBlack},
                            {"frame inner column", 2, 12, clBlack},
                        });
    // The outline has to be cut off first, because its colour would count as ink against black.
    // Removing one pixel per side turns 120 x 26 into 118 x 24, and the translation brings the
    // result back to panel coordinates. An invalid rectangle stays invalid when moved, so the
    // check below still works.
    QImage inside = image.copy(1, 1, 118, 24);
    const QRect ink = Ink(inside, clBlack).translated(1, 1);
    ASSERT_TRUE(ink.isValid()) << "the caption shows";
    // The border of 3 takes columns 0..2, so the text may start at column 3. Up to two more
    // columns are allowed for the first letter's side bearing.
    EXPECT_GE(ink.left(), 3);
    EXPECT_LE(ink.left(), 5);
}

TEST(ColorPanel, EdgeColourChangesAlwaysRepaint) {
    QWidget host;
    auto *panel = new Counting<TzqColorPanel>(&host);
    // A hidden widget gets no paint events, so the host must be shown before paints are counted.
    host.show();
    Settle();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int before = panel->paints;
        // Writes back the colour the edge already has. Even so a repaint must follow, unlike
        // linking the same palette to a box again, which does nothing.
        panel->SetEdgeColor(i, panel->GetEdgeColor(i));
        Settle();
        EXPECT_GT(panel->paints, before);
    }
}

TEST(ColorPanel, MouseEnterAndLeaveNameThePanel) {
    TzqColorPanel panel;
    // One list for both signals records their order, number and sender, so a missing, repeated or
    // swapped signal fails the single comparison at the end.
    std::vector<std::pair<char, QObject *>> seen;
    QObject::connect(&panel, &TzqColorPanel::OnMouseEnter,
                     [&](QObject *sender) { seen.emplace_back('E', sender); });
    QObject::connect(&panel, &TzqColorPanel::OnMouseLeave,
                     [&](QObject *sender) { seen.emplace_back('L', sender); });
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&panel, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&panel, &leave);
    const std::vector<std::pair<char, QObject *>> expected = {{'E', &panel}, {'L', &panel}};
    EXPECT_EQ(seen, expected);
}

} // namespace
