#include "OpenNow.h"
#include "WindowFixture.h"

#include "OtherRateDialog.h"
#include "RadioGroup.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

using LineControlTest = WindowFixture;

// The menu that is up among `parent`'s children, or nullptr.
QMenu *ShownMenu(QWidget *parent) {
    for (QMenu *menu : parent->findChildren<QMenu *>()) {
        if (menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

QAction *ActionNamed(QMenu *menu, const QString &text) {
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

speed_t PeerSpeed(PtyPair &pty) {
    termios2 t{};
    ::ioctl(pty.masterFd(), TCGETS2, &t);
    return t.c_ospeed;
}

} // namespace

// From the keyboard only: Shift+F10 on a Baud item brings the group's menu, "Other rate…" opens
// the small dialog with the focus in its box, a typed rate and Enter take it, and O.K. applies
// it like an item. No item is selected while it is in force, and the status line shows it.
TEST_F(LineControlTest, AnOtherRateChosenWithTheKeyboardIsAppliedOnConfirm) {
    int runs = 0;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        ++runs;
        if (runs == 1) {
            QTest::mouseClick(d.radComPort->Button(0), Qt::LeftButton);
            OpeningSettled();
            EXPECT_EQ(d.radBaud->Count(), 11);
            d.radBaud->FocusItem();
            QTest::keyClick(d.radBaud->Button(d.radBaud->ItemIndex()), Qt::Key_F10,
                            Qt::ShiftModifier);
            QMenu *menu = ShownMenu(&d);
            EXPECT_TRUE(menu != nullptr) << "Shift+F10 brought no menu";
            if (!menu) {
                return TfrmSetupComPort::mrCancel;
            }
            EXPECT_EQ(menu->actions().size(), 2);
            QAction *other = ActionNamed(menu, QStringLiteral("&Other rate\u2026"));
            EXPECT_TRUE(other != nullptr);
            QAction *flow = ActionNamed(menu, QStringLiteral("&Hardware flow control (RTS/CTS)"));
            EXPECT_TRUE(flow && flow->isCheckable() && !flow->isChecked());
            if (!other) {
                return TfrmSetupComPort::mrCancel;
            }
            other->trigger();
            menu->close();
            TOtherRateDialog *rate = d.OtherRateDialog();
            EXPECT_TRUE(rate != nullptr);
            if (!rate) {
                return TfrmSetupComPort::mrCancel;
            }
            EXPECT_TRUE(WaitFor([&] { return rate->cboRate->lineEdit()->hasFocus(); }))
                << "the focus is not in the box";
            EXPECT_EQ(rate->cboRate->count(), 13);
            EXPECT_EQ(rate->cboRate->itemText(4), QStringLiteral("921600"));
            // A number out of range keeps the dialog up; a valid one and Enter close it.
            QTest::keyClicks(rate->cboRate->lineEdit(), QStringLiteral("30"));
            QTest::keyClick(rate->cboRate->lineEdit(), Qt::Key_Return);
            EXPECT_TRUE(rate->isVisible());
            rate->cboRate->lineEdit()->selectAll();
            QTest::keyClicks(rate->cboRate->lineEdit(), QStringLiteral("921600"));
            QTest::keyClick(rate->cboRate->lineEdit(), Qt::Key_Return);
            EXPECT_TRUE(WaitFor([&] { return !d.OtherRateDialog(); }));
            EXPECT_EQ(d.OtherRate(), 921600);
            EXPECT_EQ(d.radBaud->ItemIndex(), -1);
            EXPECT_EQ(window->apdComPort->Baud(), 115200) << "the rate waits for O.K.";
            QTest::mouseClick(d.btnConfirm, Qt::LeftButton);
            return d.result();
        }
        // Shown again: the rate in force is not listed, so no item is selected.
        EXPECT_EQ(d.radBaud->ItemIndex(), -1);
        EXPECT_TRUE(d.radBaud->toolTip().contains(QStringLiteral("921600")));
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    ASSERT_TRUE(WaitFor([&] { return PeerSpeed(peer1) == 921600u; }));
    EXPECT_EQ(w.labComState->text(),
              QStringLiteral("com1, 921600, 8 data bits, none parity, 1 stop bit"));
    w.btnSetupComPortClick();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// Escape cancels the small dialog; a listed rate typed into it selects that item; the flow
// control item is kept for O.K. and lost on Cancel; the menu key (a keyboard context-menu
// event for the focused item) brings the menu too.
TEST_F(LineControlTest, TheBaudMenuCancelsSelectsListedRatesAndKeepsFlowControlForConfirm) {
    int runs = 0;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        ++runs;
        d.radBaud->FocusItem();
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(2, 2));
        QCoreApplication::sendEvent(d.radBaud->Button(d.radBaud->ItemIndex()), &key);
        QMenu *menu = ShownMenu(&d);
        EXPECT_TRUE(menu != nullptr) << "the menu key brought no menu";
        if (!menu) {
            return TfrmSetupComPort::mrCancel;
        }
        QAction *flow = ActionNamed(menu, QStringLiteral("&Hardware flow control (RTS/CTS)"));
        if (runs == 1) {
            ActionNamed(menu, QStringLiteral("&Other rate\u2026"))->trigger();
            menu->close();
            TOtherRateDialog *rate = d.OtherRateDialog();
            QTest::keyClick(rate->cboRate->lineEdit(), Qt::Key_Escape);
            EXPECT_TRUE(WaitFor([&] { return !d.OtherRateDialog(); }));
            EXPECT_EQ(d.OtherRate(), 0);
            EXPECT_EQ(d.radBaud->Item(d.radBaud->ItemIndex()), QStringLiteral("115200"));
            d.ChooseOtherRate();
            rate = d.OtherRateDialog();
            rate->cboRate->lineEdit()->selectAll();
            QTest::keyClicks(rate->cboRate->lineEdit(), QStringLiteral("9600"));
            QTest::keyClick(rate->cboRate->lineEdit(), Qt::Key_Return);
            EXPECT_TRUE(WaitFor([&] { return !d.OtherRateDialog(); }));
            EXPECT_EQ(d.radBaud->Item(d.radBaud->ItemIndex()), QStringLiteral("9600"));
            // Flow control chosen, then cancelled: nothing reaches the port.
            d.BaudMenu(QPoint(0, 0));
            ActionNamed(ShownMenu(&d), QStringLiteral("&Hardware flow control (RTS/CTS)"))
                ->trigger();
            EXPECT_TRUE(d.HardwareFlow());
            return TfrmSetupComPort::mrCancel;
        }
        if (runs == 2) {
            EXPECT_FALSE(flow->isChecked());
            flow->trigger();
            menu->close();
            QTest::mouseClick(d.btnConfirm, Qt::LeftButton);
            return d.result();
        }
        // Kept while the program runs: the next showing has it checked.
        EXPECT_TRUE(flow->isChecked());
        menu->close();
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    EXPECT_EQ(w.apdComPort->Baud(), 115200);
    EXPECT_FALSE(w.apdComPort->HardwareFlow());
    w.btnSetupComPortClick();
    EXPECT_TRUE(w.apdComPort->HardwareFlow());
    w.btnSetupComPortClick();
    EXPECT_EQ(runs, 3);
}
