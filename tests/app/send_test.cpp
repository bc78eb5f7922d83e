#include "WindowFixture.h"

#include "HexCrtBoard.h"
#include "SendItems.h"
#include "SendMemo.h"
#include "Terminal.h"
#include "zqGradiBtn.h"
#include "zqGradiSpeedBtn.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTimer>

#include <functional>
#include <sys/stat.h>

namespace {

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Kinds and bytes of the board's cells from `from` on.
QByteArray BoardBytes(const THexCrtBoard &board, int from = 0) {
    QByteArray bytes;
    for (int i = from; i < board.ByteCount(); ++i) {
        bytes.append(static_cast<char>(board.Model().CellByte(i)));
    }
    return bytes;
}

} // namespace

class SendTest : public WindowFixture {
protected:
    TfrmMain &OpenWindow() {
        TfrmMain &w = MakeWindow();
        EXPECT_TRUE(OpenPortNow(w, 1));
        return w;
    }
    void PressEnter(TfrmMain &w) { QTest::keyClick(w.mem, Qt::Key_Return); }
};

TEST_F(SendTest, SlotTextIsSentOnEnter) {
    WriteFile(SlotPath(2), "AT^M");
    TfrmMain &w = OpenWindow();
    QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
    EXPECT_EQ(w.SendItemNo, 2);
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("AT^M"));
    PressEnter(w);
    EXPECT_EQ(peer1.peerRead(3, std::chrono::seconds(2)), QByteArray("AT\r"));
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("AT^M")) << "Enter inserts no line break";
    EXPECT_EQ(BoardBytes(*w.HexBoard), QByteArray("AT\r"));
    EXPECT_EQ(w.HexBoard->Model().CellKind(0), bkSent);

    // Clicking the current slot again neither saves nor loads.
    w.mem->setPlainText(QStringLiteral("edited"));
    QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("edited"));
    EXPECT_EQ(ReadFile(SlotPath(2)), QByteArray("AT^M"));
}

// The board lists every byte sent, the terminal pane's keys too, in order with the rest.
TEST_F(SendTest, KeysTypedInTheTerminalPaneAreSentCellsOnTheBoard) {
    WriteFile(SlotPath(1), "A");
    TfrmMain &w = OpenWindow();
    PressEnter(w);
    ASSERT_EQ(peer1.peerRead(1, std::chrono::seconds(2)), QByteArray("A"));
    peer1.peerWrite("r");
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == 2; }));
    QTest::keyClicks(w.apdTerminal, QStringLiteral("ok"));
    QTest::keyClick(w.apdTerminal, Qt::Key_Return);
    EXPECT_EQ(peer1.peerRead(3, std::chrono::seconds(2)), QByteArray("ok\r"));
    EXPECT_EQ(BoardBytes(*w.HexBoard), QByteArray("Arok\r"));
    const TByteKind kinds[] = {bkSent, bkReceived, bkSent, bkSent, bkSent};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w.HexBoard->Model().CellKind(i), kinds[i]) << "cell " << i;
    }
}

TEST_F(SendTest, SwitchingSlotsSavesTheOldOneFirst) {
    WriteFile(SlotPath(3), "three\r\nlines\nmixed\rbreaks");
    TfrmMain &w = OpenWindow();
    w.mem->setPlainText(QStringLiteral("one\ntwo"));
    QTest::mouseClick(w.btnSendItems[2], Qt::LeftButton);
    EXPECT_EQ(ReadFile(SlotPath(1)), QByteArray("one\r\ntwo"));
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("three\nlines\nmixed\nbreaks"));
    QTest::mouseClick(w.btnSendItems[0], Qt::LeftButton);
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(ReadFile(SlotPath(3)), QByteArray("three\r\nlines\nmixed\rbreaks"))
        << "a slot that was not edited is not written";
}

// A slot file edited by another program while the program runs is the user's work as much as
// the box is: an unedited box never writes over it, an edited one keeps it beside.
TEST_F(SendTest, ASlotFileChangedByAnotherProgramIsNeverLost) {
    WriteFile(SlotPath(1), "first");
    TfrmMain &w = OpenWindow();
    WriteFile(SlotPath(1), "from the editor");
    QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
    EXPECT_EQ(ReadFile(SlotPath(1)), QByteArray("from the editor"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    QTest::mouseClick(w.btnSendItems[0], Qt::LeftButton);
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("from the editor"));
    w.mem->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.mem, QStringLiteral(" and the box"));
    WriteFile(SlotPath(1), "the editor again");
    QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
    EXPECT_EQ(w.SendItemNo, 2);
    EXPECT_EQ(ReadFile(SlotPath(1)), QByteArray("from the editor and the box"));
    EXPECT_EQ(ReadFile(SlotPath(1) + QStringLiteral(".conflict")), QByteArray("the editor again"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(SlotPath(1) + QStringLiteral(".conflict")))
        << errors[0].toStdString();

    // Closing the window writes nothing that was not edited.
    WriteFile(SlotPath(2), "edited while shown");
    window.reset();
    EXPECT_EQ(ReadFile(SlotPath(2)), QByteArray("edited while shown"));
}

TEST_F(SendTest, LinesAreJoinedAndAnEmptyBoxSendsNothing) {
    TfrmMain &w = OpenWindow();
    w.mem->setPlainText(QStringLiteral("AB\nCD"));
    PressEnter(w);
    EXPECT_EQ(peer1.peerRead(4, std::chrono::seconds(2)), QByteArray("ABCD"));

    w.mem->clear();
    const int cells = w.HexBoard->ByteCount();
    PressEnter(w);
    EXPECT_EQ(w.HexBoard->ByteCount(), cells);
    EXPECT_EQ(w.PendingSends(), 0u);
    EXPECT_TRUE(peer1.peerReadAvailable(std::chrono::milliseconds(100)).isEmpty());
}

TEST_F(SendTest, CtrlEnterSendsAndBreaksTheLine) {
    TfrmMain &w = OpenWindow();
    w.mem->setPlainText(QStringLiteral("AB"));
    w.mem->moveCursor(QTextCursor::End);
    QTest::keyClick(w.mem, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(peer1.peerRead(2, std::chrono::seconds(2)), QByteArray("AB"));
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("AB\n"));
}

// The repetition is read from the repeat timer itself, not from the clock: a loaded machine makes
// its ticks late, but each tick still sends once and the timer is still set to a second before
// the first and half a second after each.
TEST_F(SendTest, HoldingSendRepeatsAfterOneSecondThenEveryHalfSecond) {
    TfrmMain &w = OpenWindow();
    w.mem->setPlainText(QStringLiteral("x"));
    QTest::mousePress(w.btnSend, Qt::LeftButton);
    EXPECT_EQ(BoardBytes(*w.HexBoard), QByteArray("x")) << "the press sends at once";
    ASSERT_TRUE(w.tmrRepeator->isActive());
    EXPECT_EQ(w.tmrRepeator->interval(), 1000) << "the first repetition waits a second";

    // The window handles a tick before this does; the third tick's send is the last.
    QList<int> intervals;
    QByteArray sentByTicks;
    const QObject watching;
    QObject::connect(w.tmrRepeator, &QTimer::timeout, &watching, [&] {
        intervals.append(w.tmrRepeator->interval());
        sentByTicks = BoardBytes(*w.HexBoard);
        if (intervals.size() == 3) {
            QTest::mouseRelease(w.btnSend, Qt::LeftButton);
        }
    });
    ASSERT_TRUE(WaitFor([&] { return !w.tmrRepeator->isActive(); }, 30000));
    EXPECT_EQ(intervals, (QList<int>{500, 500, 500})) << "then every half second until released";
    EXPECT_EQ(sentByTicks, QByteArray("xxxx")) << "each tick sends once";
    EXPECT_EQ(BoardBytes(*w.HexBoard), QByteArray("xxxx"));
    EXPECT_EQ(peer1.peerRead(4, std::chrono::seconds(30)), QByteArray("xxxx"));
}

TEST_F(SendTest, ALongTextArrivesWholeWhileTheWindowKeepsRunning) {
    TfrmMain &w = OpenWindow();
    // Longer than the line can take at once while the peer is not reading, so the send waits.
    QByteArray text;
    for (int i = 0; i < 100000; ++i) {
        text.append(static_cast<char>('a' + (i * 7) % 26));
    }
    WriteFile(SlotPath(4), text);
    QTest::mouseClick(w.btnSendItems[3], Qt::LeftButton);
    ASSERT_EQ(w.mem->toPlainText().size(), text.size()) << "a slot file is never cut";

    int ticksWhileWaiting = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileWaiting += w.PendingSends() > 0; });
    ticker.start(1);
    PressEnter(w);
    EXPECT_TRUE(WaitFor([&] { return ticksWhileWaiting > 10; }, 30000))
        << "the window handled events while the send waited";
    EXPECT_GT(w.PendingSends(), 0u) << "the peer has not read yet, so pieces still wait";

    QByteArray received;
    ASSERT_TRUE(WaitFor(
        [&] {
            received += peer1.peerReadAvailable(std::chrono::milliseconds(0));
            return received.size() >= text.size();
        },
        20000));
    EXPECT_EQ(received, text);
    const int shown = w.HexBoard->ByteCount();
    EXPECT_EQ(BoardBytes(*w.HexBoard), text.right(shown));
}

TEST_F(SendTest, AFailedSaveKeepsTheSlotAndTheText) {
    WriteFile(SlotPath(1), "kept");
    ASSERT_EQ(::chmod(QFile::encodeName(SlotPath(1)).constData(), 0444), 0);
    WriteFile(SlotPath(5), "five");
    TfrmMain &w = OpenWindow();
    w.mem->setPlainText(QStringLiteral("new text"));
    QTest::mouseClick(w.btnSendItems[4], Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("SendItem01.txt"))) << errors[0].toStdString();
    EXPECT_EQ(w.SendItemNo, 1);
    EXPECT_TRUE(w.btnSendItems[0]->isChecked()) << "the current slot's button is down again";
    EXPECT_FALSE(w.btnSendItems[4]->isChecked());
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("new text"));
    EXPECT_EQ(ReadFile(SlotPath(1)), QByteArray("kept"));
    ::chmod(QFile::encodeName(SlotPath(1)).constData(), 0644);
}

// A refused save holds the slot once; the next click on another slot goes there, and the text
// is kept in a recovery file that the box names. Closing the window keeps it the same way,
// without a box.
TEST_F(SendTest, ARefusedSlotLetsTheUserGoAndKeepsTheText) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", oldState); });
    auto recovered = [&] {
        QStringList texts;
        for (const QFileInfo &file :
             QDir(state.filePath(QStringLiteral("quendal"))).entryInfoList(QDir::Files)) {
            EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("SendItem01-")));
            texts.append(QString::fromUtf8(ReadFile(file.filePath())));
        }
        return texts;
    };

    WriteFile(SlotPath(1), "kept");
    ASSERT_EQ(::chmod(QFile::encodeName(SlotPath(1)).constData(), 0444), 0);
    WriteFile(SlotPath(3), "three");
    TfrmMain &w = OpenWindow();
    w.mem->setPlainText(QStringLiteral("unsaved"));
    w.mem->clear(); // even an emptied box is the user's edit
    QTest::keyClicks(w.mem, QStringLiteral("typed"));
    QTest::mouseClick(w.btnSendItems[2], Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(w.SendItemNo, 1);
    EXPECT_TRUE(recovered().isEmpty());

    QTest::mouseClick(w.btnSendItems[2], Qt::LeftButton);
    EXPECT_EQ(w.SendItemNo, 3);
    EXPECT_TRUE(w.btnSendItems[2]->isChecked());
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("three"));
    EXPECT_EQ(recovered(), QStringList{QStringLiteral("typed")});
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[1].contains(state.path())) << errors[1].toStdString();
    EXPECT_EQ(ReadFile(SlotPath(1)), QByteArray("kept"));

    // Back on slot 1, refused again: the window goes all the same, and so does the text.
    QTest::mouseClick(w.btnSendItems[0], Qt::LeftButton);
    w.mem->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.mem, QStringLiteral(" more"));
    window.reset();
    EXPECT_EQ(errors.size(), 2) << "no box for a window that is gone";
    QStringList texts = recovered();
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("kept more"), QStringLiteral("typed")}));
    ::chmod(QFile::encodeName(SlotPath(1)).constData(), 0644);
}

// A first slot that cannot be read is told over the window once it is on the screen.
TEST_F(SendTest, AFirstSlotThatCannotBeReadIsToldOverTheShownWindow) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(SlotPath(1)).constData(), 0600), 0);
    QList<QWidget *> parents;
    SetErrorBoxHandler([&](const QString &text, QWidget *parent) {
        errors.append(text);
        parents.append(parent);
    });
    TfrmMain &w = MakeWindow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.isEmpty()) << "no box before the window is shown";
    w.show();
    ASSERT_TRUE(WaitFor([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(parents.value(0), &w);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("SendItem01.txt"))) << errors[0].toStdString();
}

TEST_F(SendTest, TypingAndPastingStopAtTheLimit) {
    TfrmMain &w = OpenWindow();
    ASSERT_EQ(w.mem->MaxLength(), 3996);
    w.mem->setPlainText(QString(3990, QLatin1Char('a')));
    w.mem->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.mem, QStringLiteral("bbbbbbbbbb"));
    EXPECT_EQ(w.mem->toPlainText().size(), 3996);
    QTest::keyClick(w.mem, Qt::Key_Tab);
    EXPECT_EQ(w.mem->toPlainText().size(), 3996) << "a tab counts like any character";

    w.mem->setPlainText(QString(3995, QLatin1Char('a')));
    w.mem->moveCursor(QTextCursor::End);
    QTest::keyClick(w.mem, Qt::Key_Tab);
    QTest::keyClick(w.mem, Qt::Key_Tab);
    EXPECT_EQ(w.mem->toPlainText().size(), 3996);
    EXPECT_TRUE(w.mem->toPlainText().endsWith(QStringLiteral("a\t")));

    w.mem->setPlainText(QString(3990, QLatin1Char('a')));
    w.mem->moveCursor(QTextCursor::End);
    QGuiApplication::clipboard()->setText(QStringLiteral("0123456789"));
    w.mem->paste();
    EXPECT_EQ(w.mem->toPlainText(), QString(3990, QLatin1Char('a')) + QStringLiteral("012345"));
}

TEST_F(SendTest, SlotTextSurvivesTheWindow) {
    {
        TfrmMain &w = OpenWindow();
        QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
        w.mem->setPlainText(QStringLiteral("~41{42 43}"));
        window.reset();
    }
    EXPECT_EQ(ReadFile(SlotPath(2)), QByteArray("~41{42 43}"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(SendTest, RepetitionEndsWhenTheHoldEndsUnseen) {
    struct Case {
        const char *name;
        // Ends the hold without a release reaching Send.
        std::function<void(TfrmMain &)> endHold;
    };
    const Case cases[] = {
        {"the release goes to another control",
         [](TfrmMain &w) { QTest::mouseRelease(w.mem, Qt::LeftButton); }},
        // Last: the lost line leaves port 1 without a peer.
        {"the line is lost while Send is held, then another port opens",
         [&](TfrmMain &w) {
             peer1.closePeer();
             ASSERT_TRUE(WaitFor([&] { return !w.apdComPort->Open(); }));
             ASSERT_TRUE(OpenPortNow(w, 2));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TfrmMain &w = OpenWindow();
        w.mem->setPlainText(QStringLiteral("x"));
        QTest::mousePress(w.btnSend, Qt::LeftButton);
        EXPECT_EQ(peer1.peerRead(1, std::chrono::seconds(2)), QByteArray("x"));
        c.endHold(w);
        const int shown = w.HexBoard->ByteCount();
        // The next tick sees no button held and ends the repetition without a send.
        EXPECT_TRUE(WaitFor([&] { return !w.tmrRepeator->isActive(); }, 30000));
        EXPECT_EQ(w.HexBoard->ByteCount(), shown) << "nothing more was sent";
        EXPECT_TRUE(peer1.peerReadAvailable(std::chrono::milliseconds(0)).isEmpty());
        EXPECT_TRUE(peer2.peerReadAvailable(std::chrono::milliseconds(0)).isEmpty());
        window.reset();
        if (HasFailure()) {
            return;
        }
    }
}

// Text files written with an 8-bit code page are not valid UTF-8; their bytes stay their bytes.
TEST_F(SendTest, AnEightBitSlotFileIsSentAndKeptByteForByte) {
    const QByteArray latin1("\xE9t\xE9~41\n\xFF");
    WriteFile(SlotPath(2), latin1);
    TfrmMain &w = OpenWindow();
    QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
    EXPECT_EQ(w.mem->toPlainText(), QString::fromUtf8("\xC3\xA9t\xC3\xA9~41\n\xC3\xBF"));
    PressEnter(w);
    EXPECT_EQ(peer1.peerRead(5, std::chrono::seconds(2)), QByteArray("\xE9t\xE9\x41\xFF", 5));

    QTest::mouseClick(w.btnSendItems[0], Qt::LeftButton);
    EXPECT_EQ(ReadFile(SlotPath(2)), latin1) << "switching slots changes no byte";

    // Typed text keeps the file 8-bit until a character Latin-1 has no byte for comes in.
    QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
    w.mem->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.mem, QStringLiteral("A"));
    QTest::mouseClick(w.btnSendItems[0], Qt::LeftButton);
    EXPECT_EQ(ReadFile(SlotPath(2)), QByteArray("\xE9t\xE9~41\r\n\xFF"
                                                "A"));
    QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
    w.mem->moveCursor(QTextCursor::End);
    w.mem->insertPlainText(QString::fromUtf8("\xE2\x82\xAC"));
    PressEnter(w);
    const QByteArray utf8("\xC3\xA9t\xC3\xA9\x41\xC3\xBF"
                          "A\xE2\x82\xAC");
    EXPECT_EQ(peer1.peerRead(utf8.size(), std::chrono::seconds(2)), utf8);
    QTest::mouseClick(w.btnSendItems[0], Qt::LeftButton);
    EXPECT_EQ(ReadFile(SlotPath(2)), QByteArray("\xC3\xA9t\xC3\xA9~41\r\n\xC3\xBF"
                                                "A\xE2\x82\xAC"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A slot file that cannot be read (here: larger than the limit, or a FIFO) empties the box,
// keeps the clicked slot, and is left as it is until the user edits the box.
TEST_F(SendTest, ASlotFileThatCannotBeReadIsLeftAloneUntilAnEdit) {
    const QByteArray large(SendItemFileLimit + 1, 'x');
    WriteFile(SlotPath(3), large);
    ASSERT_EQ(::mkfifo(QFile::encodeName(SlotPath(4)).constData(), 0600), 0);
    TfrmMain &w = OpenWindow();
    w.mem->setPlainText(QStringLiteral("one"));

    QTest::mouseClick(w.btnSendItems[2], Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("SendItem03.txt"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::number(large.size()))) << "names the size";
    EXPECT_EQ(w.SendItemNo, 3);
    EXPECT_TRUE(w.btnSendItems[2]->isChecked());
    EXPECT_TRUE(w.mem->toPlainText().isEmpty()) << "slot 1's text does not stand under 3";

    QTest::mouseClick(w.btnSendItems[3], Qt::LeftButton);
    EXPECT_EQ(ReadFile(SlotPath(3)).size(), large.size()) << "the unread file is untouched";
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[1].contains(QStringLiteral("SendItem04.txt"))) << errors[1].toStdString();
    QTest::mouseClick(w.btnSendItems[0], Qt::LeftButton);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(SlotPath(4)).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is neither read nor replaced";
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("one"));

    // Once the user puts a text of their own into the box, it is saved as usual.
    QTest::mouseClick(w.btnSendItems[2], Qt::LeftButton);
    QTest::keyClicks(w.mem, QStringLiteral("three"));
    QTest::mouseClick(w.btnSendItems[0], Qt::LeftButton);
    EXPECT_EQ(ReadFile(SlotPath(3)), QByteArray("three"));
}

TEST_F(SendTest, ASlotFileAtTheLimitLoadsWhole) {
    QByteArray lines;
    while (lines.size() + 41 <= SendItemFileLimit) {
        lines += QByteArray(39, 'x') + "\r\n";
    }
    struct Case {
        const char *name;
        QByteArray file;
        qsizetype characters;
    };
    const Case cases[] = {
        {"one line of the largest size", QByteArray(SendItemFileLimit, 'x'), SendItemFileLimit},
        {"many short lines", lines, lines.size() / 41 * 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(SlotPath(1), c.file);
        TfrmMain &w = MakeWindow();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
        EXPECT_EQ(w.mem->toPlainText().size(), c.characters);
        EXPECT_TRUE(errors.isEmpty());
        window.reset();
    }
}

// A send goes to the port only when its bytes and 100 more fit into the output buffer.
TEST_F(SendTest, ASendWaitsUntilItsBytesAndAHundredMoreAreFree) {
    TfrmMain &w = OpenWindow();
    // With the peer not reading, sends fill the line until the port has to keep bytes queued.
    QByteArray sent;
    w.mem->setPlainText(QString(1000, QLatin1Char('a')));
    for (int i = 0; i < 1000 && w.apdComPort->FreeOutputSpace() == w.apdComPort->OutSize(); ++i) {
        PressEnter(w);
        sent += QByteArray(1000, 'a');
        ASSERT_TRUE(WaitFor([&] { return w.PendingSends() == 0; }, 5000));
    }
    ASSERT_LT(w.apdComPort->FreeOutputSpace(), w.apdComPort->OutSize()) << "the line never filled";

    // Fewer bytes than are free, but not 100 fewer: the send waits. The device may still take a
    // little of the queue as the kernel moves bytes along, so the free space can only grow while
    // the window decides, and what it had is known only to lie between the looks before and
    // after the press. A send that went in although the device took less than 50 bytes between
    // them broke the rule; one that went in after the device took 50 or more was allowed, and the
    // next press is measured afresh. The kernel's buffers bound what the device takes, so the
    // queue soon stays put and a send waits.
    for (int press = 0;; ++press) {
        ASSERT_LT(press, 100) << "the device never stopped taking bytes";
        const int before = w.apdComPort->FreeOutputSpace();
        ASSERT_GT(before, 50);
        const int n = before - 50;
        w.mem->setPlainText(QString(n, QLatin1Char('b')));
        PressEnter(w);
        const int after = w.apdComPort->FreeOutputSpace();
        sent += QByteArray(n, 'b');
        if (w.PendingSends() == 1) {
            break;
        }
        const int taken = after - (before - n);
        ASSERT_GE(taken, 50) << n << " bytes went in with " << before
                             << " free before the press and the device taking " << taken
                             << " bytes meanwhile";
    }

    // Once the peer reads, everything arrives in order.
    QByteArray received;
    ASSERT_TRUE(WaitFor(
        [&] {
            received += peer1.peerReadAvailable(std::chrono::milliseconds(0));
            return received.size() >= sent.size();
        },
        20000));
    EXPECT_EQ(received, sent);
}
