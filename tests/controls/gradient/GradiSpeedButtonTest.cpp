/*
 * Tests the gradient speed button as a whole widget: its painted face, its press and group
 * behaviour, and its look when hovered, disabled or without colours. Mouse events are sent
 * straight to a button, then its state is read through DrawState and Down, or its face is rendered
 * to an image and compared by pixel. The fixture's colours are distinct, so a pixel tells which
 * layer of the drawing reached it. Captions are located by the bounding box of their colour.
 */
#include "GradiPixels.h"
#include "zqGradiSpeedBtn.h"

#include <QButtonGroup>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <array>

namespace {

// Supplies three 23 x 21 buttons side by side in one window, sharing one colour set and captioned
// 1 to 3. They start in no group, so a test that needs one sets the group index itself. The font
// size is fixed in pixels, which keeps the captions small enough for the face.
class GradiSpeedButton : public ::testing::Test {
protected:
    GradiSpeedButton() {
        // A gradient of exactly 10 per line over 21 lines: line n is grey 10 (n - 1).
        colours.setClrBegin(RGBToColor(0, 0, 0));
        colours.setClrEnd(RGBToColor(210, 210, 210));
        colours.setClrOutBorder(Border);
        colours.setClrOutBright(Bright);
        colours.setClrOutShadow(Shadow);
        colours.setClrDown(DownFill);
        colours.setClrText(TextColour);
        colours.setClrDownText(DownText);
        window.resize(300, 100);
        for (int i = 0; i < 3; ++i) {
            auto *button = new TzqGradiSpeedButton(&window);
            button->setGeometry(i * 30, 0, 23, 21);
            button->setColor(Ground);
            button->setColors(&colours);
            button->setRoundDegree(2);
            button->setText(QString::number(i + 1));
            QFont font = button->font();
            font.setPixelSize(12);
            font.setBold(true);
            button->setFont(font);
            buttons[i] = button;
        }
    }

    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    static QImage Render(TzqGradiSpeedButton *button) {
        QImage image;
        EXPECT_TRUE(button->PaintButton(image));
        return image;
    }

    // The release lands inside the button, which is what makes the pair count as a click.
    static void Click(TzqGradiSpeedButton *button) {
        SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5));
        SendMouse(button, QEvent::MouseButtonRelease, QPoint(5, 5));
    }

    // The window owns the buttons, and the array only points to them. Members are destroyed in
    // reverse order, so the window and its buttons go before the colour set they use.
    TzqGradiColors colours;
    QWidget window;
    std::array<TzqGradiSpeedButton *, 3> buttons{};
};

struct PixelCase {
    const char *name;
    QPoint at;
    QRgb expected;
};

} // namespace

// A 23 x 21 slot button with corner 2: which line reaches which pixel once the outline is on.
TEST_F(GradiSpeedButton, RoundedFacePixels) {
    // The caption is removed so that it cannot cover a sampled pixel. Gradient line n lies on row
    // n, so row 10 is grey 90 and row 19 is grey 180. On row 1 the gradient spans x = 1 to 21 and
    // the highlight covers x = 2 to 20, which leaves one gradient pixel showing at each end,
    // between highlight and border.
    TzqGradiSpeedButton *button = buttons[0];
    button->setText(QString());
    const QImage image = Render(button);
    const QRgb border = Rgb(Border), bright = Rgb(Bright), shadow = Rgb(Shadow),
               ground = Rgb(Ground);
    const PixelCase cases[] = {
        {"corner keeps Color", {0, 0}, ground},
        {"top border starts one in", {1, 0}, border},
        {"row 1 corner is border", {0, 1}, border},
        {"row 1 gradient from x = 1", {1, 1}, Grey(0)},
        {"row 1 gradient up to x = 21", {21, 1}, Grey(0)},
        {"row 1 highlight", {2, 1}, bright},
        {"row 1 highlight ends before x = 21", {20, 1}, bright},
        {"row 1 right border", {22, 1}, border},
        {"top-right corner keeps Color", {22, 0}, ground},
        {"row 2 left border", {0, 2}, border},
        {"row 2 highlight", {1, 2}, bright},
        {"row 2 gradient", {2, 2}, Grey(10)},
        {"row 2 shadow", {21, 2}, shadow},
        {"middle row", {5, 10}, Grey(90)},
        {"row 19 gradient by the left edge", {1, 19}, Grey(180)},
        {"row 19 bottom shadow", {2, 19}, shadow},
        {"row 19 shadow corner", {21, 19}, shadow},
        {"row 19 right border", {22, 19}, border},
        {"row 20 border from x = 1", {1, 20}, border},
        {"row 20 border up to x = 21", {21, 20}, border},
        {"bottom-left corner keeps Color", {0, 20}, ground},
        {"bottom-right corner keeps Color", {22, 20}, ground},
    };
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image.pixel(c.at), c.expected);
    }
}

// With square corners the highlight and shadow lines reach the outer edge: (1, 0) and (0, 19) show
// them where the rounded face has border. The gradient keeps its rows, so row 5 is still 10 * 4 =
// 40.
TEST_F(GradiSpeedButton, SquareCorners) {
    TzqGradiSpeedButton *button = buttons[0];
    button->setText(QString());
    button->setRoundDegree(0);
    const QImage image = Render(button);
    const PixelCase cases[] = {
        {"corner is border", {0, 0}, Rgb(Border)},
        {"opposite corner is border", {22, 20}, Rgb(Border)},
        {"right side is border", {22, 10}, Rgb(Border)},
        {"middle rows start at row 1: row 5 is line 5", {5, 5}, Grey(40)},
        {"row 18 is line 18", {5, 18}, Grey(170)},
        {"the highlight column reaches row 0", {1, 0}, Rgb(Bright)},
        {"the shadow row runs the full width", {0, 19}, Rgb(Shadow)},
    };
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image.pixel(c.at), c.expected);
    }
}

// DrawState values seen in these tests are 0 for raised, 1 for disabled, 2 for held and 3 for down
// in a group. Outside a group the release returns the button to 0. The pixel (1, 5) would carry
// the highlight on a raised face, so the fill colour there shows that the inner frame is gone.
TEST_F(GradiSpeedButton, PressedFaceAndStates) {
    TzqGradiSpeedButton *button = buttons[0];
    button->setText(QString());
    SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5));
    ASSERT_EQ(button->DrawState(), 2);
    const QImage image = Render(button);
    const PixelCase cases[] = {
        {"fill", {5, 5}, Rgb(DownFill)},
        {"no inner frame", {1, 5}, Rgb(DownFill)},
        {"border", {0, 5}, Rgb(Border)},
        {"rounded border", {1, 0}, Rgb(Border)},
        {"corner keeps Color", {0, 0}, Rgb(Ground)},
    };
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image.pixel(c.at), c.expected);
    }
    SendMouse(button, QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_EQ(button->DrawState(), 0);
}

// Held, the caption moves one pixel right unless an image list is linked; down, it does not.
TEST_F(GradiSpeedButton, HeldCaptionShift) {
    TImageList images;
    struct Case {
        const char *name;
        int capX;
        bool withImages;
        int shift;
    } cases[] = {
        {"fixed placement", 8, false, 1},
        {"automatic placement", -1, false, 1},
        {"fixed, image list linked with no image chosen", 8, true, 0},
        {"automatic, image list linked", -1, true, 0},
    };
    TzqGradiSpeedButton *button = buttons[0];
    button->setCapY(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        button->setCapX(c.capX);
        button->setImages(c.withImages ? &images : nullptr);
        // The caption changes colour when held, so the two boxes are found by different colours:
        // clrText at rest and clrDownText while pressed.
        const QRect atRest = BoundsOfColour(Render(button), Rgb(TextColour));
        SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5));
        const QRect held = BoundsOfColour(Render(button), Rgb(DownText));
        SendMouse(button, QEvent::MouseButtonRelease, QPoint(5, 5));
        // Without this check, a caption missing from both images would pass the cases with shift
        // 0, as two empty boxes are equal.
        ASSERT_FALSE(atRest.isEmpty());
        EXPECT_EQ(held, atRest.translated(c.shift, 0));
        if (c.capX >= 0) {
            // A glyph's ink may begin a little inside its box, so the placement is a lower limit
            // and not an exact position.
            EXPECT_GE(atRest.left(), 8);
            EXPECT_GE(atRest.top(), 5);
        }
    }

    // In a group the released button stays down with its caption back in place.
    button->setImages(nullptr);
    // The last case left automatic placement on, so the fixed position is set again before the new
    // reference box is taken.
    button->setCapX(8);
    const QRect atRest = BoundsOfColour(Render(button), Rgb(TextColour));
    button->setGroupIndex(1);
    Click(button);
    ASSERT_EQ(button->DrawState(), 3);
    EXPECT_EQ(BoundsOfColour(Render(button), Rgb(DownText)), atRest);
}

// In a group one button stays down: pressing it again keeps it down, pressing another moves
// the down state there.
TEST_F(GradiSpeedButton, GroupKeepsOneButtonDown) {
    for (TzqGradiSpeedButton *button : buttons) {
        button->setGroupIndex(1);
    }
    // Checked first because two buttons without any group would also compare equal.
    ASSERT_NE(buttons[0]->group(), nullptr);
    EXPECT_EQ(buttons[0]->group(), buttons[2]->group());
    EXPECT_TRUE(buttons[0]->group()->exclusive());

    QSignalSpy clicks(buttons[1], &QAbstractButton::clicked);
    Click(buttons[1]);
    EXPECT_TRUE(buttons[1]->Down());
    EXPECT_EQ(clicks.count(), 1);

    // Pressing the down button keeps it in the down state throughout.
    SendMouse(buttons[1], QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_EQ(buttons[1]->DrawState(), 3);
    SendMouse(buttons[1], QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_TRUE(buttons[1]->Down());
    EXPECT_EQ(buttons[1]->DrawState(), 3);
    EXPECT_EQ(clicks.count(), 2);

    // A button that is not down shows held while pressed, then takes the down state.
    SendMouse(buttons[2], QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_EQ(buttons[2]->DrawState(), 2);
    EXPECT_TRUE(buttons[1]->Down());
    SendMouse(buttons[2], QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_TRUE(buttons[2]->Down());
    EXPECT_FALSE(buttons[1]->Down());
    EXPECT_EQ(buttons[1]->DrawState(), 0);

    // A press released outside changes nothing.
    SendMouse(buttons[0], QEvent::MouseButtonPress, QPoint(5, 5));
    // The position is relative to the pressed button, so x = 60 is beyond its 23 pixels. In the
    // window that point belongs to the third button, but the release still goes to the button that
    // took the press.
    SendMouse(buttons[0], QEvent::MouseButtonRelease, QPoint(60, 5));
    EXPECT_TRUE(buttons[2]->Down());
    EXPECT_FALSE(buttons[0]->Down());

    // Leaving the group lets the button come up again.
    buttons[2]->setGroupIndex(0);
    EXPECT_FALSE(buttons[2]->Down());
    Click(buttons[2]);
    EXPECT_FALSE(buttons[2]->Down());
}

// A group is identified by parent and index together: the same index under another parent, or
// another index under the same parent, gives a separate group, so three buttons can be down at
// once.
TEST_F(GradiSpeedButton, ButtonsOfAnotherParentOrIndexFormOtherGroups) {
    QWidget otherParent;
    TzqGradiSpeedButton elsewhere(&otherParent);
    elsewhere.setGroupIndex(1);
    buttons[0]->setGroupIndex(1);
    buttons[1]->setGroupIndex(2);
    EXPECT_NE(elsewhere.group(), buttons[0]->group());
    EXPECT_NE(buttons[1]->group(), buttons[0]->group());
    Click(buttons[0]);
    Click(buttons[1]);
    Click(&elsewhere);
    EXPECT_TRUE(buttons[0]->Down());
    EXPECT_TRUE(buttons[1]->Down());
    EXPECT_TRUE(elsewhere.Down());

    // A button given its group before its parent joins the parent's group when it arrives.
    auto *late = new TzqGradiSpeedButton;
    // Created without a parent, the button has no siblings to join yet. setParent both moves it
    // into the window's group 1 and hands its ownership to the window, so the test does not delete
    // it.
    late->resize(23, 21);
    late->setGroupIndex(1);
    late->setParent(&window);
    EXPECT_EQ(late->group(), buttons[0]->group());
    Click(late);
    EXPECT_TRUE(late->Down());
    EXPECT_FALSE(buttons[0]->Down());
}

// Two quick clicks are two clicks unless a double-click handler is connected.
TEST_F(GradiSpeedButton, DoubleClickRule) {
    struct Case {
        const char *name;
        bool handler;
        int clicks;
        int doubleClicks;
    } cases[] = {
        {"no double-click handler", false, 2, 0},
        {"with a double-click handler", true, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh button for each case keeps a double-click connection from carrying over to the
        // next one. It is destroyed at the end of the pass, before the window that is its parent.
        TzqGradiSpeedButton button(&window);
        button.resize(23, 21);
        int clicks = 0;
        int doubleClicks = 0;
        QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
        if (c.handler) {
            QObject::connect(&button, &TzqGradiSpeedButton::doubleClicked, [&] { ++doubleClicks; });
        }
        SendMouse(&button, QEvent::MouseButtonPress, QPoint(5, 5));
        SendMouse(&button, QEvent::MouseButtonRelease, QPoint(5, 5));
        // Qt reports the second press of a quick pair as a double-click event in place of a press.
        // Without a handler it has to act as a press, so that the release after it gives the
        // second click; with one, that release adds no click.
        SendMouse(&button, QEvent::MouseButtonDblClick, QPoint(5, 5));
        SendMouse(&button, QEvent::MouseButtonRelease, QPoint(5, 5));
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(doubleClicks, c.doubleClicks);
    }
}

// Disabled: the raised face with the clrText caption, greyed with divisor 120.
TEST_F(GradiSpeedButton, DisabledIsGreyedRaisedFace) {
    TzqGradiSpeedButton *button = buttons[0];
    button->setEnabled(false);
    EXPECT_EQ(button->DrawState(), 1);
    const QImage captioned = Render(button);
    // Row 1 is the highlight, green 250, which greys to 64 * 250 / 120 = 133. The caption's 93
    // cannot be mistaken for the face: a gradient grey g becomes 108 * g / 120, so the nearest
    // levels are 90 and 99.
    EXPECT_EQ(captioned.pixel(5, 1), Grey(64 * 250 / 120));
    // Magenta caption: (12 * 255 + 32 * 255) / 120.
    EXPECT_FALSE(BoundsOfColour(captioned, Grey(93)).isEmpty());

    // Disabled while down, it returns to the down face when enabled again.
    button->setEnabled(true);
    button->setGroupIndex(1);
    Click(button);
    // Disabled takes precedence over down in DrawState, but the down state is kept underneath, as
    // the return to 3 shows.
    button->setEnabled(false);
    EXPECT_EQ(button->DrawState(), 1);
    button->setEnabled(true);
    EXPECT_EQ(button->DrawState(), 3);
    EXPECT_EQ(Render(button).pixel(5, 5), Rgb(DownFill));
}

// A positive FontRotate turns the caption counter-clockwise; zero or less leaves it level.
TEST_F(GradiSpeedButton, FontRotate) {
    TzqGradiSpeedButton *button = buttons[0];
    // The square face leaves the same room for the caption in both directions, and four wide
    // letters make its longer side plain. The angle is in tenths of a degree, so 900 is 90
    // degrees.
    button->resize(70, 70);
    button->setText(QStringLiteral("WWWW"));
    struct Case {
        const char *name;
        int rotate;
        bool upright;
    } cases[] = {
        {"unrotated", 0, false},
        {"900 turns a quarter", 900, true},
        {"-900 draws unrotated", -900, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        button->setFontRotate(c.rotate);
        const QRect text = BoundsOfColour(Render(button), Rgb(TextColour));
        ASSERT_FALSE(text.isEmpty());
        EXPECT_EQ(text.height() > text.width(), c.upright) << text.width() << "x" << text.height();
    }
}

TEST_F(GradiSpeedButton, HoverUsesTheMouseInSet) {
    // This local set is freed before the fixture's set that links to it, which relies on a freed
    // set clearing the links to it.
    TzqGradiColors mouseIn;
    mouseIn.setClrDown(RGBToColor(90, 30, 0));
    colours.setColorsMouseIn(&mouseIn);
    TzqGradiSpeedButton *button = buttons[0];
    // In a group the button stays down after the click, so the flat fill at (5, 5) can be compared
    // before, during and after the hover.
    button->setGroupIndex(1);
    Click(button);
    EXPECT_EQ(Render(button).pixel(5, 5), Rgb(DownFill));
    SendEnter(button);
    EXPECT_EQ(Render(button).pixel(5, 5), qRgb(90, 30, 0));
    SendLeave(button);
    EXPECT_EQ(Render(button).pixel(5, 5), Rgb(DownFill));
}

// Without a colour set the button keeps the style's own push-button look.
TEST_F(GradiSpeedButton, BaseLookWithoutColours) {
    TzqGradiSpeedButton *button = buttons[0];
    button->resize(40, 25);
    button->setColors(nullptr);
    QImage untouched(1, 1, QImage::Format_RGB32);
    EXPECT_FALSE(button->PaintButton(untouched));
    // Grabbing goes through the normal paint event, where the style takes over once PaintButton
    // has declined. The image is in device pixels, so the size below holds at a screen ratio of 1.
    const QImage look = button->grab().toImage();
    ASSERT_EQ(look.size(), QSize(40, 25));
    EXPECT_NE(look.pixel(0, 12), look.pixel(20, 12)) << "the style draws a frame";
}
