/*
 * Works the Baud group's menu, the two number dialogs and the lights' menu with synthetic keys and
 * events, then checks what reaches the line. For the port dialog, MakeWindow takes a callback that
 * plays the user: it runs at each showing and returns the modal result. Such a callback returns a
 * value, so ASSERT macros cannot be used in it; it checks with EXPECT and returns early where
 * going on would use a null pointer. Results are read at the far end, as the pty's speed and bytes
 * through peer1 or as the calls FakeLineDevice recorded. The port acts on its own thread, so its
 * effects are awaited with WaitFor.
 */
#include "FakeLineDevice.h"
#include "OpenNow.h"
#include "WindowFixture.h"

#include "BreakLengthDialog.h"
#include "LineControlMenu.h"
#include "NumberEntry.h"
#include "OtherRateDialog.h"
#include "RadioGroup.h"
#include "SendMemo.h"
#include "StatusLight.h"
#include "TPanel.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <memory>
#include <optional>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

using LineControlTest = WindowFixture;

// The menu that is up among `parent`'s children, or nullptr.
QMenu *ShownMenu(QWidget *parent) {
    // The search goes through all descendants and also meets menus that are closed but still
    // exist, hence the visibility test. The first visible one wins, so a menu has to be closed
    // before the next one is looked for.
    for (QMenu *menu : parent->findChildren<QMenu *>()) {
        if (menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

// The match is exact and includes the & of the mnemonic, so "DTR" does not find "&DTR". Returns
// nullptr when no item has the text.
QAction *ActionNamed(QMenu *menu, const QString &text) {
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// On Linux a pty's two ends share one set of terminal settings, so the rate set on the port's end
// can be read from the master. termios2 holds it as a plain number, which also covers rates that
// have no B constant.
speed_t PeerSpeed(PtyPair &pty) {
    // Zeroed first, so a failed ioctl reads as speed 0, which no test expects.
    termios2 t{};
    ::ioctl(pty.masterFd(), TCGETS2, &t);
    return t.c_ospeed;
}

} // namespace

// What the two number boxes make of a text: the number, or the words that refuse it. Digits
// only, with blanks around them, in the range.
TEST(NumberEntryCheck, TakesDigitsInTheRangeAndRefusesEverythingElseInWords) {
    // An empty value means the text is refused. The words are compared in both cases: an accepted
    // text gets the bare range, a refused one the reason in front of it.
    struct Case {
        const char *name;
        const char *text;
        std::optional<std::int64_t> value;
        const char *words;
    };
    // Both limits are accepted and their neighbours 49 and 4000001 are not. The 30-digit text
    // overflows 64 bits, yet must be called too large rather than not a number. The last row
    // spells 9600 in Arabic-Indic digits, which QChar::isDigit would accept, so it holds the check
    // to ASCII digits.
    const Case cases[] = {
        {"the lowest", "50", 50, "50 to 4000000 bits per second"},
        {"the highest", "4000000", 4000000, "50 to 4000000 bits per second"},
        {"blanks around", " 9600 ", 9600, "50 to 4000000 bits per second"},
        {"leading zeros", "0009600", 9600, "50 to 4000000 bits per second"},
        {"empty", "", std::nullopt, "Type a number: 50 to 4000000 bits per second"},
        {"only blanks", "  ", std::nullopt, "Type a number: 50 to 4000000 bits per second"},
        {"zero", "0", std::nullopt, "Too small: 50 to 4000000 bits per second"},
        {"one below", "49", std::nullopt, "Too small: 50 to 4000000 bits per second"},
        {"one above", "4000001", std::nullopt, "Too large: 50 to 4000000 bits per second"},
        {"more digits than a number holds", "123456789012345678901234567890", std::nullopt,
         "Too large: 50 to 4000000 bits per second"},
        {"an exponent", "1e6", std::nullopt, "Digits only: 50 to 4000000 bits per second"},
        {"a sign", "+9600", std::nullopt, "Digits only: 50 to 4000000 bits per second"},
        {"a minus", "-9600", std::nullopt, "Digits only: 50 to 4000000 bits per second"},
        {"a blank inside", "96 00", std::nullopt, "Digits only: 50 to 4000000 bits per second"},
        {"a decimal point", "9600.5", std::nullopt, "Digits only: 50 to 4000000 bits per second"},
        {"digits of another script", "\u0669\u0666\u0660\u0660", std::nullopt,
         "Digits only: 50 to 4000000 bits per second"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TNumberEntry::TVerdict verdict = TNumberEntry::Check(
            QString::fromUtf8(c.text), 50, 4000000, QStringLiteral("bits per second"));
        EXPECT_EQ(verdict.Value, c.value);
        EXPECT_EQ(verdict.Words.toStdString(), c.words);
    }
}

// Each number box puts exactly the digits typed on the line, or refuses them: the line under
// the box says what it takes, O.K. is enabled only for a number it takes as typed, Enter on a
// refused text leaves the dialog up, and the box still holds what was typed. The rate box's
// list of rates never completes a typed rate into a listed one.
TEST(NumberBoxes, TakeExactlyTheDigitsTypedOrSayWhyNot) {
    enum TBox { Rate, Break };
    struct Case {
        const char *name;
        TBox box;
        const char *typed;
        // Zero is free to mean a refusal because both ranges start above it, and Rate() and
        // Length() are expected to return 0 for a refused text.
        int taken; // 0: refused
        const char *words;
    };
    const char *const rates = "50 to 4000000 bits per second";
    const char *const lengths = "10 to 10000 ms";
    // The first three rates are beginnings of longer listed ones. With inline completion, typing
    // 115200 could leave 1152000 in the box, and Enter would then take a rate ten times too high.
    const Case cases[] = {
        {"a rate that begins a listed one", Rate, "250000", 250000, rates},
        {"115200 is not 1152000", Rate, "115200", 115200, rates},
        {"50 is not 500000", Rate, "50", 50, rates},
        {"a listed rate", Rate, "921600", 921600, rates},
        {"the highest rate", Rate, "4000000", 4000000, rates},
        {"a rate of 0", Rate, "0", 0, "Too small: 50 to 4000000 bits per second"},
        {"a rate of 49", Rate, "49", 0, "Too small: 50 to 4000000 bits per second"},
        {"a rate of 4000001", Rate, "4000001", 0, "Too large: 50 to 4000000 bits per second"},
        {"no rate", Rate, "", 0, "Type a number: 50 to 4000000 bits per second"},
        {"a rate with a letter", Rate, "1e6", 0, "Digits only: 50 to 4000000 bits per second"},
        {"a break of 40 ms", Break, "40", 40, lengths},
        {"the longest break", Break, "10000", 10000, lengths},
        {"a break of 10001 ms", Break, "10001", 0, "Too large: 10 to 10000 ms"},
        {"a break of 9 ms", Break, "9", 0, "Too small: 10 to 10000 ms"},
        {"a break with a letter", Break, "1o0", 0, "Digits only: 10 to 10000 ms"},
        {"no break length", Break, "", 0, "Type a number: 10 to 10000 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Owns the dialog for one row. The pointers below and the one captured by value point into
        // it, so they are good only until the end of this pass.
        std::unique_ptr<QDialog> dialog;
        QLineEdit *box = nullptr;
        QLabel *range = nullptr;
        QPushButton *ok = nullptr;
        std::function<int()> value;
        int chosen = 0;
        if (c.box == Rate) {
            auto *rate = new TOtherRateDialog(0);
            dialog.reset(rate);
            box = rate->cboRate->lineEdit();
            range = rate->labRange;
            ok = rate->buttons->button(QDialogButtonBox::Ok);
            value = [rate] { return rate->Rate(); };
        } else {
            auto *length =
                new TBreakLengthDialog(TComPort::MinBreakLength, TComPort::MaxBreakLength, 1000);
            dialog.reset(length);
            box = length->edtLength;
            range = length->labRange;
            ok = length->buttons->button(QDialogButtonBox::Ok);
            value = [length] { return length->Length(); };
            // Only the break dialog reports its number by a signal here, so chosen stays 0 in the
            // rate rows and is compared with the taken number in the break rows alone.
            QObject::connect(length, &TBreakLengthDialog::LengthChosen,
                             [&chosen](int milliseconds) { chosen = milliseconds; });
        }
        dialog->show();
        // A child widget counts as visible only once its window is shown, so the check of the
        // range line below needs this.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // Clears whatever number the box starts with. Typing over the selection would not be
        // enough for the empty rows: no key would be sent and the starting text would stay.
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, QString::fromUtf8(c.typed));
        EXPECT_EQ(box->text().toStdString(), c.typed) << "the box altered what was typed";
        EXPECT_EQ(range->text().toStdString(), c.words);
        EXPECT_TRUE(range->isVisible());
        EXPECT_EQ(ok->isEnabled(), c.taken != 0);
        // Read before Enter and again after it, because Return in an editable combo box can itself
        // pick a list item and change the text.
        EXPECT_EQ(value(), c.taken);
        QTest::keyClick(box, Qt::Key_Return);
        if (c.taken != 0) {
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(value(), c.taken) << "Enter took another number";
            if (c.box == Break) {
                EXPECT_EQ(chosen, c.taken);
            }
        } else {
            // Return on a refused text must neither close the dialog nor emit a number.
            EXPECT_TRUE(dialog->isVisible()) << "Enter took a refused text";
            EXPECT_EQ(chosen, 0);
        }
    }
}

// From the keyboard only: Shift+F10 on a Baud item brings the group's menu, "Other rate…" opens
// the small dialog with the focus in its box, a typed rate and Enter take it, and O.K. applies
// it like an item. No item is selected while it is in force, and the status line shows it.
TEST_F(LineControlTest, AnOtherRateChosenWithTheKeyboardIsAppliedOnConfirm) {
    // Counts the showings of the port dialog: the first makes the change, the second only looks at
    // what was kept.
    int runs = 0;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        ++runs;
        if (runs == 1) {
            QTest::mouseClick(d.radComPort->Button(0), Qt::LeftButton);
            OpeningSettled();
            EXPECT_EQ(d.radBaud->Count(), 11);
            d.radBaud->FocusItem();
            // The key goes to the button of the selected item, so this needs a selection; after an
            // unlisted rate is taken, ItemIndex() is -1 and there would be no such button.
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
            // Triggering an action from code does not close its menu as a click would, so the menu
            // is closed by hand.
            other->trigger();
            menu->close();
            TOtherRateDialog *rate = d.OtherRateDialog();
            EXPECT_TRUE(rate != nullptr);
            if (!rate) {
                return TfrmSetupComPort::mrCancel;
            }
            // The new dialog gets the focus only when the window system has activated it, which
            // happens through later events.
            EXPECT_TRUE(WaitFor([&] { return rate->cboRate->lineEdit()->hasFocus(); }))
                << "the focus is not in the box";
            // The dialog offers 13 rates against the group's 11. 921600 is among the former but
            // not the latter, which is why taking it leaves the group with no item selected.
            EXPECT_EQ(rate->cboRate->count(), 13);
            EXPECT_EQ(rate->cboRate->itemText(4), QStringLiteral("921600"));
            // A number out of range keeps the dialog up; a valid one and Enter close it.
            QTest::keyClicks(rate->cboRate->lineEdit(), QStringLiteral("30"));
            QTest::keyClick(rate->cboRate->lineEdit(), Qt::Key_Return);
            EXPECT_TRUE(rate->isVisible());
            // The refused 30 is still in the box. Without selecting it the next digits would
            // follow it and make 30921600, which is out of range as well.
            rate->cboRate->lineEdit()->selectAll();
            QTest::keyClicks(rate->cboRate->lineEdit(), QStringLiteral("921600"));
            QTest::keyClick(rate->cboRate->lineEdit(), Qt::Key_Return);
            // OtherRateDialog() turns null once the dialog is done; from here on rate must not be
            // used.
            EXPECT_TRUE(WaitFor([&] { return !d.OtherRateDialog(); }));
            EXPECT_EQ(d.OtherRate(), 921600);
            EXPECT_EQ(d.radBaud->ItemIndex(), -1);
            // Goes through the fixture's window because w is still being initialised by the very
            // call that takes this lambda.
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
    // The handler can return before the port's thread has set the line, so the pty is polled until
    // it shows the new rate.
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
        QWidget *button = d.radBaud->Button(d.radBaud->ItemIndex());
        // Same event type as a right click but with the Keyboard reason. It is sent, not posted,
        // so it has been handled when sendEvent returns and the menu can be looked up at once.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(2, 2),
                              button->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(button, &key);
        QMenu *menu = ShownMenu(&d);
        EXPECT_TRUE(menu != nullptr) << "the menu key brought no menu";
        if (!menu) {
            return TfrmSetupComPort::mrCancel;
        }
        // Belongs to the menu now up. The second and third showings read or trigger it before they
        // close that menu.
        QAction *flow = ActionNamed(menu, QStringLiteral("&Hardware flow control (RTS/CTS)"));
        if (runs == 1) {
            ActionNamed(menu, QStringLiteral("&Other rate\u2026"))->trigger();
            menu->close();
            TOtherRateDialog *rate = d.OtherRateDialog();
            QTest::keyClick(rate->cboRate->lineEdit(), Qt::Key_Escape);
            EXPECT_TRUE(WaitFor([&] { return !d.OtherRateDialog(); }));
            // Zero means no other rate is in force; Escape leaves both this and the selected item
            // as they were.
            EXPECT_EQ(d.OtherRate(), 0);
            EXPECT_EQ(d.radBaud->Item(d.radBaud->ItemIndex()), QStringLiteral("115200"));
            // Opens the same dialog directly, without the menu. 9600 has an item in the group, so
            // it ends as an ordinary selection and not as an other rate.
            d.ChooseOtherRate();
            rate = d.OtherRateDialog();
            rate->cboRate->lineEdit()->selectAll();
            QTest::keyClicks(rate->cboRate->lineEdit(), QStringLiteral("9600"));
            QTest::keyClick(rate->cboRate->lineEdit(), Qt::Key_Return);
            EXPECT_TRUE(WaitFor([&] { return !d.OtherRateDialog(); }));
            EXPECT_EQ(d.radBaud->Item(d.radBaud->ItemIndex()), QStringLiteral("9600"));
            // Flow control chosen, then cancelled: nothing reaches the port.
            d.BaudMenu(QPoint(0, 0));
            // The earlier menu is closed, so the lookup finds the one just brought up.
            ActionNamed(ShownMenu(&d), QStringLiteral("&Hardware flow control (RTS/CTS)"))
                ->trigger();
            // The choice is held in the dialog at this point; the port still has its old setting,
            // as the check after the first showing confirms.
            EXPECT_TRUE(d.HardwareFlow());
            return TfrmSetupComPort::mrCancel;
        }
        if (runs == 2) {
            // Unchecked again: the choice made in the cancelled showing was dropped with it.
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
    // The 9600 picked in the first showing was cancelled along with flow control, so the port
    // keeps 115200.
    EXPECT_EQ(w.apdComPort->Baud(), 115200);
    EXPECT_FALSE(w.apdComPort->HardwareFlow());
    w.btnSetupComPortClick();
    EXPECT_TRUE(w.apdComPort->HardwareFlow());
    w.btnSetupComPortClick();
    EXPECT_EQ(runs, 3);
}

namespace {

using Call = FakeLineDevice::Call;

// Picks the calls of one kind in the order they were recorded. It looks afresh each time, so it
// can be polled in WaitFor while the port's thread adds more.
std::vector<Call> CallsOf(FakeLineDevice &fake, Call::Kind kind) {
    std::vector<Call> calls;
    for (const Call &call : fake.Calls()) {
        if (call.What == kind) {
            calls.push_back(call);
        }
    }
    return calls;
}

// Separators are left out, so the list holds item texts alone; a submenu appears as its title, not
// with its contents.
QStringList ItemTexts(QMenu *menu) {
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    return texts;
}

} // namespace

// The right button on a light or its label brings the line menu; its items drive the port's
// lines through the port's thread, and the tool tips follow.
TEST_F(LineControlTest, TheLightsMenuDrivesDtrRtsPulsesAndBreaks) {
    TfrmMain &w = MakeWindow();
    auto fake = std::make_shared<FakeLineDevice>();
    // The port and the test share the fake, so its record can be read here while the port is using
    // it.
    w.apdComPort->SetLineDevice(fake);
    const auto rightClick = [&](QWidget *on) {
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(2, 2),
                                on->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(on, &press);
        return ShownMenu(&w);
    };
    QLabel *ctsLabel = nullptr;
    // The label is found by its text. If several matched, the last would be taken.
    for (QLabel *label : w.Panel4->findChildren<QLabel *>()) {
        ctsLabel = label->text() == QStringLiteral("CTS") ? label : ctsLabel;
    }
    ASSERT_TRUE(ctsLabel != nullptr);

    // Closed: every item is there and disabled.
    QMenu *menu = rightClick(w.litCTS);
    ASSERT_TRUE(menu != nullptr);
    EXPECT_EQ(
        ItemTexts(menu),
        (QStringList{QStringLiteral("&DTR"), QStringLiteral("&RTS"), QStringLiteral("&Pulse DTR"),
                     QStringLiteral("P&ulse RTS"), QStringLiteral("Send &break")}));
    // A separator is an action too and is enabled by default, so it is exempt.
    for (QAction *action : menu->actions()) {
        EXPECT_FALSE(action->isEnabled() && !action->isSeparator()) << action->text().toStdString();
    }
    menu->close();
    EXPECT_TRUE(w.litCTS->toolTip().contains(QStringLiteral("closed")));

    ASSERT_TRUE(OpenPortNow(w, 1));
    EXPECT_TRUE(w.litRing->toolTip().startsWith(QStringLiteral("DTR up, RTS up")))
        << w.litRing->toolTip().toStdString();
    menu = rightClick(ctsLabel);
    ASSERT_TRUE(menu != nullptr);
    // Positions 0 and 1 are DTR and RTS, the order checked on the closed port above. The lines
    // start up, so triggering the checked DTR item lowers it.
    EXPECT_TRUE(menu->actions()[0]->isChecked() && menu->actions()[1]->isChecked());
    menu->actions()[0]->trigger(); // DTR down
    menu->close();
    ASSERT_TRUE(WaitFor([&] { return CallsOf(*fake, Call::Dtr).size() == 1; }));
    EXPECT_FALSE(CallsOf(*fake, Call::Dtr)[0].On);
    EXPECT_TRUE(w.litDSR->toolTip().startsWith(QStringLiteral("DTR down, RTS up")))
        << w.litDSR->toolTip().toStdString();

    menu = rightClick(w.litTxD);
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    ActionNamed(menu, QStringLiteral("P&ulse RTS"))->trigger();
    menu->close();
    // A pulse is two calls, away and back. Taking records 0 and 1 as its edges holds only while
    // nothing earlier in the test has recorded an Rts call.
    ASSERT_TRUE(WaitFor([&] { return CallsOf(*fake, Call::Rts).size() == 2; }));
    const std::vector<Call> pulse = CallsOf(*fake, Call::Rts);
    const auto width =
        std::chrono::duration_cast<std::chrono::milliseconds>(pulse[1].Time - pulse[0].Time);
    // The cast drops fractions, so a pulse a hair short of its length measures one millisecond
    // less; the 20 ms above leave room for thread scheduling.
    EXPECT_GE(width.count(), TComPort::PulseLength - 1);
    EXPECT_LE(width.count(), TComPort::PulseLength + 20);

    // A break from the submenu, and one of another length from the small dialog.
    menu = rightClick(w.litBreak);
    QMenu *breaks = ActionNamed(menu, QStringLiteral("Send &break"))->menu();
    ASSERT_TRUE(breaks != nullptr);
    EXPECT_EQ(ItemTexts(breaks),
              (QStringList{QStringLiteral("100 ms"), QStringLiteral("250 ms"),
                           QStringLiteral("500 ms"), QStringLiteral("1000 ms"),
                           QStringLiteral("3000 ms"), QStringLiteral("&Other length\u2026")}));
    ActionNamed(breaks, QStringLiteral("250 ms"))->trigger();
    ActionNamed(breaks, QStringLiteral("&Other length\u2026"))->trigger();
    menu->close();
    TBreakLengthDialog *length = w.LineControl()->BreakLengthDialog();
    ASSERT_TRUE(length != nullptr);
    length->edtLength->selectAll();
    QTest::keyClicks(length->edtLength, QStringLiteral("40"));
    length->buttons->button(QDialogButtonBox::Ok)->click();
    // Two breaks make four records: on, off, on, off. lengthOf(0) is therefore the 250 ms break
    // and lengthOf(2) the 40 ms one, while lengthOf(1) would be the gap between them.
    ASSERT_TRUE(WaitFor([&] { return CallsOf(*fake, Call::Break).size() == 4; }));
    const std::vector<Call> calls = CallsOf(*fake, Call::Break);
    const auto lengthOf = [&](std::size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(calls[i + 1].Time -
                                                                     calls[i].Time)
            .count();
    };
    EXPECT_GE(lengthOf(0), 249);
    EXPECT_LE(lengthOf(0), 270);
    EXPECT_GE(lengthOf(2), 39);
    EXPECT_LE(lengthOf(2), 60);

    // Under hardware flow control RTS belongs to the driver.
    TLineSettings line = w.apdComPort->LineSettings();
    // Changes a copy of the current settings, so the rate and the rest of the line stay as they
    // are.
    line.HardwareFlow = true;
    w.apdComPort->SetLineSettings(line);
    // The tool tip shows when the new setting has arrived; a menu opened earlier could still offer
    // RTS.
    ASSERT_TRUE(WaitFor([&] { return w.litCTS->toolTip().contains(QStringLiteral("hardware")); }));
    menu = rightClick(w.litCTS);
    EXPECT_TRUE(ActionNamed(menu, QStringLiteral("&DTR"))->isEnabled());
    EXPECT_FALSE(ActionNamed(menu, QStringLiteral("&RTS"))->isEnabled());
    EXPECT_FALSE(ActionNamed(menu, QStringLiteral("P&ulse RTS"))->isEnabled());
    menu->close();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// With hardware flow control and CTS low, a send that needs room waits: the bytes before it
// stay in the port's queue. When CTS rises, everything goes, in order.
TEST_F(LineControlTest, WithHardwareFlowControlSendWaitsWhileCtsIsLow) {
    TfrmMain &w = MakeWindow();
    auto fake = std::make_shared<FakeLineDevice>();
    // The first value is CTS: it is the only one that differs in the later Set, which raises it.
    fake->Set({false, true, true, false});
    w.apdComPort->SetLineDevice(fake);
    TLineSettings line = w.apdComPort->LineSettings();
    line.HardwareFlow = true;
    w.apdComPort->SetLineSettings(line);
    ASSERT_TRUE(OpenPortNow(w, 1));
    w.UpdateSendState();
    const QByteArray text(3000, 'q');
    w.mem->setPlainText(QString::fromLatin1(text));
    w.ParseAndSend();
    w.ParseAndSend();
    // The first 3000 bytes are held in the port; the second send needs room it does not have.
    EXPECT_EQ(w.PendingSends(), 1u);
    // The port's reads of the modem lines serve as a clock: five more of them show that its thread
    // kept running with CTS low, so the empty line below is not just a thread that had no turn.
    const int reads = fake->ModemReads();
    ASSERT_TRUE(WaitFor([&] { return fake->ModemReads() >= reads + 5; }));
    // Starts at -1 so that 0 can only come from the call. FIONREAD counts the bytes that have
    // arrived without taking them, so the final read still gets everything.
    int waiting = -1;
    ASSERT_EQ(::ioctl(peer1.masterFd(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(w.PendingSends(), 1u);

    fake->Set({true, true, true, false});
    EXPECT_TRUE(WaitFor([&] { return w.PendingSends() == 0; }));
    // No pending send means only that the port has taken the text, so the read waits up to ten
    // seconds for all 6000 bytes. Comparing inside EXPECT_TRUE keeps a failure from printing them.
    EXPECT_TRUE(peer1.peerRead(6000, std::chrono::seconds(10)) == text + text);
}
