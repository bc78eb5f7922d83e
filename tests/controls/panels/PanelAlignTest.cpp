/*
 * Compares the places TPanel gives its children, in the parent's coordinates, with figures worked
 * out by hand, and then what a panel paints. Two fixtures build widget trees under a host, and the
 * other tests build their own panel. Alignment and anchors are set through static TPanel calls
 * that take plain widgets too. The tests then resize, reframe, hide, delete or realign something
 * and compare again without running the event loop in between. The last test renders a panel to an
 * image and looks for the bevel and the caption's ink.
 */
#include "PanelPixels.h"
#include "TPanel.h"
#include "zqColorPanel.h"
#include "zqFlat.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

namespace {

// Adds a child that already has its thickness when it is aligned. The alignment sets the other
// dimension, so the 10 passed for it is a placeholder: Add(client, alBottom, 10, 17) ends up 375 x
// 17. The border width is ignored for a plain QWidget. The parent owns the result.
template <class Control = TPanel>
Control *Add(QWidget *parent, TAlign align, int width, int height, int borderWidth = 0) {
    auto *control = new Control(parent);
    control->resize(width, height);
    if constexpr (std::is_base_of_v<TPanel, Control>) {
        // A TzqFlat keeps the bevel it was built with; the lights expected at y = 1 inside the hex
        // strip depend on that one-pixel inset.
        if constexpr (!std::is_base_of_v<TzqFlat, Control>) {
            control->SetBevelOuter(bvNone);
        }
        control->SetBorderWidth(borderWidth);
    }
    TPanel::SetAlign(control, align);
    return control;
}

struct Placed {
    const char *name;
    QWidget *control;
    QRect geometry;
};

void ExpectPlaced(const std::vector<Placed> &expected) {
    for (const Placed &p : expected) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.control->geometry(), p.geometry);
    }
}

// The main window's panels at their designed size: a 375 x 619 client area stacked from a
// status strip, a send area and a board that takes the rest. Bottom-aligned panels stack
// upwards in creation order, so the lowest of them is created first.
struct MainWindowLayout : testing::Test {
    MainWindowLayout() {
        host.resize(700, 900);
        client = new TPanel(&host);
        client->SetBevelOuter(bvNone);
        client->resize(375, 619);

        statusBar = Add(client, alBottom, 10, 17);
        resizeGrip = new QWidget(statusBar);
        resizeGrip->setGeometry(359, 1, 16, 16);
        // The grip's right and bottom gaps are 375 - 359 - 16 = 0 and 17 - 1 - 16 = 0. Anchored to
        // these edges it keeps both gaps and its size, so in a strip 475 wide it sits at x = 459.
        TPanel::SetAnchors(resizeGrip, Qt::RightEdge | Qt::BottomEdge);

        send = Add(client, alBottom, 10, 148, 2);
        slotRow = Add(send, alTop, 10, 19);
        webPanel = Add(slotRow, alRight, 48, 10);
        sendFrame = Add<TzqColorPanel>(send, alClient, 10, 10, 4);
        sendBox = Add<QWidget>(sendFrame, alClient, 10, 10);

        board = Add(client, alClient, 10, 10, 2);
        statusFrame = Add<TzqColorPanel>(board, alTop, 10, 26, 3);
        hexStrip = Add<TzqFlat>(board, alTop, 10, 18);
        lights = Add(hexStrip, alRight, 301, 10);
        hexFrame = Add<TzqColorPanel>(board, alClient, 10, 10, 4);
        scrollBar = Add<QWidget>(hexFrame, alRight, 17, 10);
        hexBoard = Add<QWidget>(hexFrame, alClient, 10, 10);
        // The board's border ends its inner area at y = 452. The frame, created before the strip,
        // takes the lowest place at 452 - 186 = 266, and the strip sits above it at 266 - 19 =
        // 247. The hex frame was added earlier but still gets its room last: from 46 to 247, which
        // is 201 rows.
        terminalFrame = Add<TzqColorPanel>(board, alBottom, 10, 186, 3);
        terminal = Add<QWidget>(terminalFrame, alClient, 10, 10);
        terminalStrip = Add<TzqFlat>(board, alBottom, 10, 19);
    }

    // Owns the widgets below through Qt's parent links, so the pointers must not be deleted
    // separately.
    QWidget host;
    TPanel *client = nullptr;
    TPanel *statusBar = nullptr;
    QWidget *resizeGrip = nullptr;
    TPanel *send = nullptr;
    TPanel *slotRow = nullptr;
    TPanel *webPanel = nullptr;
    TzqColorPanel *sendFrame = nullptr;
    QWidget *sendBox = nullptr;
    TPanel *board = nullptr;
    TzqColorPanel *statusFrame = nullptr;
    TzqFlat *hexStrip = nullptr;
    TPanel *lights = nullptr;
    TzqColorPanel *hexFrame = nullptr;
    QWidget *scrollBar = nullptr;
    QWidget *hexBoard = nullptr;
    TzqColorPanel *terminalFrame = nullptr;
    QWidget *terminal = nullptr;
    TzqFlat *terminalStrip = nullptr;
};

TEST_F(MainWindowLayout, DesignedSizeIsExactBeforeShowing) {
    ExpectPlaced({
        {"status strip", statusBar, QRect(0, 602, 375, 17)},
        {"resize grip", resizeGrip, QRect(359, 1, 16, 16)},
        {"send area", send, QRect(0, 454, 375, 148)},
        {"slot row", slotRow, QRect(2, 2, 371, 19)},
        {"web-page panel", webPanel, QRect(323, 0, 48, 19)},
        {"send frame", sendFrame, QRect(2, 21, 371, 125)},
        {"send box", sendBox, QRect(4, 4, 363, 117)},
        {"board", board, QRect(0, 0, 375, 454)},
        {"status frame", statusFrame, QRect(2, 2, 371, 26)},
        {"hex strip", hexStrip, QRect(2, 28, 371, 18)},
        {"lights: inside the strip's bevel", lights, QRect(69, 1, 301, 16)},
        {"hex frame", hexFrame, QRect(2, 46, 371, 201)},
        {"scroll bar", scrollBar, QRect(350, 4, 17, 193)},
        {"hex board", hexBoard, QRect(4, 4, 346, 193)},
        {"terminal strip", terminalStrip, QRect(2, 247, 371, 19)},
        {"terminal frame", terminalFrame, QRect(2, 266, 371, 186)},
        {"terminal", terminal, QRect(3, 3, 365, 180)},
    });
}

// The 100 extra rows all go to the hex frame and the board in it (193 to 293), while the top and
// bottom panels keep their heights and only widen or move. Right-aligned children keep their width
// and shift, as the lights do from x = 69 to 169.
TEST_F(MainWindowLayout, ResizingGrowsOnlyTheHexBoard) {
    host.show();
    client->resize(475, 719);
    ExpectPlaced({
        {"status strip", statusBar, QRect(0, 702, 475, 17)},
        {"resize grip keeps its corner distance", resizeGrip, QRect(459, 1, 16, 16)},
        {"send area", send, QRect(0, 554, 475, 148)},
        {"web-page panel", webPanel, QRect(423, 0, 48, 19)},
        {"send box", sendBox, QRect(4, 4, 463, 117)},
        {"board", board, QRect(0, 0, 475, 554)},
        {"hex strip", hexStrip, QRect(2, 28, 471, 18)},
        {"lights", lights, QRect(169, 1, 301, 16)},
        {"hex frame", hexFrame, QRect(2, 46, 471, 301)},
        {"hex board", hexBoard, QRect(4, 4, 446, 293)},
        {"terminal strip", terminalStrip, QRect(2, 347, 471, 19)},
        {"terminal frame", terminalFrame, QRect(2, 366, 471, 186)},
    });
    // An error that adds up from one resize to the next would show on the way back.
    client->resize(375, 619);
    EXPECT_EQ(hexBoard->geometry(), QRect(4, 4, 346, 193));
    EXPECT_EQ(resizeGrip->geometry(), QRect(359, 1, 16, 16));
}

// The children are created in the reverse of the order in which they get their room: top and
// bottom take the full width first, left and right share the height between them, and the client
// gets the remainder. Here that is 41 - 8 = 33 rows for the sides and 77 - 13 = 64 columns for the
// client.
TEST(PanelAlign, EachAlignTakesItsTurnWhateverTheCreationOrder) {
    // A raised bevel of 1 and a border of 2 leave (3, 3) .. (96, 46) of a 100 x 50 panel.
    TPanel panel;
    panel.resize(100, 50);
    panel.SetBorderWidth(2);
    auto *client = new QWidget(&panel);
    TPanel::SetAlign(client, alClient);
    auto *right = new QWidget(&panel);
    right->resize(20, 1);
    TPanel::SetAlign(right, alRight);
    auto *left = new QWidget(&panel);
    left->resize(10, 1);
    TPanel::SetAlign(left, alLeft);
    auto *bottom = new QWidget(&panel);
    bottom->resize(1, 6);
    TPanel::SetAlign(bottom, alBottom);
    auto *top = new QWidget(&panel);
    top->resize(1, 5);
    TPanel::SetAlign(top, alTop);
    auto *loose = new QWidget(&panel);
    loose->setGeometry(40, 20, 7, 7);
    ExpectPlaced({
        {"top", top, QRect(3, 3, 94, 5)},
        {"bottom", bottom, QRect(3, 41, 94, 6)},
        {"left", left, QRect(3, 8, 10, 33)},
        {"right", right, QRect(77, 8, 20, 33)},
        {"client", client, QRect(13, 8, 64, 33)},
        {"unaligned stays put", loose, QRect(40, 20, 7, 7)},
    });

    // Frames change the shared area at once.
    panel.SetBevelOuter(bvNone);
    // With no frame the area is the full 100 x 50, so the client is 100 - 10 - 20 = 70 wide and 50
    // - 5 - 6 = 39 high.
    panel.SetBorderWidth(0);
    EXPECT_EQ(top->geometry(), QRect(0, 0, 100, 5));
    EXPECT_EQ(client->geometry(), QRect(10, 5, 70, 39));
}

struct PanelAlignStack : testing::Test {
    PanelAlignStack() {
        host.resize(200, 200);
        panel = new TPanel(&host);
        panel->SetBevelOuter(bvNone);
        panel->resize(100, 100);
        for (int height : {10, 20, 30}) {
            auto *control = new QWidget(panel);
            control->resize(5, height);
            TPanel::SetAlign(control, alTop);
            tops.push_back(control);
        }
        client = new QWidget(panel);
        TPanel::SetAlign(client, alClient);
        host.show();
    }
    QWidget host;
    TPanel *panel = nullptr;
    std::vector<QWidget *> tops;
    QWidget *client = nullptr;
};

TEST_F(PanelAlignStack, ChangesAmongTheChildrenRestack) {
    struct Case {
        const char *name;
        std::function<void(PanelAlignStack &)> change;
        std::vector<int> tops; // where the three top-aligned children start
        QRect client;
    };
    // The cases run one after the other on the same fixture, so each row's figures start from what
    // the earlier rows left. The first child's new height of 15 still counts in the deletion row,
    // where the client begins at 15 + 30 = 45. Moving or removing a row can change the figures of
    // those after it.
    const Case cases[] = {
        {"as created", [](PanelAlignStack &) {}, {0, 10, 30}, QRect(0, 60, 100, 40)},
        {"raising a child keeps its place",
         [](PanelAlignStack &s) { s.tops[0]->raise(); },
         {0, 10, 30},
         QRect(0, 60, 100, 40)},
        {"a hidden child takes no room",
         [](PanelAlignStack &s) { s.tops[1]->hide(); },
         {0, 10, 10},
         QRect(0, 40, 100, 60)},
        {"shown again it takes its room back",
         [](PanelAlignStack &s) { s.tops[1]->show(); },
         {0, 10, 30},
         QRect(0, 60, 100, 40)},
        {"a taller child pushes the rest down",
         [](PanelAlignStack &s) { s.tops[0]->resize(5, 15); },
         {0, 15, 35},
         QRect(0, 65, 100, 35)},
        {"a child that goes leaves its room",
         [](PanelAlignStack &s) {
             delete s.tops[1];
             // The loop below still reads three entries in this and the later rows, so the slot
             // must point at a live widget. Entries 0 and 1 therefore expect the same value from
             // here on.
             s.tops[1] = s.tops[0];
         },
         {0, 0, 15},
         QRect(0, 45, 100, 55)},
        {"aligned anew, a child moves to its new edge",
         [](PanelAlignStack &s) { TPanel::SetAlign(s.tops[2], alBottom); },
         {0, 0, 70},
         QRect(0, 15, 100, 55)},
        {"no longer aligned, a child stays put and takes no room",
         [](PanelAlignStack &s) { TPanel::SetAlign(s.tops[2], alNone); },
         {0, 0, 70},
         QRect(0, 15, 100, 85)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*this);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(tops[i]->y(), c.tops[i]) << i;
        }
        EXPECT_EQ(client->geometry(), c.client);
    }
}

TEST(PanelAlign, AnchorsKeepEdgeDistances) {
    QWidget host;
    host.resize(300, 300);
    auto *panel = new TPanel(&host);
    panel->resize(100, 50);
    struct Case {
        const char *name;
        Qt::Edges anchors;
        QRect after; // once the panel is 130 x 70
    };
    // Each control starts 30 from the right and 20 from the bottom of the 100 x 50 panel. At 130 x
    // 70, one held on the right but not the left moves to 130 - 30 - 10 = 90, and one held on both
    // sides keeps x = 60 and widens to 130 - 30 - 60 = 40.
    const Case cases[] = {
        {"left and top stay", Qt::LeftEdge | Qt::TopEdge, QRect(60, 20, 10, 10)},
        {"right and bottom move", Qt::RightEdge | Qt::BottomEdge, QRect(90, 40, 10, 10)},
        {"left and right stretch", Qt::LeftEdge | Qt::RightEdge | Qt::TopEdge,
         QRect(60, 20, 40, 10)},
        {"top and bottom stretch", Qt::TopEdge | Qt::BottomEdge | Qt::LeftEdge,
         QRect(60, 20, 10, 30)},
    };
    std::vector<QWidget *> controls;
    for (const Case &c : cases) {
        auto *control = new QWidget(panel);
        control->setGeometry(60, 20, 10, 10);
        TPanel::SetAnchors(control, c.anchors);
        controls.push_back(control);
    }
    host.show();
    panel->resize(130, 70);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(controls[i]->geometry(), cases[i].after);
    }
}

TEST(PanelPaint, FrameAndCaption) {
    const QColor light = QPalette().color(QPalette::Active, QPalette::Light);
    const TColor hi = RGBToColor(light.red(), light.green(), light.blue());
    struct Case {
        const char *name;
        TBevelCut bevel;
        int borderWidth;
        TAlignment alignment;
        int inkLeftMin, inkLeftMax; // where the caption's ink may begin
    };
    const Case cases[] = {
        {"no frame, left", bvNone, 0, taLeftJustify, 0, 2},
        {"bevel and border, left", bvRaised, 4, taLeftJustify, 5, 7},
        {"bevel and border, right", bvRaised, 4, taRightJustify, 60, 75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPanel panel;
        panel.resize(80, 30);
        panel.SetColor(clBlack);
        panel.SetBevelOuter(c.bevel);
        panel.SetBorderWidth(c.borderWidth);
        panel.SetAlignment(c.alignment);
        QFont font("Liberation Sans");
        font.setPixelSize(12);
        panel.setFont(font);
        panel.SetFontColor(clWhite);
        panel.SetCaption("H");
        const QImage image = Render(panel);
        EXPECT_EQ(At(image, 0, 0), c.bevel == bvNone ? clBlack : hi);
        // The bevel's pixels would count as ink too, so a one-pixel rim is cut off before the
        // search, and translated() puts the box back into the panel's coordinates. The border is
        // not cut away: the caption has to keep out of it by itself.
        const int inset = c.bevel == bvNone ? 0 : 1;
        const QRect inside(inset, inset, 80 - 2 * inset, 30 - 2 * inset);
        const QRect ink = Ink(image.copy(inside), clBlack).translated(inside.topLeft());
        ASSERT_TRUE(ink.isValid());
        EXPECT_GE(ink.left(), c.inkLeftMin);
        EXPECT_LE(ink.left(), c.inkLeftMax);
        if (c.alignment == taRightJustify) {
            // QRect::right() is the last column inside the box, hence the extra 1: with a bevel of
            // 1 and a border of 4 the ink may reach column 74.
            EXPECT_LE(ink.right(), 80 - 1 - inset - c.borderWidth);
        }
        EXPECT_LE(std::abs(ink.center().y() - 15), 3) << "vertically centred";
    }
}

} // namespace
