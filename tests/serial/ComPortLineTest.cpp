#include "PortTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

TEST_F(PortFixture, ClosingLowersDtrAndRtsAndTheDeviceHangsUpOnClose) {
    struct Case {
        const char *name;
        void (*close)(std::unique_ptr<TComPort> &port, PtyPair &pty);
    };
    const Case cases[] = {
        {"closed by the window", [](auto &port, auto &) { port->SetOpen(false); }},
        {"port destroyed as the program quits", [](auto &port, auto &) { port.reset(); }},
        {"line lost",
         [](auto &port, auto &pty) {
             pty.closePeer();
             ASSERT_TRUE(WaitUntil([&] { return !port->Open(); }));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair peer;
        ScopedPortList list(QStringList{QString::fromStdString(peer.devicePath())});
        auto fake = std::make_shared<FakeLineDevice>();
        auto owner = std::make_unique<TComPort>();
        owner->SetLineDevice(fake);
        owner->SetComNumber(1);
        OpenNow(*owner);
        EXPECT_EQ(fake->DtrRtsChanges(), std::vector<bool>{true});
        // The peer's side of a pseudo-terminal reads the device's own settings.
        termios2 t{};
        ASSERT_EQ(::ioctl(peer.masterFd(), TCGETS2, &t), 0);
        EXPECT_NE(t.c_cflag & HUPCL, 0u) << "a crash would leave DTR and RTS raised";
        c.close(owner, peer);
        // The port's thread lowers them as it closes.
        EXPECT_TRUE(WaitUntil([&] { return fake->DtrRtsChanges().size() == 2; }));
        EXPECT_EQ(fake->DtrRtsChanges(), (std::vector<bool>{true, false}));
    }
}

TEST_F(PortFixture, LightSourcesFollowTheLineDevice) {
    auto fake = std::make_shared<FakeLineDevice>();
    // Counters run from before the opening; the port reports what happened since.
    fake->Change([](TLineCounters &c) {
        c.Ring = 7;
        c.Frame = 3;
        c.Break = 1;
    });
    port->SetLineDevice(fake);
    port->SetComNumber(1);
    OpenNow(*port);
    EXPECT_EQ(port->LineStatus().Counters.Ring, 0u);
    EXPECT_EQ(port->LineStatus().Counters.Frame, 0u);

    struct Case {
        const char *name;
        TModemLines lines;
        void (*event)(TLineCounters &);
        TModemLines expectLines;
        TLineCounters expectSinceOpen; // running totals after this and the earlier rows
    };
    const Case cases[] = {
        {"CTS up",
         {true, false, false, false},
         [](TLineCounters &) {},
         {true, false, false, false},
         {}},
        {"DSR up",
         {false, true, false, false},
         [](TLineCounters &) {},
         {false, true, false, false},
         {}},
        {"DCD up",
         {false, false, true, false},
         [](TLineCounters &) {},
         {false, false, true, false},
         {}},
        {"ring pulse ends", {}, [](TLineCounters &c) { ++c.Ring; }, {}, {1, 0, 0, 0, 0, 0}},
        {"break received", {}, [](TLineCounters &c) { ++c.Break; }, {}, {1, 1, 0, 0, 0, 0}},
        {"framing error", {}, [](TLineCounters &c) { ++c.Frame; }, {}, {1, 1, 1, 0, 0, 0}},
        {"parity and overrun errors",
         {false, false, false, true},
         [](TLineCounters &c) {
             ++c.Parity;
             c.Overrun += 2;
             ++c.BufOverrun;
         },
         {false, false, false, true},
         {1, 1, 1, 1, 2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->Set(c.lines);
        fake->Change(c.event);
        // The port's thread reads the device at the lights' tick and publishes what it read.
        TLineStatus status;
        const auto shown = [&] {
            status = port->LineStatus();
            const TModemLines &l = status.Lines;
            const TLineCounters &n = status.Counters;
            const TLineCounters &e = c.expectSinceOpen;
            return l.CTS == c.expectLines.CTS && l.DSR == c.expectLines.DSR &&
                   l.DCD == c.expectLines.DCD && l.RI == c.expectLines.RI && n.Ring == e.Ring &&
                   n.Break == e.Break && n.Frame == e.Frame && n.Parity == e.Parity &&
                   n.Overrun == e.Overrun && n.BufOverrun == e.BufOverrun;
        };
        EXPECT_TRUE(WaitUntil(shown));
        EXPECT_EQ(status.Lines.CTS, c.expectLines.CTS);
        EXPECT_EQ(status.Lines.DSR, c.expectLines.DSR);
        EXPECT_EQ(status.Lines.DCD, c.expectLines.DCD);
        EXPECT_EQ(status.Lines.RI, c.expectLines.RI);
        EXPECT_EQ(status.Counters.Ring, c.expectSinceOpen.Ring);
        EXPECT_EQ(status.Counters.Break, c.expectSinceOpen.Break);
        EXPECT_EQ(status.Counters.Frame, c.expectSinceOpen.Frame);
        EXPECT_EQ(status.Counters.Parity, c.expectSinceOpen.Parity);
        EXPECT_EQ(status.Counters.Overrun, c.expectSinceOpen.Overrun);
        EXPECT_EQ(status.Counters.BufOverrun, c.expectSinceOpen.BufOverrun);
    }

    port->SetOpen(false);
    fake->Set({true, true, true, true});
    const TLineStatus closed = port->LineStatus();
    EXPECT_FALSE(closed.Lines.CTS || closed.Lines.DSR || closed.Lines.DCD || closed.Lines.RI)
        << "a closed port shows every line low";
}

TEST_F(PortFixture, APseudoTerminalShowsLinesLowAndCountsItsOwnTraffic) {
    port->SetComNumber(1);
    OpenNow(*port);
    TLineStatus status = port->LineStatus();
    EXPECT_FALSE(status.Lines.CTS || status.Lines.DSR || status.Lines.DCD || status.Lines.RI);
    EXPECT_EQ(status.Counters.Ring + status.Counters.Break + status.Counters.Frame, 0u);
    EXPECT_TRUE(status.OutputEmpty);
    EXPECT_EQ(status.ReceivedWaiting, 0u);

    pty.peerWrite("abcd");
    ASSERT_TRUE(WaitUntil([&] { return port->LineStatus().ReceivedWaiting == 4; }));
    port->WriteString("xyz");
    ASSERT_EQ(pty.peerRead(3, std::chrono::seconds(5)), QByteArray("xyz"));
    EXPECT_TRUE(WaitUntil([&] { return port->LineStatus().OutputEmpty; }));
    status = port->LineStatus();
    EXPECT_EQ(status.BytesWritten, 3u);
}

} // namespace

// New settings wait on the port's thread for the bytes queued before them: the window's thread
// asks and goes on, the queued bytes reach the peer under the old settings, and the new ones are
// in force after them.
TEST_F(PortFixture, NewSettingsWaitForTheQueuedBytesOnThePortsThread) {
    const auto peerSpeed = [this] {
        termios2 t{};
        EXPECT_EQ(::ioctl(pty.masterFd(), TCGETS2, &t), 0);
        return t.c_ospeed;
    };
    // How much the pseudo-terminal holds for a peer that reads nothing, measured on the device
    // before the port has it: past that, bytes stay in the port's own queue.
    std::size_t capacity = 0;
    {
        const int fd = ::open(pty.devicePath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        ASSERT_GE(fd, 0);
        const std::string filler(256, 'a');
        for (ssize_t n = 0; (n = ::write(fd, filler.data(), filler.size())) > 0;) {
            capacity += static_cast<std::size_t>(n);
        }
        ::close(fd);
        ASSERT_EQ(static_cast<std::size_t>(pty.peerRead(capacity, std::chrono::seconds(10)).size()),
                  capacity);
    }
    port->SetBaud(300);
    OpenAndCollect();
    ASSERT_EQ(peerSpeed(), 300u);
    // The peer reads nothing yet: the port's thread fills the pseudo-terminal, and what is given
    // beyond its capacity (with room for the pseudo-terminal taking writes of another size a
    // little differently) stays in the port's queue, whenever the thread runs.
    QByteArray sent;
    int block = 0;
    while (static_cast<std::size_t>(sent.size()) < capacity + 16 * 1024) {
        const QByteArray bytes = RandomBytes(1000, static_cast<unsigned>(++block));
        std::size_t taken = 0;
        ASSERT_TRUE(WaitUntil([&] {
            taken += port->WriteSome(
                std::string_view(bytes.constData() + taken, bytes.size() - taken));
            return taken == static_cast<std::size_t>(bytes.size());
        })) << "the port's queue took no more after " << sent.size() + taken << " bytes";
        sent += bytes;
    }

    QSignalSpy applied(port.get(), &TComPort::LineSettingsApplied);
    QSignalSpy refused(port.get(), &TComPort::LineSettingsRefused);
    port->SetLineSettings({9600, ParityNone, 8, StopBitsOne});
    // Asked for, and reported as asked for, while the bytes before it still wait.
    EXPECT_EQ(port->Baud(), 9600);
    EXPECT_LT(port->FreeOutputSpace(), port->OutSize());
    EXPECT_TRUE(applied.isEmpty());
    EXPECT_EQ(peerSpeed(), 300u) << "the line changed before the queued bytes went out";
    // Bytes written after the change go out after it.
    ASSERT_EQ(port->WriteSome("after"), 5u);
    sent += "after";

    // A pseudo-terminal hands written bytes to its peer at once, so the change comes as soon as
    // the queued bytes have been handed on.
    const QByteArray got = pty.peerRead(sent.size(), std::chrono::seconds(30));
    EXPECT_TRUE(got == sent) << "got " << got.size() << " of " << sent.size() << " bytes";
    ASSERT_TRUE(WaitUntil([&] { return !applied.isEmpty(); }));
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_EQ(peerSpeed(), 9600u);
}
