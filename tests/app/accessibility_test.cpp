#include "WindowFixture.h"

#include "HexCrtBoard.h"
#include "RadioGroup.h"
#include "SendMemo.h"
#include "StatusLight.h"
#include "Terminal.h"
#include "zqGradiBtn.h"
#include "zqGradiSpeedBtn.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QRadioButton>

using AccessibilityTest = WindowFixture;

namespace {

QAccessibleInterface *Face(QObject *object) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(face, nullptr);
    return face;
}

// The whole text of an interface's text interface; empty when it has none.
QString TextOf(QAccessibleInterface *face) {
    QAccessibleTextInterface *text = face ? face->textInterface() : nullptr;
    return text ? text->text(0, text->characterCount()) : QStringLiteral("<no text interface>");
}

} // namespace

// Every area a screen reader has to find has a name, the role that says what it is, and its
// text where it shows text.
TEST_F(AccessibilityTest, AreasAreNamedWithTheirRoles) {
    TfrmMain &w = MakeWindow();
    struct Case {
        const char *name;
        QWidget *widget;
        QString accessibleName;
        QAccessible::Role role;
        bool hasText;
    } cases[] = {
        {"hex board", w.HexBoard, QStringLiteral("Hex board"), QAccessible::EditableText, true},
        {"terminal pane", w.apdTerminal, QStringLiteral("Terminal"), QAccessible::Terminal, true},
        {"send box", w.mem, QStringLiteral("Send box"), QAccessible::EditableText, true},
        {"PORT", w.btnSetupComPort, QStringLiteral("PORT"), QAccessible::Button, false},
        {"Send", w.btnSend, QStringLiteral("Send"), QAccessible::Button, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface *face = Face(c.widget);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), c.accessibleName);
        EXPECT_EQ(face->role(), c.role);
        EXPECT_EQ(face->textInterface() != nullptr, c.hasText);
    }
}

// Each light is a read-only check box named after its signal, checked while it is lit.
TEST_F(AccessibilityTest, LightsReportTheirNameAndWhetherTheyAreLit) {
    TfrmMain &w = MakeWindow();
    const struct {
        TStatusLight *light;
        const char *name;
        const char *description;
    } cases[] = {
        {w.litRxD, "RXD", "Received data"},    {w.litTxD, "TXD", "Transmitted data"},
        {w.litDSR, "DSR", "Data set ready"},   {w.litDCD, "DCD", "Data carrier detect"},
        {w.litCTS, "CTS", "Clear to send"},    {w.litRing, "RING", "Ring indicator"},
        {w.litBreak, "BRK", "Break received"}, {w.litError, "ERR", "Line error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface *face = Face(c.light);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromLatin1(c.name));
        // The signal spelt out, and the tool tip that tells how DTR and RTS stand.
        EXPECT_TRUE(face->text(QAccessible::Description)
                        .startsWith(QString::fromLatin1(c.description) +
                                    ". DTR and RTS are down while the port is closed."))
            << face->text(QAccessible::Description).toStdString();
        EXPECT_EQ(face->role(), QAccessible::CheckBox);
        EXPECT_TRUE(face->state().checkable);
        EXPECT_TRUE(face->state().readOnly);
        EXPECT_FALSE(face->state().checked);
        EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("off"));
        EXPECT_TRUE(face->actionInterface() == nullptr ||
                    face->actionInterface()->actionNames().isEmpty())
            << "a light cannot be toggled";
        c.light->SetLit(true);
        EXPECT_TRUE(face->state().checked);
        EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("on"));
        c.light->SetLit(false);
        EXPECT_FALSE(face->state().checked);
    }
}

// The lights follow the line: received bytes light RXD, and the interface reads it lit.
TEST_F(AccessibilityTest, ReceivedBytesShowAsRxdCheckedAndAsText) {
    // The board's text is the cells in view: the window is on the screen, and the port dialog
    // of its first activation has come and gone.
    bool dialogDone = false;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &) {
        dialogDone = true;
        return TfrmSetupComPort::mrCancel;
    });
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return dialogDone; }));
    ASSERT_TRUE(OpenPortNow(w, 1));
    w.UpdateSendState();
    QAccessibleInterface *rxd = Face(w.litRxD);
    ASSERT_NE(rxd, nullptr);
    peer1.peerWrite(QByteArrayLiteral("Hi\r\nthere"));
    ASSERT_TRUE(WaitFor([&] { return rxd->state().checked; }));
    EXPECT_TRUE(WaitFor([&] { return !rxd->state().checked; })) << "RXD goes out again";
    EXPECT_TRUE(WaitFor([&] { return TextOf(Face(w.apdTerminal)) == QStringLiteral("Hi\nthere"); }))
        << TextOf(Face(w.apdTerminal)).toStdString();
    EXPECT_TRUE(WaitFor([&] {
        return TextOf(Face(w.HexBoard)) == QStringLiteral("48 69 0D 0A 74 68 65 72 65");
    })) << TextOf(Face(w.HexBoard)).toStdString();
}

// The slot buttons are toggle buttons, not check boxes: checkable, and only the current slot
// checked (and shown pressed); pressing one through its action chooses it as a click does.
TEST_F(AccessibilityTest, SlotButtonsAreToggleButtonsWithTheCurrentOneDown) {
    TfrmMain &w = MakeWindow();
    auto downSlots = [&] {
        QList<int> down;
        for (std::size_t i = 0; i < w.btnSendItems.size(); ++i) {
            QAccessibleInterface *face = Face(w.btnSendItems[i]);
            EXPECT_EQ(face->role(), QAccessible::Button);
            EXPECT_TRUE(face->state().checkable);
            EXPECT_EQ(face->state().pressed, face->state().checked);
            EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Slot %1").arg(i + 1));
            if (face->state().checked) {
                down.append(int(i) + 1);
            }
        }
        return down;
    };
    EXPECT_EQ(downSlots(), QList<int>{1});

    QAccessibleActionInterface *action = Face(w.btnSendItems[2])->actionInterface();
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(w.SendItemNo, 3);
    EXPECT_EQ(downSlots(), QList<int>{3});

    // Pressing the button that is down keeps it down, as a click does.
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(downSlots(), QList<int>{3});
}

// The port dialog's groups are named by their captions; their items are radio buttons.
TEST_F(AccessibilityTest, DialogGroupsAreNamedAndHoldRadioButtons) {
    QStringList names;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        for (TRadioGroup *group :
             {d.radComPort, d.radBaud, d.radDatabits, d.radParity, d.radStopBits}) {
            QAccessibleInterface *face = Face(group);
            EXPECT_EQ(face->role(), QAccessible::Grouping);
            names.append(face->text(QAccessible::Name));
            // Its items are radio buttons, the group's choice checked.
            for (int i = 0; i < group->Count(); ++i) {
                QAccessibleInterface *item = Face(group->Button(i));
                EXPECT_EQ(item->role(), QAccessible::RadioButton);
                EXPECT_EQ(item->text(QAccessible::Name), group->Item(i));
                EXPECT_EQ(item->state().checked, i == group->ItemIndex());
            }
        }
        // Pressing an item through its action chooses it, as a click does.
        Face(d.radParity->Button(2))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(d.radParity->ItemIndex(), 2);
        EXPECT_TRUE(Face(d.radParity->Button(2))->state().checked);
        EXPECT_FALSE(Face(d.radParity->Button(0))->state().checked);
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Com Port"), QStringLiteral("Baud"),
                                  QStringLiteral("Data bits"), QStringLiteral("Parity"),
                                  QStringLiteral("Stop bits")}));
}
