#include "WindowFixture.h"

#include "HexCrtBoard.h"

#include <QSignalSpy>
#include <random>
#include <thread>

using ReceiveTest = WindowFixture;

TEST_F(ReceiveTest, EveryReceivedByteReachesTheBoardInOrder) {
    TfrmMain &w = MakeWindow();
    ASSERT_TRUE(w.OpenPort(1));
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
        ASSERT_TRUE(w.OpenPort(1));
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
