#include "WindowFixture.h"

#include "CaptureLog.h"
#include "CaptureRunner.h"
#include "HexCrtBoard.h"
#include "PtyFlood.h"
#include "SendMemo.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>

#include <thread>

namespace {

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CaptureTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(captureDir.isValid());
    }

    TfrmMain &OpenWindow() {
        TfrmMain &w = MakeWindow();
        EXPECT_TRUE(OpenPortNow(w, 1));
        return w;
    }
    QStringList MenuItems(TfrmMain &w) {
        QMenu menu;
        w.FillHexBoardMenu(menu);
        QStringList items;
        for (QAction *action : menu.actions()) {
            items.append(action->text());
        }
        return items;
    }
    QString Base() const { return captureDir.filePath(QStringLiteral("capture")); }
    TCaptureLog Log() {
        QString problem;
        TCaptureLog log = ParseCaptureLog(ReadFile(Base() + QStringLiteral(".log")), &problem);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        return log;
    }
    static QByteArray BytesOf(const TCaptureLog &log, TPortTap::TDirection direction) {
        QByteArray bytes;
        for (const TCaptureLine &line : log.Lines) {
            if (!line.IsEvent && line.Direction == direction) {
                bytes += line.Bytes;
            }
        }
        return bytes;
    }

    QTemporaryDir captureDir;
};

// The board's menu ends with one capture item, start or stop; the strip shows a running capture
// and nothing else.
TEST_F(CaptureTest, TheBoardsMenuStartsAndStopsACaptureShownOnTheStrip) {
    TfrmMain &w = OpenWindow();
    QLabel *strip = w.CaptureRunner()->Strip();
    EXPECT_EQ(MenuItems(w).last(), QStringLiteral("Start ca&pture\u2026"));
    EXPECT_EQ(MenuItems(w).filter(QStringLiteral("ca&pture")).size(), 1);
    EXPECT_FALSE(strip->isVisibleTo(&w));

    w.CaptureRunner()->Start(Base());
    EXPECT_EQ(MenuItems(w).last(), QStringLiteral("Stop ca&pture"));
    EXPECT_EQ(MenuItems(w).filter(QStringLiteral("ca&pture")).size(), 1);
    EXPECT_TRUE(strip->isVisibleTo(&w));
    EXPECT_TRUE(strip->text().contains(QStringLiteral("capture"))) << strip->text().toStdString();
    peer1.peerWrite("hello");
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == 5; }));

    QMenu menu;
    w.FillHexBoardMenu(menu);
    menu.actions().last()->trigger();
    EXPECT_FALSE(w.CaptureRunner()->Running());
    w.CaptureRunner()->WaitForStops();
    EXPECT_FALSE(strip->isVisibleTo(&w));
    EXPECT_EQ(ReadFile(Base() + QStringLiteral(".rx")), QByteArray("hello"));
    const TCaptureLog log = Log();
    EXPECT_TRUE(log.State.contains(QString::fromStdString(peer1.devicePath())))
        << log.State.toStdString();
    EXPECT_EQ(BytesOf(log, TPortTap::TDirection::Received), QByteArray("hello"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// From the keyboard: a click gives the board the focus, and the menu key (a context-menu event
// for the focused widget) brings its menu.
TEST_F(CaptureTest, TheMenuKeyOnTheFocusedBoardBringsTheMenu) {
    TfrmMain &w = OpenWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QTest::mouseClick(w.HexBoard, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(w.HexBoard->hasFocus());
    // The window system turns the menu key into a context-menu event for the widget with the
    // focus (the offscreen platform does not, so the event is sent as it would come).
    QWidget *focused = QApplication::focusWidget();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                          focused->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(focused, &key);
    QMenu *menu = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (QMenu *shown : w.findChildren<QMenu *>()) {
            menu = shown->isVisible() ? shown : menu;
        }
        return menu != nullptr;
    }));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Start ca&pture\u2026"));
    menu->close();
}

// A flood of 10 MB: the received file is what the peer wrote, the log reads back to the same
// bytes, and the window's own receive path lost nothing meanwhile.
TEST_F(CaptureTest, TenMegabytesFlatOutAreKeptWhole) {
    TfrmMain &w = OpenWindow();
    w.CaptureRunner()->Start(Base());
    StreamChecksum onBoard;
    QObject::connect(w.HexBoard, &THexCrtBoard::BytesAdded, [&](int n, TByteKind kind) {
        if (kind == bkReceived) {
            const int count = w.HexBoard->ByteCount();
            for (int i = count - n; i < count; ++i) {
                const std::uint8_t byte = w.HexBoard->Model().CellByte(i);
                onBoard.Add(&byte, 1);
            }
        }
    });
    const std::size_t total = 10u << 20;
    PtyFlood writer(peer1.masterFd(), total);
    writer.Start();
    ASSERT_TRUE(WaitFor([&] { return onBoard.Count() >= total || writer.Failed(); }, 300'000))
        << onBoard.Count() << " bytes on the board";
    writer.Join();
    ASSERT_FALSE(writer.Failed());
    EXPECT_EQ(onBoard.Sum(), writer.Checksum().Sum());
    w.CaptureRunner()->Stop();
    w.CaptureRunner()->WaitForStops();

    const QByteArray rx = ReadFile(Base() + QStringLiteral(".rx"));
    StreamChecksum inFile;
    inFile.Add(rx.constData(), static_cast<std::size_t>(rx.size()));
    EXPECT_EQ(inFile.Count(), total);
    EXPECT_EQ(inFile.Sum(), writer.Checksum().Sum()) << "the .rx file is not what was written";
    EXPECT_EQ(BytesOf(Log(), TPortTap::TDirection::Received), rx);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// Frames with pauses between them, and a send from the send box in one pause: the log shows each
// pause as a gap at the frame's first line, and the sent bytes in their place.
TEST_F(CaptureTest, PausesShowAsGapsAndSentBytesInTheirPlace) {
    QFile slot(SlotPath(1));
    ASSERT_TRUE(slot.open(QIODevice::WriteOnly));
    slot.write("PING");
    slot.close();
    TfrmMain &w = OpenWindow();
    w.CaptureRunner()->Start(Base());
    constexpr int PauseMs = 50;
    const QByteArray frames[] = {"frame one", "frame two", "frame three"};
    const TLineSettings line = w.apdComPort->LineSettings();
    ASSERT_TRUE(line.DataBits == 8 && line.Parity == ParityNone && line.StopBits == StopBitsOne);
    const double characterMs = 10.0 * 1000.0 / line.Baud;
    // Each block passes the port between two moments the test sees: after it was handed over
    // (written by the peer, or the key pressed), and before it was seen (on the board, or read
    // by the peer). The frames, and the send between frame two and three, in that order.
    std::vector<TPortTap::TTime> handed;
    std::vector<TPortTap::TTime> seen;
    std::vector<double> lineTimeMs; // a frame's bytes after its first took their line time
    for (const QByteArray &frame : frames) {
        handed.push_back(TPortTap::Now());
        peer1.peerWrite(frame);
        const int before = w.HexBoard->ByteCount();
        ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() >= before + frame.size(); }));
        seen.push_back(TPortTap::Now());
        lineTimeMs.push_back(double(frame.size() - 1) * characterMs);
        // The pause being measured; the program runs on meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
        if (&frame == &frames[1]) {
            handed.push_back(TPortTap::Now());
            QTest::keyClick(w.mem, Qt::Key_Return);
            ASSERT_EQ(peer1.peerRead(4, std::chrono::seconds(5)), QByteArray("PING"));
            seen.push_back(TPortTap::Now());
            lineTimeMs.push_back(0.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
        }
    }
    w.CaptureRunner()->Stop();
    w.CaptureRunner()->WaitForStops();

    const TCaptureLog log = Log();
    std::vector<const TCaptureLine *> data;
    for (const TCaptureLine &line : log.Lines) {
        if (!line.IsEvent) {
            data.push_back(&line);
        }
    }
    // Each frame is one line (up to 16 bytes, all read in one go), the send between two and three.
    QStringList shape;
    for (const TCaptureLine *line : data) {
        shape.append((line->Direction == TPortTap::TDirection::Received ? QStringLiteral("RX ")
                                                                        : QStringLiteral("TX ")) +
                     QString::fromLatin1(line->Bytes));
    }
    EXPECT_EQ(shape, (QStringList{QStringLiteral("RX frame one"), QStringLiteral("RX frame two"),
                                  QStringLiteral("TX PING"), QStringLiteral("RX frame three")}));
    ASSERT_EQ(data.size(), 4u);
    // Every line follows a pause: its gap is the silence since the block before (the time
    // between the two reads, less the line time of the frame's bytes before its last), which
    // lies between what the test's own moments allow, however late any thread ran. The
    // shortest is at least the pause; the log gives microseconds.
    for (std::size_t i = 1; i < data.size(); ++i) {
        ASSERT_TRUE(data[i]->GapMs.has_value()) << "line " << i;
        const double shortest = double(handed[i] - seen[i - 1]) / 1000.0 - lineTimeMs[i];
        const double longest = double(seen[i] - handed[i - 1]) / 1000.0 - lineTimeMs[i];
        EXPECT_GE(*data[i]->GapMs, shortest - 0.001) << "line " << i;
        EXPECT_LE(*data[i]->GapMs, longest + 0.001) << "line " << i;
    }
}

// A capture whose folder is removed stops with a box naming the file, and keeps what it wrote.
TEST_F(CaptureTest, ACaptureThatCannotWriteStopsWithABoxAndKeepsWhatItWrote) {
    TfrmMain &w = OpenWindow();
    QTemporaryDir doomed;
    ASSERT_TRUE(doomed.isValid());
    const QString base = doomed.filePath(QStringLiteral("gone"));
    w.CaptureRunner()->Start(base);
    peer1.peerWrite("kept");
    // Written within about a second, without a stop.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(base + QStringLiteral(".rx")) == "kept"; }, 10000));
    ASSERT_TRUE(QDir(doomed.path()).removeRecursively());
    peer1.peerWrite("lost");
    ASSERT_TRUE(WaitFor([&] { return !errors.isEmpty(); }, 10000));
    EXPECT_FALSE(w.CaptureRunner()->Running());
    EXPECT_TRUE(errors[0].contains(base)) << errors[0].toStdString();
    // The program goes on.
    peer1.peerWrite("on");
    const int before = w.HexBoard->ByteCount();
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() >= before + 2; }));
}

// A capture goes on when the user picks another port, and says so in its record.
TEST_F(CaptureTest, ACaptureGoesOnAcrossAChangeOfPort) {
    TfrmMain &w = OpenWindow();
    w.CaptureRunner()->Start(Base());
    peer1.peerWrite("one");
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == 3; }));
    ASSERT_TRUE(OpenPortNow(w, 2));
    peer2.peerWrite("two");
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == 6; }));
    // The old port closes on its own thread, after the new one opened: the capture is stopped
    // only once that closing has reached its log, or the stop could come before it.
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(Base() + QStringLiteral(".log")).contains(QByteArrayLiteral("closed"));
    })) << "the old port's closing never reached the capture";
    w.CaptureRunner()->Stop();
    w.CaptureRunner()->WaitForStops();
    EXPECT_EQ(ReadFile(Base() + QStringLiteral(".rx")), QByteArray("onetwo"));
    QStringList words;
    for (const TCaptureLine &line : Log().Lines) {
        if (line.IsEvent) {
            words.append(line.EventWord);
        }
    }
    // The old port closes on its thread while the new one opens on another: either may be first.
    words.sort();
    EXPECT_EQ(words, (QStringList{QStringLiteral("closed"), QStringLiteral("opened")}));
}

// Closing the window (as a terminate signal does) writes both files whole.
TEST_F(CaptureTest, ClosingTheWindowCompletesBothFiles) {
    TfrmMain &w = OpenWindow();
    w.CaptureRunner()->Start(Base());
    peer1.peerWrite("last words");
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == 10; }));
    window.reset();
    EXPECT_EQ(ReadFile(Base() + QStringLiteral(".rx")), QByteArray("last words"));
    EXPECT_EQ(BytesOf(Log(), TPortTap::TDirection::Received), QByteArray("last words"));
}

} // namespace
