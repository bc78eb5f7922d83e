#include "WindowFixture.h"

#include "HexCrtBoard.h"
#include "PtyFlood.h"
#include "StatusLight.h"

#include <QSignalSpy>
#include <QTimer>
#include <random>
#include <thread>

using ReceiveTest = WindowFixture;

TEST_F(ReceiveTest, EveryReceivedByteReachesTheBoardInOrder) {
    TfrmMain &w = MakeWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    QByteArray sent(20000, '\0');
    std::mt19937 random(7);
    for (char &byte : sent) {
        byte = static_cast<char>(random() & 0xFF);
    }
    peer1.peerWrite(sent);
    THexCrtBoard &board = *w.HexBoard;
    ASSERT_TRUE(WaitFor([&] {
        return board.Model().ByteCount() > 0 && w.apdComPort->LineStatus().ReceivedWaiting == 0 &&
               board.ByteCount() >= 8192;
    }));
    QTest::qWait(100);
    const int count = board.ByteCount();
    ASSERT_GT(count, 0);
    const QByteArray tail = sent.right(count);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(board.Model().CellByte(i), static_cast<std::uint8_t>(tail[i])) << "cell " << i;
        ASSERT_EQ(board.Model().CellKind(i), bkReceived) << "cell " << i;
    }
}

TEST_F(ReceiveTest, AnEventIsReadInBlocksOf1024) {
    struct Case {
        const char *name;
        int size;
        QList<int> blocks;
    } cases[] = {
        {"3000 bytes", 3000, {1024, 1024, 952}},
        {"exactly one block", 1024, {1024}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TfrmMain &w = MakeWindow();
        ASSERT_TRUE(OpenPortNow(w, 1));
        QSignalSpy added(w.HexBoard, &THexCrtBoard::BytesAdded);
        peer1.peerWrite(QByteArray(c.size, 'z'));
        // Let every byte arrive before the window handles anything, so one event carries all.
        for (int i = 0;
             i < 200 && w.apdComPort->LineStatus().ReceivedWaiting < std::uint32_t(c.size); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(w.apdComPort->LineStatus().ReceivedWaiting, std::uint32_t(c.size));
        ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == c.size; }));
        QList<int> blocks;
        for (const QList<QVariant> &call : added) {
            blocks.append(call[0].toInt());
        }
        EXPECT_EQ(blocks, c.blocks);
    }
}

TEST_F(ReceiveTest, AFloodWhileTheWindowIsBusyLosesNothingAndLightsNoError) {
    // 50 MB flat out into the shown window with the board and the terminal live; three seconds
    // in the middle the window's thread is stuck. The port's buffer fills, the port stops
    // reading, and the writer's blocking writes wait until the window takes bytes again.
    const std::size_t total = 50'000'000;
    const std::size_t bufferSize = 1u << 20;
    const std::size_t driverSlack = 1u << 20;
    // The port dialog comes with the first activation and selects the open port, which reopens
    // it and so flushes what the device holds; it has been and gone before the flood starts.
    bool dialogRan = false;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &) {
        dialogRan = true;
        return TfrmSetupComPort::mrCancel;
    });
    w.show();
    ASSERT_TRUE(WaitFor([&] { return dialogRan; }));
    ASSERT_TRUE(OpenPortNow(w, 1));

    StreamChecksum onBoard;
    QObject::connect(w.HexBoard, &THexCrtBoard::BytesAdded, [&](int n, TByteKind kind) {
        if (kind != bkReceived) {
            return;
        }
        const int end = w.HexBoard->ByteCount();
        for (int i = end - n; i < end; ++i) {
            const std::uint8_t byte = w.HexBoard->Model().CellByte(i);
            onBoard.Add(&byte, 1);
        }
    });
    bool errorLit = false;
    bool receiveLit = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        errorLit = errorLit || w.litError->Lit();
        receiveLit = receiveLit || w.litRxD->Lit();
    });
    watch.start(10);

    const std::size_t residentBefore = ResidentBytes();
    PtyFlood writer(peer1.masterFd(), total);
    writer.Start();
    ASSERT_TRUE(WaitFor([&] { return onBoard.Count() >= 10'000'000 || writer.Failed(); }, 120'000));
    const std::size_t writtenAtBusy = writer.Written();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::size_t writtenWhileBusy = writer.Written() - writtenAtBusy;

    ASSERT_TRUE(WaitFor([&] { return onBoard.Count() >= total || writer.Failed(); }, 300'000))
        << onBoard.Count() << " bytes on the board, " << writer.Written() << " written, "
        << w.apdComPort->LineStatus().ReceivedWaiting << " waiting in the port "
        << errors.join(QLatin1Char('\n')).toStdString();
    writer.Join();
    // A few more ticks of the lights, which would show a loss counted at the very end.
    QTest::qWait(300);
    ASSERT_FALSE(writer.Failed());
    EXPECT_EQ(onBoard.Count(), total);
    EXPECT_EQ(onBoard.Sum(), writer.Checksum().Sum()) << "bytes lost, doubled or out of order";
    EXPECT_LE(writtenWhileBusy, bufferSize + driverSlack)
        << "the writer was not held back while the window was busy";
    if (ResidentMemoryShowsUse) {
        EXPECT_LE(writer.PeakResident(), residentBefore + (32u << 20))
            << "memory grew by " << (writer.PeakResident() - residentBefore) / 1024 << " KiB";
    }
    EXPECT_TRUE(receiveLit) << "the lights did not follow the flood";
    EXPECT_FALSE(errorLit);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}
