/*
 * Drives the main window, TfrmMain, and checks its layout, status line, send area, terminal,
 * shortcuts and port settings. The tests built on WindowFixture get the window from MakeWindow,
 * open a numbered port with OpenPortNow and play the device at the far end of the line through
 * peer1. Activation, received bytes and the loss of a line show up some time after the call that
 * causes them, so the tests wait for a condition before they check what follows from it.
 * FirstWindowPosition is plain arithmetic and is tested without a window.
 */
#include "OpenNow.h"
#include "WindowFixture.h"

#include "HexCrtBoard.h"
#include "ResizeGrip.h"
#include "SendMemo.h"
#include "StatusLightController.h"
#include "Terminal.h"
#include "zqGradiBtn.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>

using WindowTest = WindowFixture;

// The figures depend on one another. The send panel starts at 454 and is 148 high, so the status
// bar begins at 602, and its 17 pixels end at the window height of 619. The grip's 359 plus its
// width of 16 gives the window width of 375. A change to one of them has to be carried through to
// the others.
TEST_F(WindowTest, DesignedLayoutGivesTheBoardAndTerminalTheirSizes) {
    TfrmMain &w = MakeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.size(), QSize(375, 619));
    EXPECT_EQ(w.HexBoard->size(), QSize(346, 193));
    EXPECT_EQ(w.apdTerminal->size(), QSize(365, 180));
    EXPECT_EQ(w.apdTerminal->Columns(), 38);
    EXPECT_EQ(w.apdTerminal->Rows(), 11);
    EXPECT_EQ(w.pnlSend->geometry(), QRect(0, 454, 375, 148));
    EXPECT_EQ(w.pnlStatusBar->geometry(), QRect(0, 602, 375, 17));
    EXPECT_EQ(w.imgResize->geometry(), QRect(359, 1, 16, 16));
    EXPECT_EQ(w.btnSetupComPort->geometry(), QRect(2, 3, 54, 20));
    EXPECT_EQ(w.btnSend->geometry(), QRect(210, -1, 55, 21));
    EXPECT_EQ(w.Panel4->width(), 301);
}

// The cases share one window and run in order, so each resize starts from the size the case before
// it left. Reordering them changes what is tested.
TEST_F(WindowTest, ResizingChangesColumnsNotRowsAndEmptiesTheTerminal) {
    TfrmMain &w = MakeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    struct Case {
        const char *name;
        QSize size;
        int columns;
    } cases[] = {
        {"nine pixels wider adds a column", {384, 619}, 39},
        {"taller keeps the rows", {384, 800}, 39},
        {"same columns, still emptied", {385, 800}, 39},
        {"back to the designed size", {375, 619}, 38},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Text goes in before each resize, so an empty screen afterwards shows that the resize
        // cleared it. The third case is only one pixel wider than the second and stays at 39
        // columns, yet it must clear the screen too.
        w.apdTerminal->Feed("hello", 5);
        w.resize(c.size);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.apdTerminal->Columns(), c.columns);
        EXPECT_EQ(w.apdTerminal->Rows(), 11);
        // The board takes up the whole change in height: at 800 it is 800 - 619 + 193 = 374 pixels
        // high, while the terminal keeps its 11 rows.
        EXPECT_EQ(w.HexBoard->height(), c.size.height() - 619 + 193);
        EXPECT_TRUE(TerminalText(w.apdTerminal->Screen()).trimmed().isEmpty());
    }
}

// The refusals come first and the success last on the same window, so a failed attempt must also
// leave the port object able to open later.
TEST_F(WindowTest, OpenPortOpensOnlyAPortThatCanBeHad) {
    TfrmMain &w = MakeWindow();
    EXPECT_FALSE(OpenPortNow(w, 0));
    EXPECT_FALSE(w.apdComPort->Open());

    // This object keeps port 2 open until the end of the test, which is what makes the window's
    // attempt on the same number fail.
    TComPort other;
    other.SetComNumber(2);
    OpenNow(other);
    EXPECT_FALSE(OpenPortNow(w, 2)) << "port 2 is held by another port object";
    EXPECT_FALSE(w.apdComPort->Open());
    EXPECT_FALSE(OpenPortNow(w, 7)) << "no device behind port 7";

    EXPECT_TRUE(OpenPortNow(w, 1));
    EXPECT_TRUE(w.apdComPort->Open());
    EXPECT_TRUE(errors.isEmpty()) << "OpenPort reports nothing itself";
}

TEST_F(WindowTest, StatusLineNamesThePortAndItsSettings) {
    TfrmMain &w = MakeWindow();
    // With the port closed the line is a fixed sentence and names neither port nor settings.
    w.UpdateComState();
    EXPECT_EQ(w.labComState->text(), QStringLiteral("Serial port is not opened."));
    ASSERT_TRUE(OpenPortNow(w, 1));
    struct Case {
        const char *name;
        int baud, dataBits, parity, stopBits;
        const char *text;
    } cases[] = {
        {"the start-up settings", 115200, 8, 0, 1,
         "com1, 115200, 8 data bits, none parity, 1 stop bit"},
        {"seven bits even two stops", 9600, 7, 2, 2,
         "com1, 9600, 7 data bits, even parity, 2 stop bit"},
        {"one and a half stop bits", 1200, 5, 1, 5,
         "com1, 1200, 5 data bits, odd parity, 1.5 stop bit"},
        {"mark parity", 300, 6, 3, 1, "com1, 300, 6 data bits, mark parity, 1 stop bit"},
        {"space parity", 57600, 8, 4, 1, "com1, 57600, 8 data bits, space parity, 1 stop bit"},
    };
    // The settings change while the port stays open, and the label is compared only after
    // UpdateComState has built its text again. The numbers are cast straight to the enum types: a
    // stop bit value of 5 is shown as 1.5, and parities 0 to 4 read none, odd, even, mark and
    // space.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.apdComPort->SetBaud(c.baud);
        w.apdComPort->SetDataBits(static_cast<std::uint16_t>(c.dataBits));
        w.apdComPort->SetParity(static_cast<TParity>(c.parity));
        w.apdComPort->SetStopBits(static_cast<TStopBits>(c.stopBits));
        w.UpdateComState();
        EXPECT_EQ(w.labComState->text(), QString::fromLatin1(c.text));
    }
}

TEST_F(WindowTest, SendAreaFollowsThePortState) {
    TfrmMain &w = MakeWindow();
    // Checks together all the things that must switch with the port, so that none is left behind
    // in the other state. The trace tells which of the three calls failed.
    auto check = [&](bool open) {
        SCOPED_TRACE(open ? "open" : "closed");
        EXPECT_EQ(w.apdLights->Watching(), open);
        EXPECT_EQ(w.mem->isReadOnly(), !open);
        EXPECT_EQ(w.mem->palette().color(QPalette::Text),
                  open ? QColor(0xA1, 0xA1, 0xA1) : QColor(Qt::black));
        EXPECT_EQ(w.btnSend->isEnabled(), open);
        EXPECT_EQ(w.btnSend->Colors(), open ? w.clrsBtns : w.clrsBlackDisable);
    };
    // Only this first check is preceded by an explicit refresh. After opening and after ClosePort
    // the test calls none, so those steps have to bring the send area up to date themselves.
    w.UpdateSendState();
    check(false);
    ASSERT_TRUE(OpenPortNow(w, 1));
    check(true);
    w.ClosePort();
    check(false);
}

TEST_F(WindowTest, FirstActivationOpensTheDialogOnce) {
    int shown = 0;
    // The handler stands in for the user at the port dialog. It counts the showings and cancels,
    // which leaves the port closed, as the status text below expects.
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &dialog) {
        ++shown;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Serial port"));
        return TfrmSetupComPort::mrCancel;
    });
    EXPECT_TRUE(w.labComState->text().isEmpty()) << "the status line waits for the dialog";
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(WaitFor([&] { return shown == 1; }));
    EXPECT_EQ(w.labComState->text(), QStringLiteral("Serial port is not opened."));

    // A second window takes the activation away, so that w is activated a second time and not
    // merely kept active.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // A wrong second dialog might come a little after the activation, so the event loop runs for
    // 50 ms before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(shown, 1);
}

TEST_F(WindowTest, TerminalTalksToThePeer) {
    int dialogs = 0;
    TfrmMain &w =
        MakeWindow([&](TfrmSetupComPort &) { return ++dialogs, TfrmSetupComPort::mrCancel; });
    w.show();
    w.activateWindow();
    // The first activation shows the port dialog; let that pass before the port opens.
    ASSERT_TRUE(WaitFor([&] { return dialogs == 1; }));
    ASSERT_TRUE(OpenPortNow(w, 1));
    // The wait is for the last word. The bytes arrive in order, so once "world" is on the screen
    // "hello" must be there as well.
    peer1.peerWrite("hello\r\nworld");
    ASSERT_TRUE(WaitFor([&] { return TerminalText(w.apdTerminal->Screen()).contains("world"); }))
        << TerminalText(w.apdTerminal->Screen()).toStdString() << " board "
        << w.HexBoard->ByteCount();
    EXPECT_TRUE(TerminalText(w.apdTerminal->Screen()).contains("hello"));

    w.apdTerminal->setFocus();
    QTest::keyClicks(w.apdTerminal, "ab");
    QTest::keyClick(w.apdTerminal, Qt::Key_Backspace);
    QTest::keyClick(w.apdTerminal, Qt::Key_Return);
    // Backspace goes out as 0x7F and Return as a lone carriage return, which with "ab" makes the
    // four bytes asked for.
    EXPECT_EQ(peer1.peerRead(4, std::chrono::seconds(2)), QByteArray("ab\x7f\r"));

    w.ClosePort();
    QTest::keyClicks(w.apdTerminal, "zz");
    // Nothing can be waited for when nothing should come, so the peer listens for 100 ms and must
    // have read no byte.
    EXPECT_TRUE(peer1.peerReadAvailable(std::chrono::milliseconds(100)).isEmpty());
}

TEST_F(WindowTest, LostLineClosesThePortAndSaysSoOnceOnTheStatusLine) {
    TfrmMain &w = MakeWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    w.UpdateComState();
    peer1.closePeer();
    ASSERT_TRUE(WaitFor([&] { return !w.apdComPort->Open(); }));
    // Leaves time for a late error box or a second message, which would show in the checks below.
    QTest::qWait(100);
    EXPECT_TRUE(errors.isEmpty()) << "no error box";
    EXPECT_EQ(w.labComState->text(), QStringLiteral("com1 went away; waiting for it to come back"));
    // Only the beginning of the tool tip is compared; what follows the line break is left open.
    EXPECT_TRUE(w.labComState->toolTip().startsWith(
        QStringLiteral("com1: %1 was unplugged; waiting for it to come back\n")
            .arg(QString::fromStdString(peer1.devicePath()))))
        << w.labComState->toolTip().toStdString();
    EXPECT_FALSE(w.btnSend->isEnabled());
}

TEST_F(WindowTest, CtrlQClosesTheWindowAsItsCloseButtonDoesAndTheSlotIsSaved) {
    TfrmMain &w = MakeWindow();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.mem->setPlainText(QStringLiteral("typed before Ctrl+Q"));
    // Counting the events shows that Ctrl+Q goes through the normal close path exactly once,
    // rather than just hiding the window. The filter returns false, so the window still receives
    // the event.
    int closeEvents = 0;
    struct CloseCounter : QObject {
        int *count;
        explicit CloseCounter(int *n) : count(n) {}
        bool eventFilter(QObject *, QEvent *e) override {
            *count += e->type() == QEvent::Close;
            return false;
        }
    } counter(&closeEvents);
    w.installEventFilter(&counter);
    w.mem->setFocus();
    QTest::keyClick(w.mem, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(closeEvents, 1);
    EXPECT_FALSE(w.isVisible());
    // The filter comes off while the window still exists. After the reset below, w refers to a
    // destroyed window and must not be used.
    w.removeEventFilter(&counter);
    // The program ends when its window has closed, and the window saves the slot as it goes.
    window.reset();
    QFile slot(SlotPath(1));
    ASSERT_TRUE(slot.open(QIODevice::ReadOnly));
    EXPECT_EQ(slot.readAll(), QByteArray("typed before Ctrl+Q"));
}

// In the terminal pane every typed character goes to the port: Ctrl+Q there is XON.
TEST_F(WindowTest, CtrlQInTheTerminalPaneIsXonForThePort) {
    TfrmMain &w = MakeWindow();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QByteArray typed;
    // Listening to the signal lets the test see the typed bytes without an open port.
    QObject::connect(w.apdTerminal, &TTerminal::KeysTyped,
                     [&typed](const QByteArray &bytes) { typed += bytes; });
    w.apdTerminal->setFocus();
    // The text the system gives the key, as a keyboard does (the test tool would give 'q').
    QTest::sendKeyEvent(QTest::Click, w.apdTerminal, Qt::Key_Q, QString(QChar(0x11)),
                        Qt::ControlModifier);
    // A control character is the letter's code with only its low five bits kept: 'q' is 0x71, and
    // 0x71 & 0x1F is 0x11.
    EXPECT_EQ(typed, QByteArray("\x11"));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(WindowTest, PortAndManualButtonsSayWhatTheyDo) {
    TfrmMain &w = MakeWindow();
    EXPECT_EQ(w.btnSetupComPort->toolTip(),
              QStringLiteral("Choose the port and its settings (F2)"));
    EXPECT_EQ(w.btnVosk->toolTip(), QStringLiteral("Open the manual (F1)"));
}

// The position is the area's corner plus half the space left over, but never above or left of that
// corner. For 1920 by 1080 that is (1920 - 383) / 2 = 768 and (1080 - 649) / 2 = 215, rounded
// down. At a height of 600 the leftover is negative, so the top stays at 0. On the right-hand
// screen, 1920 + (1024 - 383) / 2 gives 2240.
TEST(FirstWindowPosition, CentredWithTheTitleBarOnTheScreen) {
    struct Case {
        const char *name;
        QRect area;
        QPoint expected;
    };
    const Case cases[] = {
        {"a large screen centres the window", QRect(0, 0, 1920, 1080), QPoint(768, 215)},
        {"a panel at the top moves the area", QRect(0, 40, 1920, 1040), QPoint(768, 235)},
        {"a low screen keeps the top on it", QRect(0, 0, 800, 600), QPoint(208, 0)},
        {"a low screen under a panel keeps the top below it", QRect(0, 30, 800, 570),
         QPoint(208, 30)},
        {"a narrow, low screen keeps the corner on it", QRect(0, 0, 320, 480), QPoint(0, 0)},
        {"a second screen to the right", QRect(1920, 0, 1024, 600), QPoint(2240, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstWindowPosition(c.area, QSize(383, 649)), c.expected);
    }
}

// The window's own settings of its port: logging on with 100000 bytes into "APRO.LOG" in the
// current directory, no automatic opening, 115200 baud.
TEST_F(WindowTest, ThePortIsSetUpAsTheWindowWantsIt) {
    TfrmMain &w = MakeWindow();
    EXPECT_TRUE(w.apdComPort->Logging());
    EXPECT_EQ(w.apdComPort->LogSize(), 100000u);
    EXPECT_EQ(w.apdComPort->LogName(), QStringLiteral("APRO.LOG"));
    EXPECT_FALSE(w.apdComPort->AutoOpen());
    EXPECT_EQ(w.apdComPort->Baud(), 115200);
    EXPECT_FALSE(w.apdComPort->Open());

    ASSERT_TRUE(OpenPortNow(w, 1));
    peer1.peerWrite("ping");
    // Closing before the four bytes have been read could leave them out of the log, so the board's
    // count is awaited first.
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() >= 4; }));
    w.ClosePort();
    // The port's thread writes it once it has closed the device.
    QFile log(QDir(workDir.path()).filePath(QStringLiteral("APRO.LOG")));
    ASSERT_TRUE(WaitFor([&] { return log.exists(); })) << "closing the port wrote the log";
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log shows bytes in hexadecimal: 70 69 6E 67 is "ping" in ASCII.
    EXPECT_TRUE(log.readAll().contains("70 69 6E 67")) << "the bytes read are in it";
}
