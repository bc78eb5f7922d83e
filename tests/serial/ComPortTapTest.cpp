#include "PortTestSupport.h"

#include <QCoreApplication>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Records what a port hands to its tap.
class RecordingTap : public TPortTap {
public:
    struct Block {
        TDirection Direction;
        TTime Time;
        QByteArray Bytes;
    };
    struct Happening {
        TEvent Event;
        std::string Text;
        TLineSettings Line;
    };

    void Bytes(TDirection direction, TTime time, const std::uint8_t *data,
               std::size_t size) override {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back({direction, time,
                            QByteArray(reinterpret_cast<const char *>(data),
                                       static_cast<qsizetype>(size))});
    }
    void Event(TEvent event, TTime, const std::string &text, const TLineSettings &line) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({event, text, line});
    }
    bool Behind() const override { return m_behind.load(); }
    void SetBehind(bool behind) { m_behind = behind; }

    std::vector<Block> Blocks() {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }
    std::vector<Happening> Events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    QByteArray All(TDirection direction) {
        QByteArray all;
        for (const Block &block : Blocks()) {
            if (block.Direction == direction) {
                all += block.Bytes;
            }
        }
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<Block> m_blocks;
    std::vector<Happening> m_events;
    std::atomic<bool> m_behind{false};
};

// Every byte both ways reaches the tap with its time, the window's reads get the same times
// block by block, and the port's openings, changes and closings come as events.
TEST_F(PortFixture, TheTapSeesEveryByteWithItsReadTimeAndThePortsEvents) {
    auto tap = std::make_shared<RecordingTap>();
    port->SetTap(tap);
    port->SetBaud(9600);
    port->SetComNumber(1);
    OpenNow(*port);
    ASSERT_TRUE(port->Open());

    std::vector<TComPort::TReadBlock> readBlocks;
    QByteArray read;
    TPortTap::TTime lastHandled = 0;
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        lastHandled = TPortTap::Now();
        std::vector<char> buffer(count);
        std::vector<TComPort::TReadBlock> blocks;
        port->ReadBytes(buffer.data(), count, blocks);
        read.append(buffer.data(), count);
        std::uint32_t total = 0;
        for (const TComPort::TReadBlock &block : blocks) {
            total += block.Size;
        }
        EXPECT_EQ(total, count) << "the blocks cover the bytes read, no more";
        readBlocks.insert(readBlocks.end(), blocks.begin(), blocks.end());
    });

    // Two frames with a pause between them that the times must show.
    pty.peerWrite("first");
    ASSERT_TRUE(WaitUntil([&] { return read.size() == 5; }));
    const auto pauseStart = TPortTap::Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the pause being measured
    pty.peerWrite("second");
    ASSERT_TRUE(WaitUntil([&] { return read.size() == 11; }));
    EXPECT_EQ(read, QByteArray("firstsecond"));
    EXPECT_EQ(tap->All(TPortTap::TDirection::Received), read);

    // The window's blocks carry the tap's times, in order.
    std::vector<TPortTap::TTime> tapTimes;
    for (const RecordingTap::Block &block : tap->Blocks()) {
        for (qsizetype i = 0; i < block.Bytes.size(); ++i) {
            tapTimes.push_back(block.Time);
        }
    }
    std::vector<TPortTap::TTime> readTimes;
    for (const TComPort::TReadBlock &block : readBlocks) {
        readTimes.insert(readTimes.end(), block.Size, block.Time);
    }
    EXPECT_EQ(readTimes, tapTimes);
    ASSERT_EQ(readTimes.size(), 11u);
    const double gapMs = double(readTimes[5] - readTimes[4]) / 1000.0;
    EXPECT_GE(gapMs, 50.0);
    EXPECT_GE(readTimes[5] - pauseStart, 50000);
    EXPECT_LE(readTimes[5], lastHandled) << "stamped when read, before the window saw it";

    // Sent bytes: straight to the device and through the queue alike.
    port->WriteString("out");
    port->WriteString(std::string(3000, 'q'));
    EXPECT_EQ(pty.peerRead(3003, std::chrono::seconds(5)).size(), 3003);
    ASSERT_TRUE(WaitUntil([&] { return tap->All(TPortTap::TDirection::Sent).size() == 3003; }));
    EXPECT_EQ(tap->All(TPortTap::TDirection::Sent), QByteArray("out") + QByteArray(3000, 'q'));

    ApplyNow(*port, WithBaud(*port, 19200));
    port->SetOpen(false);
    ASSERT_TRUE(WaitUntil([&] { return tap->Events().size() >= 3; }));
    const std::vector<RecordingTap::Happening> events = tap->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Event, TPortTap::TEvent::Opened);
    EXPECT_EQ(events[0].Line.Baud, 9600);
    EXPECT_NE(events[0].Text.find(pty.devicePath()), std::string::npos) << events[0].Text;
    EXPECT_EQ(events[1].Event, TPortTap::TEvent::SettingsChanged);
    EXPECT_EQ(events[1].Line.Baud, 19200);
    EXPECT_EQ(events[2].Event, TPortTap::TEvent::Closed);
}

// A line that goes away is an event too, and a tap taken away hears nothing more.
TEST_F(PortFixture, ALostLineIsAnEventAndAnUnsetTapHearsNothing) {
    auto tap = std::make_shared<RecordingTap>();
    port->SetTap(tap);
    OpenAndCollect();
    pty.peerWrite("x");
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }));
    pty.closePeer();
    ASSERT_TRUE(WaitUntil([&] { return !port->Open(); }));
    ASSERT_TRUE(WaitUntil([&] { return tap->Events().size() == 2; }));
    EXPECT_EQ(tap->Events()[1].Event, TPortTap::TEvent::Lost);

    port->SetTap(nullptr);
    const std::size_t blocks = tap->Blocks().size();
    PtyPair other;
    port->Reopen(QString::fromStdString(other.devicePath()));
    ASSERT_TRUE(WaitUntil([&] { return port->Open(); }));
    other.peerWrite("unheard");
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 8; }));
    EXPECT_EQ(tap->Blocks().size(), blocks);
    EXPECT_EQ(tap->Events().size(), 2u);
}

// A tap that is behind (a capture whose disk does not keep up) holds the device's input back
// instead of losing any of it: the peer is held back, and once the tap caught up every byte
// reaches both the window and the tap, in order.
TEST_F(PortFixture, ATapThatIsBehindHoldsTheInputBackAndLosesNothing) {
    auto tap = std::make_shared<RecordingTap>();
    tap->SetBehind(true);
    port->SetTap(tap);
    OpenAndCollect();
    const QByteArray stream = RandomBytes(2 << 20, 11);
    std::atomic<bool> held{false};
    std::thread writer([&] {
        const int fd = pty.masterFd();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        for (qsizetype at = 0; at < stream.size();) {
            const ssize_t n = ::write(fd, stream.constData() + at,
                                      static_cast<std::size_t>(stream.size() - at));
            if (n > 0) {
                at += n;
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) == 0) {
                held = true; // no room for a tenth of a second: nobody reads
            }
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); })) << "the peer was never held back";
    EXPECT_EQ(received.size(), 0) << "the port read while its tap was behind";
    EXPECT_TRUE(tap->Blocks().empty());

    tap->SetBehind(false);
    ASSERT_TRUE(WaitUntil([&] { return received.size() >= stream.size(); },
                          std::chrono::seconds(30)));
    writer.join();
    EXPECT_TRUE(received == stream);
    EXPECT_TRUE(tap->All(TPortTap::TDirection::Received) == stream);
}

} // namespace
