#include "PortTestSupport.h"
#include "PtyFlood.h"

#include <QCoreApplication>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Queues all bytes, waiting for room through OutputSpaceFreed rather than by polling.
void SendAll(TComPort &port, const QByteArray &bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const qsizetype room = port.FreeOutputSpace();
        if (room == 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        const qsizetype part = std::min(room, bytes.size() - sent);
        port.WriteString(std::string_view(bytes.constData() + sent, static_cast<size_t>(part)));
        sent += part;
    }
}

// Waits, as an owner busy with something else, until `done` holds: the owner's thread runs no
// events meanwhile, so nothing the port tells it is taken. False when the time is up.
bool WaitWithoutEvents(const std::function<bool()> &done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits, without running the event loop, until the port's thread has taken `count` bytes.
bool WaitForWaiting(TComPort &port, std::uint32_t count) {
    return WaitWithoutEvents([&] { return port.LineStatus().ReceivedWaiting >= count; }) &&
           port.LineStatus().ReceivedWaiting == count;
}

TEST_F(PortFixture, RandomBytesStreamBothWaysAtOnceWithNothingLost) {
    const std::size_t size = 4u << 20;
    const QByteArray toPort = RandomBytes(size, 1);
    const QByteArray fromPort = RandomBytes(size, 2);
    OpenAndCollect();

    QByteArray peerGot;
    std::thread peerWriter([&] { pty.peerWrite(toPort); });
    std::thread peerReader([&] { peerGot = pty.peerRead(size, std::chrono::seconds(120)); });
    SendAll(*port, fromPort);
    EXPECT_TRUE(
        WaitUntil([&] { return received.size() >= toPort.size(); }, std::chrono::seconds(120)));
    peerWriter.join();
    peerReader.join();

    EXPECT_EQ(received.size(), toPort.size());
    EXPECT_TRUE(received == toPort) << "received bytes differ from what the peer sent";
    EXPECT_EQ(peerGot.size(), fromPort.size());
    EXPECT_TRUE(peerGot == fromPort) << "the peer got different bytes from what the port sent";
    const TLineStatus status = port->LineStatus();
    EXPECT_EQ(status.BytesWritten, size);
}

TEST_F(PortFixture, NothingIsLostWhileTheWindowIsBusyForSeconds) {
    const QByteArray bytes = RandomBytes(1u << 20, 3);
    OpenAndCollect();
    std::atomic<bool> peerDone{false};
    std::thread peer([&] {
        pty.peerWrite(bytes);
        peerDone = true;
    });
    // The owner's thread runs no events until the peer has written everything, as a window
    // stuck in a long job: the port's thread alone takes the whole megabyte in. (How long that
    // takes is a figure of bench/comm_throughput.)
    EXPECT_TRUE(WaitWithoutEvents([&] { return peerDone.load(); }, std::chrono::seconds(60)))
        << "the port stopped reading while its owner was busy";
    EXPECT_TRUE(WaitUntil([&] { return received.size() >= bytes.size(); }));
    peer.join();
    EXPECT_TRUE(received == bytes);
}

TEST_F(PortFixture, AFloodWhileTheOwnerIsBusyHoldsTheWriterBackAndLosesNothing) {
    // 50 MB flat out; three seconds in the middle the owner's thread runs no events, as a
    // window stuck in a long job. The buffer fills and the port stops reading, so the writer's
    // blocking writes wait instead of bytes being dropped or memory growing.
    const std::size_t total = 50'000'000;
    const std::size_t bufferSize = 1u << 20;
    // What the pseudo-terminal itself holds between the writer and the port, with room to spare.
    const std::size_t driverSlack = 1u << 20;
    port->SetComNumber(1);
    OpenNow(*port);
    StreamChecksum got;
    std::uint32_t mostWaiting = 0;
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        char block[8192];
        port->ReadBytes(block, count);
        got.Add(block, count);
    });
    const std::size_t residentBefore = ResidentBytes();
    PtyFlood writer(pty.masterFd(), total);
    writer.Start();

    ASSERT_TRUE(WaitUntil([&] { return got.Count() >= 10'000'000; }, std::chrono::seconds(120)));
    const std::size_t writtenAtBusy = writer.Written();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::size_t writtenWhileBusy = writer.Written() - writtenAtBusy;
    mostWaiting = port->LineStatus().ReceivedWaiting;

    ASSERT_TRUE(WaitUntil([&] { return got.Count() >= total || writer.Failed(); },
                          std::chrono::seconds(300)));
    writer.Join();
    ASSERT_FALSE(writer.Failed());
    EXPECT_EQ(got.Count(), total);
    EXPECT_EQ(got.Sum(), writer.Checksum().Sum()) << "bytes lost, doubled or out of order";
    EXPECT_LE(writtenWhileBusy, bufferSize + driverSlack)
        << "the writer was not held back while the owner was busy";
    EXPECT_LE(mostWaiting, bufferSize);
    if (ResidentMemoryShowsUse) {
        EXPECT_LE(writer.PeakResident(), residentBefore + (24u << 20))
            << "memory grew by " << (writer.PeakResident() - residentBefore) / 1024 << " KiB";
    }
}

TEST_F(PortFixture, EveryHandlerSeesTheSameBytesAndTheMostReadIsConsumed) {
    port->SetComNumber(1);
    OpenNow(*port);
    struct Seen {
        std::vector<int> counts;
        QByteArrayList blocks;
    };
    Seen first;
    Seen second;
    auto reader = [this](Seen &seen, int most) {
        return [this, &seen, most](std::uint16_t count) {
            seen.counts.push_back(count);
            QByteArray block(std::min<int>(count, most), '\0');
            port->ReadBytes(block.data(), static_cast<std::uint16_t>(block.size()));
            seen.blocks << block;
        };
    };
    port->AddTriggerAvailHandler(reader(first, 3));
    port->AddTriggerAvailHandler(reader(second, 5));

    pty.peerWrite("0123456789");
    ASSERT_TRUE(WaitForWaiting(*port, 10));
    ASSERT_TRUE(WaitUntil([&] { return second.blocks.size() == 2; }));
    EXPECT_EQ(first.counts, (std::vector<int>{10, 5}));
    EXPECT_EQ(first.blocks, (QByteArrayList{"012", "567"}));
    EXPECT_EQ(second.counts, (std::vector<int>{10, 5}));
    EXPECT_EQ(second.blocks, (QByteArrayList{"01234", "56789"}));
    EXPECT_EQ(port->LineStatus().ReceivedWaiting, 0u);
}

TEST_F(PortFixture, EventsCountAtMost8192AndFollowEachOther) {
    port->SetComNumber(1);
    OpenNow(*port);
    std::vector<int> counts;
    QByteArray got;
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        counts.push_back(count);
        QByteArray block(count, '\0');
        port->ReadBytes(block.data(), count);
        got += block;
    });
    const QByteArray bytes = RandomBytes(20000, 4);
    pty.peerWrite(bytes);
    ASSERT_TRUE(WaitForWaiting(*port, 20000));
    ASSERT_TRUE(WaitUntil([&] { return got.size() == bytes.size(); }));
    EXPECT_EQ(counts, (std::vector<int>{8192, 8192, 3616}));
    EXPECT_TRUE(got == bytes);
}

TEST_F(PortFixture, AHandlerThatReadsNothingIsAskedAgainOnlyForNewBytes) {
    port->SetComNumber(1);
    OpenNow(*port);
    std::vector<int> counts;
    port->AddTriggerAvailHandler([&](std::uint16_t count) { counts.push_back(count); });
    pty.peerWrite("x");
    ASSERT_TRUE(WaitUntil([&] { return !counts.empty(); }));
    // Were unread bytes re-announced at once, the event loop would spin and call again and again.
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(counts, std::vector<int>{1});
    pty.peerWrite("y");
    ASSERT_TRUE(WaitUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts.back(), 2) << "unread bytes are reported again with the next event";
    char both[2];
    port->ReadBytes(both, 2);
    EXPECT_EQ(QByteArray(both, 2), QByteArray("xy"))
        << "outside an event reading starts at the oldest byte";
    EXPECT_EQ(port->LineStatus().ReceivedWaiting, 0u);
}

TEST_F(PortFixture, BytesThatArriveWhileTheHandlersRunAreToldEvenWhenTheyReadNothing) {
    // While a dispatch is due the port's thread tells the owner of nothing new; the owner looks
    // again after the handlers whenever bytes came after its look. Here the handlers read
    // nothing of the first byte, and the second comes in while they run: it is the answer a
    // lock-step protocol waits for, and nothing else comes until it has been told.
    port->SetComNumber(1);
    OpenNow(*port);
    std::vector<int> counts;
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        counts.push_back(count);
        if (counts.size() == 1) {
            pty.peerWrite("b");
            EXPECT_TRUE(WaitWithoutEvents([&] { return port->LineStatus().ReceivedWaiting == 2; }))
                << "the port's thread did not take the second byte in";
        }
    });
    pty.peerWrite("a");
    ASSERT_TRUE(WaitUntil([&] { return counts.size() >= 2; }))
        << "the byte that came while the handlers ran was never told";
    EXPECT_EQ(counts, (std::vector<int>{1, 2}));
}

TEST_F(PortFixture, AHandlerRunningANestedEventLoopIsNotReentered) {
    // A handler may show a modal box, which runs events while it waits; bytes arriving then
    // must neither re-enter the handler nor be lost or delivered twice.
    port->SetComNumber(1);
    OpenNow(*port);
    QByteArray got;
    int depth = 0;
    int deepest = 0;
    bool nestedOnce = false;
    const QByteArray later = RandomBytes(30000, 8);
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        ++depth;
        deepest = std::max(deepest, depth);
        QByteArray block(count, '\0');
        port->ReadBytes(block.data(), count);
        got += block;
        if (!nestedOnce) {
            nestedOnce = true;
            // Sending makes the port's thread report freed output space during the nested
            // loop, as receiving more does.
            port->WriteString("echo");
            pty.peerWrite(later);
            WaitUntil([] { return false; }, std::chrono::milliseconds(300));
        }
        --depth;
    });
    pty.peerWrite("first");
    ASSERT_TRUE(WaitUntil([&] { return got.size() >= 5 + later.size(); }));
    WaitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(got == "first" + later) << got.size() << " bytes delivered";
}

TEST_F(PortFixture, AFailingHandlerIsReportedAndOthersStillRead) {
    QStringList failures;
    QObject::connect(port.get(), &TComPort::HandlerFailed,
                     [&](const QString &message) { failures << message; });
    port->AddTriggerAvailHandler([](std::uint16_t) { throw std::runtime_error("handler broke"); });
    const int removed = port->AddTriggerAvailHandler([](std::uint16_t) { FAIL(); });
    port->RemoveTriggerAvailHandler(removed);
    OpenAndCollect();
    pty.peerWrite("abc");
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, QByteArray("abc"));
    EXPECT_EQ(failures, QStringList{"handler broke"});
    EXPECT_TRUE(port->Open());
}

TEST_F(PortFixture, ReadWriteAndFreeSpaceAtTheirLimits) {
    // Closed.
    char buffer[8];
    EXPECT_EQ(port->FreeOutputSpace(), 4096);
    port->SetOutSize(100);
    EXPECT_EQ(port->FreeOutputSpace(), 100);
    port->SetOutSize(4096);
    EXPECT_THROW(port->WriteString("x"), EComPortError);
    EXPECT_NO_THROW(port->WriteString(""));
    EXPECT_THROW(port->ReadBytes(buffer, 1), EComPortError);

    port->SetComNumber(1);
    OpenNow(*port);
    int freed = 0;
    QObject::connect(port.get(), &TComPort::OutputSpaceFreed, [&] { ++freed; });

    // Reading: more than is waiting throws and consumes nothing.
    pty.peerWrite("12345");
    ASSERT_TRUE(WaitForWaiting(*port, 5));
    EXPECT_THROW(port->ReadBytes(buffer, 6), EComPortError);
    EXPECT_EQ(port->LineStatus().ReceivedWaiting, 5u);
    port->ReadBytes(buffer, 0);
    port->ReadBytes(buffer, 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("12345"));
    EXPECT_THROW(port->ReadBytes(buffer, 1), EComPortError);

    // Writing: more than the queue holds throws and queues nothing.
    EXPECT_THROW(port->WriteString(std::string(4097, 'a')), EComPortError);
    EXPECT_EQ(port->LineStatus().BytesWritten, 0u);

    // The port's thread writes what is queued; the room is back once the device took it.
    port->WriteString("hello");
    EXPECT_EQ(pty.peerRead(5, std::chrono::seconds(5)), QByteArray("hello"));
    EXPECT_TRUE(WaitUntil([&] { return port->FreeOutputSpace() == 4096; }));

    // With the peer not reading, the line backs up and the queue fills to exactly nothing free.
    QByteArray queued;
    int stillFull = 0;
    while (stillFull < 5) {
        const std::uint16_t room = port->FreeOutputSpace();
        if (room == 0) {
            ++stillFull;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        stillFull = 0;
        const QByteArray part = RandomBytes(room, static_cast<unsigned>(queued.size()));
        port->WriteString(part.toStdString());
        queued += part;
        ASSERT_LT(queued.size(), 16 << 20) << "the line never backed up";
    }
    EXPECT_THROW(port->WriteString("z"), EComPortError);
    EXPECT_EQ(port->LineStatus().BytesWritten, static_cast<std::uint64_t>(5 + queued.size()));
    EXPECT_FALSE(port->LineStatus().OutputEmpty);

    // The peer drains the line; the room comes back and is announced.
    const QByteArray peerGot = pty.peerRead(queued.size(), std::chrono::seconds(30));
    EXPECT_TRUE(peerGot == queued) << "the peer got " << peerGot.size() << " of " << queued.size()
                                   << " bytes or different ones";
    EXPECT_TRUE(WaitUntil([&] { return port->FreeOutputSpace() == 4096; }));
    EXPECT_TRUE(WaitUntil([&] { return freed > 0; }));
    // The system's queue is read at the lights' tick on the port's thread.
    EXPECT_TRUE(WaitUntil([&] { return port->LineStatus().OutputEmpty; }));

    port->SetOpen(false);
    EXPECT_EQ(port->FreeOutputSpace(), 4096);
}

// WriteSome takes part of what it is offered: as much as the bulk queue holds, more than the
// send queue's room. The queued bytes go on as the peer reads, and the room that makes is
// announced, so a sender waiting for it never stalls.
TEST_F(PortFixture, WriteSomeTakesWhatTheLineHoldsAndAnnouncesTheRoomAfterwards) {
    EXPECT_EQ(port->WriteSome("x"), 0u); // closed
    port->SetComNumber(1);
    OpenNow(*port);
    int freed = 0;
    QObject::connect(port.get(), &TComPort::OutputSpaceFreed, [&] { ++freed; });

    const QByteArray offered = RandomBytes(4 << 20, 7);
    std::size_t taken = port->WriteSome(std::string_view(offered.constData(), offered.size()));
    ASSERT_GT(taken, 4096u) << "a bulk sender gets no more room than the send queue's";
    EXPECT_EQ(port->LineStatus().BytesWritten, taken);
    // Nobody reads: offered on, the line backs up and the port takes no more.
    ASSERT_TRUE(WaitUntil([&] {
        const std::size_t more =
            port->WriteSome(std::string_view(offered.constData() + taken, offered.size() - taken));
        taken += more;
        return more == 0;
    }));
    ASSERT_LT(taken, std::size_t(offered.size()));

    // The peer reads: the queued bytes follow in order, and room is announced.
    QByteArray peerGot = pty.peerRead(taken, std::chrono::seconds(30));
    ASSERT_EQ(peerGot.size(), qsizetype(taken));
    EXPECT_TRUE(WaitUntil([&] { return freed > 0 && port->FreeOutputSpace() == 4096; }));

    // Offered again after the room came, the rest follows in order to the last byte.
    while (taken < std::size_t(offered.size())) {
        const std::size_t more =
            port->WriteSome(std::string_view(offered.constData() + taken, offered.size() - taken));
        if (more == 0) {
            ASSERT_TRUE(WaitUntil([&] { return port->FreeOutputSpace() > 0; }));
            continue;
        }
        peerGot += pty.peerRead(more, std::chrono::seconds(30));
        taken += more;
    }
    EXPECT_TRUE(peerGot == offered) << "the peer got " << peerGot.size() << " of " << offered.size()
                                    << " bytes or different ones";
}

// A discard can come while the port's thread is writing queued bytes outside its lock: the
// thread must not take those bytes out of the queue a second time, or the queue's count runs
// below zero and the port takes nothing more for good.
TEST_F(PortFixture, DiscardsWhileThePortsThreadWritesLeaveTheQueueSound) {
    port->SetComNumber(1);
    OpenNow(*port);
    std::atomic<bool> reading{true};
    std::atomic<std::size_t> read{0};
    std::thread peer([&] {
        char buffer[4096];
        while (reading.load()) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
                if (n > 0) {
                    read += static_cast<std::size_t>(n);
                }
            }
        }
    });
    const std::string block(4096, 'q');
    for (int round = 0; round < 3000; ++round) {
        // Keeps the thread busy writing, then throws away what waits: at once in even rounds,
        // and in odd ones once the thread has begun to write, so that discards meet the
        // thread inside a write however the threads are scheduled.
        std::size_t queued = 0;
        for (int i = 0; i < 8; ++i) {
            queued += port->WriteSome(block);
        }
        if (round % 2 == 1) {
            ASSERT_TRUE(WaitUntil([&] { return port->QueuedOutput() < queued; }))
                << "round " << round << ": the port's thread never began to write";
        }
        port->DiscardOutput();
        ASSERT_TRUE(WaitUntil([&] { return port->LineStatus().OutputEmpty; }))
            << "round " << round << ": the queue never emptied again";
        ASSERT_EQ(port->FreeOutputSpace(), 4096) << "round " << round;
    }
    reading = false;
    peer.join();
    EXPECT_GT(read.load(), 0u);
}

TEST_F(PortFixture, HangUpDeliversEverythingReceivedBeforeIt) {
    port->SetComNumber(1);
    OpenNow(*port);
    QByteArray got;
    // Small reads leave bytes for later events, which queue behind the hang-up notice.
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        QByteArray block(std::min<int>(count, 100), '\0');
        port->ReadBytes(block.data(), static_cast<std::uint16_t>(block.size()));
        got += block;
    });
    QStringList lost;
    QObject::connect(port.get(), &TComPort::LineLost, [&](const QString &why) {
        lost << why;
        EXPECT_FALSE(port->Open()) << "the port closes before the notice";
    });
    const QByteArray bytes = RandomBytes(5000, 5);
    pty.peerWrite(bytes);
    ASSERT_TRUE(WaitForWaiting(*port, 5000));
    const int fdsOpen = OpenFdCount();
    pty.closePeer();
    // This thread looks at nothing until the port's thread has seen the hang-up and let go of
    // the device, so that the notice and nearly all the bytes are waiting together.
    ASSERT_TRUE(WaitWithoutEvents([&] { return OpenFdCount() == fdsOpen - 2; }))
        << "the port's thread kept the device after the hang-up";
    ASSERT_TRUE(WaitUntil([&] { return !lost.isEmpty(); }));
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes delivered";
}

TEST_F(PortFixture, HangUpWhileStreamingClosesThePortAndTellsOnce) {
    const int fdsClosed = OpenFdCount();
    OpenAndCollect();
    QStringList lost;
    std::vector<bool> openChanges;
    QObject::connect(port.get(), &TComPort::LineLost, [&](const QString &why) { lost << why; });
    QObject::connect(port.get(), &TComPort::OpenChanged,
                     [&](bool open) { openChanges.push_back(open); });

    const QByteArray bytes = RandomBytes(256u << 10, 6);
    std::thread peer([&] { pty.peerWrite(bytes.left(64u << 10)); });
    // The port streams out too while the line goes away.
    port->WriteString(std::string(4000, 'o'));
    peer.join();
    ASSERT_TRUE(WaitUntil([&] { return received.size() >= (64 << 10); }));
    pty.closePeer();

    ASSERT_TRUE(WaitUntil([&] { return !lost.isEmpty(); }));
    // Once the port's thread has let go of the device nothing more can come from it.
    EXPECT_TRUE(WaitUntil([&] { return OpenFdCount() == fdsClosed - 1; }))
        << "the port left a descriptor open (the peer's is gone)";
    QCoreApplication::processEvents();
    EXPECT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost.value(0).contains(QString::fromStdString(pty.devicePath())))
        << lost.value(0).toStdString();
    EXPECT_EQ(openChanges, (std::vector<bool>{false}));
    EXPECT_FALSE(port->Open());
    EXPECT_TRUE(received == bytes.left(64u << 10));
    EXPECT_THROW(port->WriteString("x"), EComPortError);
}

} // namespace
