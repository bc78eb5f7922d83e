/*
 * Sends keys, mouse events and focus changes to a gradient button in a live dialog and checks when
 * it clicks, which face it shows and how it ends the dialog. A handler connected in SetUp notes
 * the draw state, the dialog's visibility and its result at the moment of each click, and the
 * tests read these notes afterwards. In the draw states used here, 0 is the face at rest and 2 the
 * pressed one. The number of clicks is the number of noted states, so the loops that count clicks
 * clear that list before each case.
 */
#include "GradiPixels.h"
#include "zqGradiBtn.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

namespace {

// A dialog holding a gradient button beside a text box and a check box, shown and active so
// that focus, shortcuts and dialog keys behave as they do for a user.
class GradiButtonBehaviour : public ::testing::Test {
protected:
    void SetUp() override {
        dialog.resize(200, 100);
        edit = new QLineEdit(&dialog);
        edit->setGeometry(5, 5, 80, 20);
        check = new QCheckBox(QStringLiteral("Other"), &dialog);
        check->setGeometry(5, 30, 80, 20);
        button = new TzqGradiButton(&dialog);
        // The button is 55 x 21, and the mouse positions in the tests are in its own coordinates,
        // so (70, 6) is outside it.
        button->setGeometry(100, 5, 55, 21);
        button->setColors(&colours);
        button->setText(QStringLiteral("&Send"));
        // Qt calls handlers in the order they were connected, so this one has made its notes
        // before a handler that a test adds later runs.
        QObject::connect(button, &QAbstractButton::clicked, button, [this] {
            statesDuringClick.push_back(button->DrawState());
            dialogVisibleDuringClick = dialog.isVisible();
            resultDuringClick = dialog.result();
        });
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    int Clicks() const { return static_cast<int>(statesDuringClick.size()); }

    void FocusButton() {
        button->setFocus();
        ASSERT_TRUE(button->hasFocus());
    }

    // Declared before the dialog, so the colours are destroyed after the dialog and the button it
    // owns.
    TzqGradiColors colours;
    QDialog dialog;
    QLineEdit *edit = nullptr;
    QCheckBox *check = nullptr;
    TzqGradiButton *button = nullptr;
    std::vector<int> statesDuringClick;
    bool dialogVisibleDuringClick = false;
    // -1 is not a result the tests expect, so a handler that did not run cannot pass for a dialog
    // result of 0.
    int resultDuringClick = -1;
};

} // namespace

// Space shows the pressed face only while the pointer is elsewhere; its release clicks once.
TEST_F(GradiButtonBehaviour, SpaceWithAndWithoutHover) {
    struct Case {
        const char *name;
        bool hover;
        int stateWhileHeld;
    } cases[] = {
        {"pointer elsewhere", false, 2},
        {"pointer over the button", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        statesDuringClick.clear();
        FocusButton();
        if (c.hover) {
            SendEnter(button);
        } else {
            SendLeave(button);
        }
        QTest::keyPress(button, Qt::Key_Space);
        EXPECT_EQ(button->DrawState(), c.stateWhileHeld);
        EXPECT_EQ(Clicks(), 0);
        QTest::keyRelease(button, Qt::Key_Space);
        ASSERT_EQ(Clicks(), 1);
        // The click comes before the key press is cleared, so the handler still sees the state of
        // the held key: 2 without hover, 0 with it.
        EXPECT_EQ(statesDuringClick[0], c.stateWhileHeld);
        EXPECT_EQ(button->DrawState(), 0);
    }
}

// Shift+Space starts no key press, so its release finds nothing to end and does not click.
TEST_F(GradiButtonBehaviour, SpaceWithModifiersDoesNotPress) {
    FocusButton();
    QTest::keyPress(button, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(button->DrawState(), 0);
    QTest::keyRelease(button, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(Clicks(), 0);
}

// While a key press is in progress, the release of any key clicks and ends it.
TEST_F(GradiButtonBehaviour, AnyKeyReleaseClicksWhileTheKeyFlagIsSet) {
    FocusButton();
    QTest::keyPress(button, Qt::Key_Space);
    // A second key going down neither clicks nor ends the press that Space began.
    QTest::keyPress(button, Qt::Key_A);
    EXPECT_EQ(Clicks(), 0);
    QTest::keyRelease(button, Qt::Key_A);
    EXPECT_EQ(Clicks(), 1);
    EXPECT_EQ(button->DrawState(), 0);
    // The flag is clear now, so the release of Space itself no longer clicks.
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_EQ(Clicks(), 1);
    // Nor does a release without a press in progress.
    QTest::keyClick(button, Qt::Key_B);
    EXPECT_EQ(Clicks(), 1);
}

// Auto-repeat delivers release and press pairs while a key is held; they must not click.
TEST_F(GradiButtonBehaviour, AutoRepeatReleaseDoesNotClick) {
    FocusButton();
    QTest::keyPress(button, Qt::Key_Space);
    // The last argument marks the release as an auto-repeat.
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                            true);
    QApplication::sendEvent(button, &repeatRelease);
    EXPECT_EQ(Clicks(), 0);
    // The press has outlived the repeated release, so the real one still clicks.
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_EQ(Clicks(), 1);
}

// Losing the focus drops a key press or a mouse press in progress: the face goes back to 0, and
// the release that comes later does not click.
TEST_F(GradiButtonBehaviour, FocusLeavingClearsTheFlags) {
    FocusButton();
    QTest::keyPress(button, Qt::Key_Space);
    ASSERT_EQ(button->DrawState(), 2);
    edit->setFocus();
    EXPECT_EQ(button->DrawState(), 0);
    // The focus comes back so that the release reaches a focused button, and so that the mouse
    // half below again has a focus to lose.
    FocusButton();
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_EQ(Clicks(), 0);

    SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5));
    ASSERT_EQ(button->DrawState(), 2);
    edit->setFocus();
    EXPECT_EQ(button->DrawState(), 0);
    SendMouse(button, QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_EQ(Clicks(), 0);
}

// Enter and Escape that the focused control leaves alone reach Default and Cancel buttons.
TEST_F(GradiButtonBehaviour, EnterAndEscapeWithDefaultAndCancel) {
    struct Case {
        const char *name;
        bool isDefault;
        bool isCancel;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool enabled;
        int clicks;
    } cases[] = {
        {"Enter on a Default button", true, false, Qt::Key_Return, Qt::NoModifier, true, 1},
        {"keypad Enter on a Default button", true, false, Qt::Key_Enter, Qt::NoModifier, true, 1},
        {"Enter on a plain button", false, false, Qt::Key_Return, Qt::NoModifier, true, 0},
        {"Enter with Shift", true, false, Qt::Key_Return, Qt::ShiftModifier, true, 0},
        {"Enter on a disabled Default button", true, false, Qt::Key_Return, Qt::NoModifier, false,
         0},
        {"Escape on a Cancel button", false, true, Qt::Key_Escape, Qt::NoModifier, true, 1},
        {"Escape on a Default button", true, false, Qt::Key_Escape, Qt::NoModifier, true, 0},
        {"Enter on a Cancel button", false, true, Qt::Key_Return, Qt::NoModifier, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        statesDuringClick.clear();
        // An Escape that no Cancel button takes makes QDialog hide itself, as with Escape on a
        // Default button, so the dialog is shown and activated anew for each case.
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        button->setDefault(c.isDefault);
        button->setCancel(c.isCancel);
        button->setEnabled(c.enabled);
        // With the focus in the text box the key gets to the button through the dialog, not
        // through the button's own key handling.
        edit->setFocus();
        QTest::keyClick(edit, c.key, c.modifiers);
        ASSERT_EQ(Clicks(), c.clicks);
        if (c.clicks > 0) {
            // The face shows pressed while the click handler runs, and not after it.
            EXPECT_EQ(statesDuringClick[0], 2);
            EXPECT_EQ(button->DrawState(), 0);
        }
    }
}

// The accelerator of "&Send" is S in either case, with Alt anywhere in the dialog, or alone
// when the focused control does not take the character.
TEST_F(GradiButtonBehaviour, AcceleratorAnswersToS) {
    // The last field is what the text box should hold afterwards: an accelerator must not also
    // type its letter, and a letter that the text box takes must not click.
    struct Case {
        const char *name;
        QWidget *focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int clicks;
        const char *typed;
    } cases[] = {
        {"Alt+S with the check box focused", check, Qt::Key_S, Qt::AltModifier, 1, ""},
        {"Alt+S with the text box focused", edit, Qt::Key_S, Qt::AltModifier, 1, ""},
        {"s with the check box focused", check, Qt::Key_S, Qt::NoModifier, 1, ""},
        {"S with the check box focused", check, Qt::Key_S, Qt::ShiftModifier, 1, ""},
        {"s with the text box focused goes into the text", edit, Qt::Key_S, Qt::NoModifier, 0, "s"},
        {"another letter", check, Qt::Key_D, Qt::NoModifier, 0, ""},
        {"Ctrl+S", check, Qt::Key_S, Qt::ControlModifier, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        statesDuringClick.clear();
        edit->clear();
        c.focus->setFocus();
        ASSERT_TRUE(c.focus->hasFocus());
        QTest::keyClick(c.focus, c.key, c.modifiers);
        ASSERT_EQ(Clicks(), c.clicks);
        if (c.clicks > 0) {
            EXPECT_EQ(statesDuringClick[0], 2);
        }
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.typed));
    }
}

TEST_F(GradiButtonBehaviour, MouseClicks) {
    QSignalSpy downs(button, &TzqGradiButton::mouseDown);
    QSignalSpy ups(button, &TzqGradiButton::mouseUp);
    QSignalSpy doubles(button, &TzqGradiButton::doubleClicked);
    // A double-click event counts as a press of its own: press, release, double click, release
    // give two clicks, two mouseDown signals and one doubleClicked. The right button emits
    // mouseDown and mouseUp but does not click.
    struct Case {
        const char *name;
        std::vector<std::pair<QEvent::Type, QPoint>> events;
        Qt::MouseButton mouseButton;
        int clicks;
        int doubleClicks;
        int downs;
    } cases[] = {
        {"press and release on the button",
         {{QEvent::MouseButtonPress, {5, 5}}, {QEvent::MouseButtonRelease, {6, 6}}},
         Qt::LeftButton,
         1,
         0,
         1},
        {"released outside",
         {{QEvent::MouseButtonPress, {5, 5}}, {QEvent::MouseButtonRelease, {70, 6}}},
         Qt::LeftButton,
         0,
         0,
         1},
        {"double click gives two clicks and the double-click handler",
         {{QEvent::MouseButtonPress, {5, 5}},
          {QEvent::MouseButtonRelease, {5, 5}},
          {QEvent::MouseButtonDblClick, {5, 5}},
          {QEvent::MouseButtonRelease, {5, 5}}},
         Qt::LeftButton,
         2,
         1,
         2},
        {"right button",
         {{QEvent::MouseButtonPress, {5, 5}}, {QEvent::MouseButtonRelease, {5, 5}}},
         Qt::RightButton,
         0,
         0,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        statesDuringClick.clear();
        downs.clear();
        ups.clear();
        doubles.clear();
        for (const auto &[type, pos] : c.events) {
            SendMouse(button, type, pos, c.mouseButton);
        }
        ASSERT_EQ(Clicks(), c.clicks);
        for (int state : statesDuringClick) {
            // The click handler runs while the face still shows pressed.
            EXPECT_EQ(state, 2);
        }
        EXPECT_EQ(doubles.count(), c.doubleClicks);
        EXPECT_EQ(downs.count(), c.downs);
        // Every case sends as many releases as presses, and a release outside the button is still
        // reported, so the ups match the downs.
        EXPECT_EQ(ups.count(), c.downs);
        EXPECT_EQ(button->DrawState(), 0);
    }
}

// Grayed does not disable: the button still clicks, whereas a disabled Default button ignores
// Enter.
TEST_F(GradiButtonBehaviour, GrayedButtonStillClicks) {
    button->setGrayed(true);
    SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5));
    SendMouse(button, QEvent::MouseButtonRelease, QPoint(5, 5));
    EXPECT_EQ(Clicks(), 1);
}

// A non-zero ModalResult ends the dialog after the click handlers ran; 0 leaves it alone.
TEST_F(GradiButtonBehaviour, ModalResultAfterTheClickHandler) {
    struct Case {
        const char *name;
        int modalResult;
        bool visibleAfter;
        int resultAfter;
    } cases[] = {
        {"no modal result", 0, true, 0},
        {"result 1", 1, false, 1},
        {"result 2", 2, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have closed the dialog with a result of its own, so it is shown
        // again with result 0.
        dialog.setResult(0);
        dialog.show();
        button->setModalResult(c.modalResult);
        SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5));
        SendMouse(button, QEvent::MouseButtonRelease, QPoint(5, 5));
        EXPECT_TRUE(dialogVisibleDuringClick);
        EXPECT_EQ(resultDuringClick, 0);
        EXPECT_EQ(dialog.isVisible(), c.visibleAfter);
        EXPECT_EQ(dialog.result(), c.resultAfter);
    }
}

TEST_F(GradiButtonBehaviour, ModalResultEndsExec) {
    button->setModalResult(2);
    button->setCancel(true);
    dialog.hide();
    // exec() blocks, so the key is sent from a timer that fires inside its event loop.
    QTimer::singleShot(0, &dialog, [this] {
        dialog.activateWindow();
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    // Escape by itself would reject the dialog with 0, so 2 shows that the key went through the
    // Cancel button and its modal result.
    EXPECT_EQ(dialog.exec(), 2);
    EXPECT_EQ(Clicks(), 1);
}

// A click handler may free the button; nothing of it may be touched afterwards.
TEST_F(GradiButtonBehaviour, ClickHandlerMayDeleteTheButton) {
    button->setDefault(true);
    // The dialog is the context object, not the button being deleted. The handler from SetUp was
    // connected first and has counted the click by then.
    QObject::connect(button, &QAbstractButton::clicked, &dialog, [this] {
        delete button;
        button = nullptr;
    });
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(button, nullptr);
    EXPECT_EQ(Clicks(), 1);
}
