/*
 * Runs file transfers from the main window over a port whose far end the test holds, then compares
 * what arrives there with what the strip, the error boxes and the send controls show. A test
 * starts the transfer on the window's runner, which returns at once, and lets WaitFor turn the
 * event loop until the runner stops. Leaving the far end unread fills the output buffer and keeps
 * a transfer unfinished while the test cuts the file, presses a key or drops the line. The wording
 * of the end messages is checked apart from this, with no window or port.
 */
#include "HexCrtBoard.h"
#include "LrzszTransfer.h"
#include "SendFileDialog.h"
#include "SendMemo.h"
#include "Terminal.h"
#include "TransferRunner.h"
#include "WindowFixture.h"
#include "zqGradiBtn.h"

#include <QCryptographicHash>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

// Reads the far end on a thread of its own.
class FarReader {
public:
    explicit FarReader(int fd) : m_fd(fd) {
        // The thread starts in the constructor's body, when the flag, mutex and byte array it uses
        // are already initialised.
        m_thread = std::thread([this] {
            char buffer[65536];
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                // The 20 ms limit bounds how long the destructor waits: a plain read on a silent
                // line could block for good and the join with it. A timeout (0) and an error (-1)
                // both lead back to the look at m_stop.
                if (::poll(&p, 1, 20) <= 0) {
                    continue;
                }
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    // The lock is taken after the read, so Bytes() waits at most for an append and
                    // not for the line.
                    std::lock_guard lock(m_mutex);
                    m_bytes.append(buffer, n);
                }
            }
        });
    }
    // The flag has to be set before the join, or the loop would never end. The join cannot be left
    // out either: destroying a std::thread that is still joinable terminates the program. The
    // descriptor is only borrowed and stays open.
    ~FarReader() {
        m_stop = true;
        m_thread.join();
    }
    // Hands out a copy taken under the lock. Later appends by the thread do not change it, so a
    // caller can measure or hash it without holding the lock.
    QByteArray Bytes() {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QByteArray m_bytes;
    std::thread m_thread;
};

// The first 256 bytes are 0 to 255 in order, so a file of at least that size holds each byte
// value, control characters included. The rest comes from a generator with a fixed seed, so a
// given count yields the same content on each run, and a shorter file is the start of a longer
// one.
QByteArray FileBytes(std::size_t count) {
    QByteArray bytes(static_cast<qsizetype>(count), '\0');
    std::mt19937 random(17);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[static_cast<qsizetype>(i)] = static_cast<char>(i < 256 ? i : random() & 0xFF);
    }
    return bytes;
}

class TransferTest : public WindowFixture {
protected:
    // Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void; a failed open
    // is recorded and the path still comes back. The QFile closes on return, so its bytes are
    // flushed before the caller sends the file.
    QString MakeFile(const QString &name, const QByteArray &bytes) {
        const QString path = slotDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A shown and active window whose first activation's port dialog has come and gone, so
    // that it does not reopen the port under a transfer.
    TfrmMain &ActivatedWindow() {
        TfrmMain &w = MakeWindow([this](TfrmSetupComPort &) {
            ++dialogsShown;
            return TfrmSetupComPort::mrCancel;
        });
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        // Being active is not enough: the dialog may come from a later turn of the event loop.
        // Callers open the port only after this wait.
        EXPECT_TRUE(WaitFor([&] { return dialogsShown == 1; }));
        return w;
    }
    // A member and not a local, because the handler given to MakeWindow can run after
    // ActivatedWindow has returned. gtest builds a new fixture for each test, so the count starts
    // at 0.
    int dialogsShown = 0;
    // True only while the Send button is disabled and the terminal holds its keys back; either one
    // being free makes it false.
    static bool SendHeld(TfrmMain &w) {
        return !w.btnSend->isEnabled() && w.apdTerminal->KeysHeld();
    }
};

TEST_F(TransferTest, ARawFileGoesWholeWhileTheOtherSendersWaitAndTheBoardEndsWithItsLastBytes) {
    TfrmMain &w = MakeWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    // 1u << 20 is 1048576 bytes, the number the strip names at the end.
    const QByteArray content = FileBytes(1u << 20);
    const QString path = MakeFile(QStringLiteral("image.bin"), content);
    // Declared after the window reference and owned by this scope, so an ASSERT that returns early
    // still stops and joins the thread while the fixture's peer exists.
    FarReader far(peer1.masterFd());
    TTransferRunner &runner = *w.TransferRunner();
    runner.Send(path, TSendFileChoice{});
    ASSERT_TRUE(runner.Running());
    EXPECT_TRUE(SendHeld(w));
    // The window is never shown in this test, so isVisible() would be false whatever the strip
    // does; isVisibleTo asks whether it would show along with the window.
    EXPECT_TRUE(runner.Strip()->isVisibleTo(&w));
    EXPECT_TRUE(runner.Strip()->text().startsWith(QStringLiteral("Sending image.bin: ")))
        << runner.Strip()->text().toStdString();
    ASSERT_TRUE(WaitFor([&] { return !runner.Running(); }, 60000));
    EXPECT_EQ(runner.Strip()->toolTip(), QStringLiteral("image.bin sent: 1048576 bytes"));
    EXPECT_FALSE(SendHeld(w)) << "Send and the terminal's keys come back";
    // The runner's end does not mean that the reader thread has collected the last bytes, so their
    // arrival is waited for separately.
    ASSERT_TRUE(WaitFor([&] { return far.Bytes().size() >= content.size(); }, 30000));
    // Comparing digests keeps a failure message to 32 bytes a side instead of a megabyte.
    EXPECT_EQ(QCryptographicHash::hash(far.Bytes(), QCryptographicHash::Sha256),
              QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    const THexBoardModel &board = w.HexBoard->Model();
    ASSERT_EQ(board.ByteCount(), THexBoardModel::MaxBytes);
    // The file is longer than the board can hold, so the board must be full and its cell i must
    // match byte i of the file's last MaxBytes bytes.
    const QByteArray tail = content.right(THexBoardModel::MaxBytes);
    // One flag gathers the result and the loop stops at the first wrong cell, so a shifted board
    // gives one failure and not one for each cell.
    bool same = true;
    for (int i = 0; i < board.ByteCount() && same; ++i) {
        same =
            board.CellByte(i) == static_cast<std::uint8_t>(tail[i]) && board.CellKind(i) == bkSent;
    }
    EXPECT_TRUE(same) << "the board's cells are the file's last bytes, as sent bytes";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(TransferTest, AFileChangedDuringARawSendIsSaidOnTheStripAndInABox) {
    TfrmMain &w = MakeWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    const QString path = MakeFile(QStringLiteral("image.bin"), FileBytes(1u << 20));
    TTransferRunner &runner = *w.TransferRunner();
    runner.Send(path, TSendFileChoice{});
    // Nobody reads yet: the send is held back by the line until the file was cut short.
    ASSERT_TRUE(WaitFor([&] { return w.apdComPort->FreeOutputSpace() == 0; }));
    // The cut comes while the buffer is full and before the reader exists. With the far end read
    // earlier, the send could finish before the file changed.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 300000), 0);
    FarReader far(peer1.masterFd());
    ASSERT_TRUE(WaitFor([&] { return !runner.Running(); }, 60000));
    const QString said = runner.Strip()->toolTip();
    // The byte count after "sent: " is left open, as it depends on how far the file had been read
    // when it was cut.
    EXPECT_TRUE(said.startsWith(QStringLiteral("image.bin sent: "))) << said.toStdString();
    // (Whether the modification time moved too depends on the clock's grain.)
    EXPECT_TRUE(said.contains(QStringLiteral(", but the file changed during the send (its size "
                                             "went from 1048576 to 300000 bytes")))
        << said.toStdString();
    // The box repeats the strip's sentence and adds a full stop.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], said + QLatin1Char('.'));
}

// EndText is called on the class itself, so neither a runner nor a port is needed.
TEST(TransferEndText, AReceiveNamesEveryFileAndWhatBecameOfIt) {
    using TEnd = TTransfer::TEnd;
    struct Case {
        const char *what;
        TEnd end;
        bool sending;
        QString warning;
        QStringList files;
        QString separator;
        QString text;
    };
    const QString renamed = QStringLiteral(
        "exist.txt (5 bytes), kept as \"exist (1).txt\": \"exist.txt\" is already there");
    const QString plain = QStringLiteral("new.bin (3 bytes)");
    const QString partial =
        QStringLiteral("big.bin (4096 bytes), kept as \"big.bin.part\": incomplete");
    // A single received file under its own name gets the short form, built from the name and count
    // passed in: "f.bin" and 12, not the "new.bin (3 bytes)" of the list. A renamed file brings
    // the list out, and two files also bring their number. With "\n" as separator the list starts
    // on a line of its own after "Files:", while "; " keeps it on the same line.
    const std::vector<Case> cases = {
        {"sent", TEnd::Done, true, {}, {}, "; ", "f.bin sent: 12 bytes"},
        {"sent, changed",
         TEnd::Done,
         true,
         "the file changed during the send (it was modified)",
         {},
         "; ",
         "f.bin sent: 12 bytes, but the file changed during the send (it was modified)"},
        {"one file under its own name",
         TEnd::Done,
         false,
         {},
         {plain},
         "; ",
         "f.bin received: 12 bytes"},
        {"one file renamed", TEnd::Done, false, {}, {renamed}, "; ", "Received: " + renamed},
        {"two files",
         TEnd::Done,
         false,
         {},
         {renamed, plain},
         "; ",
         "Received 2 files: " + renamed + "; " + plain},
        {"failed, on the strip",
         TEnd::Failed,
         false,
         {},
         {plain, partial},
         "; ",
         "Transfer of f.bin failed: why. Files: " + plain + "; " + partial},
        {"failed, in the box",
         TEnd::Failed,
         false,
         {},
         {plain, partial},
         "\n",
         "Transfer of f.bin failed: why. Files:\n" + plain + "\n" + partial},
        {"cancelled",
         TEnd::Cancelled,
         false,
         {},
         {partial},
         "; ",
         "Transfer of f.bin cancelled. Files: " + partial},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Name, count and reason are the same for all cases, so the table also shows where they
        // are dropped: "why" appears only after a failure, not after a cancel.
        EXPECT_EQ(TTransferRunner::EndText(c.end, c.sending, QStringLiteral("f.bin"), 12,
                                           QStringLiteral("why"), c.warning, c.files, c.separator),
                  c.text);
    }
}

TEST_F(TransferTest, EscapeCancelsWithinATenthOfASecondEvenFromTheTerminalPane) {
    TfrmMain &w = MakeWindow();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(OpenPortNow(w, 1));
    const QString path = MakeFile(QStringLiteral("big.bin"), FileBytes(4u << 20));
    TTransferRunner &runner = *w.TransferRunner();
    runner.Send(path, TSendFileChoice{}); // nobody reads: the line fills up
    ASSERT_TRUE(WaitFor([&] { return w.apdComPort->FreeOutputSpace() == 0; }));
    w.apdTerminal->setFocus();
    bool ended = false;
    QElapsedTimer clock;
    // Connected once the transfer is under way, so the next change reported is its end.
    QObject::connect(&runner, &TTransferRunner::RunningChanged,
                     [&](bool running) { ended = !running; });
    // The clock starts before the key press, so the 100 ms cover the key's handling as well as the
    // cancel. With nobody reading, 4 MiB cannot drain away, and the transfer cannot simply finish
    // in that time.
    clock.start();
    QTest::keyClick(w.apdTerminal, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return ended; }));
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_EQ(runner.Strip()->toolTip(), QStringLiteral("Transfer of big.bin cancelled"));
    EXPECT_TRUE(errors.isEmpty()) << "a cancel is no failure";
    EXPECT_EQ(w.apdComPort->FreeOutputSpace(), w.apdComPort->OutSize()) << "the queue was emptied";
    // The terminal pane's Escape belongs to the port again.
    QTest::keyClick(w.apdTerminal, Qt::Key_Escape);
    QByteArray got;
    // Bytes the line had taken before the cancel arrive first, so the input is gathered and only
    // its end is compared with the Escape byte.
    ASSERT_TRUE(WaitFor([&] {
        got += peer1.peerReadAvailable(std::chrono::milliseconds(0));
        return got.endsWith('\x1b');
    }));
}

// Keys typed into the terminal pane while a transfer runs are the port's, and the port's keys
// wait meanwhile: none of them reaches the window's own keys. Ctrl+Q in particular is XON there,
// not the window's quit key, so it neither closes the window nor ends the transfer. Escape then
// cancels it, which shows that the transfer was still running.
TEST_F(TransferTest, KeysTypedInTheTerminalPaneDuringATransferNeitherCloseTheWindowNorEndIt) {
    struct Case {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier},
        {"a letter", Qt::Key_Q, Qt::NoModifier},
        {"Enter", Qt::Key_Return, Qt::NoModifier},
    };
    TfrmMain &w = ActivatedWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    const QString path = MakeFile(QStringLiteral("big.bin"), FileBytes(4u << 20));
    TTransferRunner &runner = *w.TransferRunner();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One window and one port serve all the cases, so each round must end its transfer and
        // empty the far end before the next one starts.
        runner.Send(path, TSendFileChoice{}); // nobody reads: the line fills up
        ASSERT_TRUE(runner.Running());
        ASSERT_TRUE(WaitFor([&] { return w.apdComPort->FreeOutputSpace() == 0; }));
        w.apdTerminal->setFocus();
        QTest::keyClick(w.apdTerminal, c.key, c.modifiers);
        // Closing a window hides it, which is how a key that reached the quit action would show
        // here.
        EXPECT_TRUE(w.isVisible()) << "the key closed the window";
        EXPECT_TRUE(runner.Running()) << "the key ended the transfer";
        QTest::keyClick(w.apdTerminal, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return !runner.Running(); }));
        EXPECT_EQ(runner.Strip()->toolTip(), QStringLiteral("Transfer of big.bin cancelled"));
        // What the transfer queued was thrown away; the far end's share is read and dropped.
        while (!peer1.peerReadAvailable(std::chrono::milliseconds(0)).isEmpty()) {
        }
    }
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// Closing the window while a file goes out with a protocol cancels the transfer as Escape does:
// lrzsz's program is stopped, the far end gets the protocol's cancel, and the window closes
// once that is done. The close itself waits for none of it.
TEST_F(TransferTest, ClosingTheWindowDuringATransferCancelsItAndTellsTheFarEnd) {
    // The transfer needs lrzsz's sx program, so a machine without it skips the test instead of
    // failing it.
    if (TLrzszTransfer::FindProgram(QStringLiteral("sx")).isEmpty()) {
        GTEST_SKIP() << "sx is not installed (Debian package lrzsz)";
    }
    TfrmMain &w = ActivatedWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    const QString path = MakeFile(QStringLiteral("data.bin"), FileBytes(100000));
    TTransferRunner &runner = *w.TransferRunner();
    // The far end never asks for the first block, so the transfer is still waiting for it.
    runner.Send(path, TSendFileChoice{TFileProtocol::Xmodem, {}});
    ASSERT_TRUE(runner.Running());
    // close() returns false when the window turns the close event down. The window then goes by
    // itself in a later turn of the event loop, after the cancel.
    EXPECT_FALSE(w.close()) << "the window closed before the transfer was cancelled";
    EXPECT_TRUE(runner.Running()) << "the close waited for the program to end";
    ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));
    EXPECT_FALSE(runner.Running());
    // The closed window is hidden and not destroyed, so the runner and its strip can still be
    // read.
    EXPECT_EQ(runner.Strip()->toolTip(), QStringLiteral("Transfer of data.bin cancelled"));
    // Ten CAN bytes followed by ten backspaces. Other bytes may have gone out before them, so only
    // the end of what arrived is compared.
    const QByteArray cancel = QByteArray(10, '\x18') + QByteArray(10, '\x08');
    QByteArray got;
    EXPECT_TRUE(WaitFor([&] {
        got += peer1.peerReadAvailable(std::chrono::milliseconds(0));
        return got.endsWith(cancel);
    })) << "the far end got "
        << got.toHex().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(TransferTest, ADroppedFileIsOfferedAndWhatCannotBeSentIsRefused) {
    TfrmMain &w = MakeWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    TTransferRunner &runner = *w.TransferRunner();

    // A folder is refused with a box before anything is sent.
    runner.AskAndSend(slotDir.path());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("it is a folder"))) << errors[0].toStdString();
    EXPECT_FALSE(runner.Running());
    EXPECT_EQ(runner.SendDialog(), nullptr);

    // A file dropped on the send box brings the dialog; O.K. with a pause after each line sends.
    const QString path = MakeFile(QStringLiteral("script.txt"), "one\ntwo\n");
    // The drag and drop events keep only a pointer to this data, so it has to outlive both of
    // them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A text box built on a scroll area gets its drag events at the viewport, so they are sent
    // there and not to the box itself.
    QCoreApplication::sendEvent(w.mem->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.mem->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(w.mem->toPlainText(), QString()) << "the file's name is not typed into the box";
    // The drop returns before the dialog exists, so the dialog is waited for and then worked
    // through its own buttons.
    ASSERT_TRUE(WaitFor([&] { return runner.SendDialog() != nullptr; }));
    TSendFileDialog &dialog = *runner.SendDialog();
    dialog.PacingButton(TRawPacing::TMode::LineDelay)->setChecked(true);
    dialog.LineDelay()->setValue(50);
    dialog.OkButton()->click();
    ASSERT_TRUE(runner.Running());
    QByteArray got;
    ASSERT_TRUE(WaitFor([&] {
        got += peer1.peerReadAvailable(std::chrono::milliseconds(0));
        // "one\n" and "two\n" make 8 bytes. Waiting for the runner to stop as well lets surplus
        // bytes sent before its end show up in the comparison.
        return got.size() >= 8 && !runner.Running();
    }));
    EXPECT_EQ(got, "one\ntwo\n");
    // Still the one box from the folder; the dropped file added none.
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(TransferTest, ALostLineEndsATransferAsFailedAndNothingIsSentAgain) {
    TfrmMain &w = MakeWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    const QString path = MakeFile(QStringLiteral("big.bin"), FileBytes(4u << 20));
    TTransferRunner &runner = *w.TransferRunner();
    runner.Send(path, TSendFileChoice{});
    ASSERT_TRUE(WaitFor([&] { return w.apdComPort->FreeOutputSpace() == 0; }));
    // The buffer is full at this point, so the line goes away in the middle of the transfer and
    // not after its last byte.
    peer1.closePeer();
    ASSERT_TRUE(WaitFor([&] { return !runner.Running(); }));
    // The loss is told in exactly one box, the transfer's own.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(
        errors[0].startsWith(QStringLiteral("Transfer of big.bin failed: the line was lost")))
        << errors[0].toStdString();
    // The terminal's keys are released after a failure too, not only after a completed send.
    EXPECT_FALSE(w.apdTerminal->KeysHeld());
}

} // namespace
