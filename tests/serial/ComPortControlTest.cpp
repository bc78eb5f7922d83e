#include "PortTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;
using Call = FakeLineDevice::Call;

long long Milliseconds(FakeLineDevice::Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// What happened on the line, in order: breaks from the line device and bytes handed on from
// the port's tap, whichever thread they came on.
class LineHistory : public TPortTap {
public:
    void Bytes(TDirection direction, TTime, const std::uint8_t *data, std::size_t size) override {
        if (direction == TDirection::Sent) {
            Add("sent " + std::string(reinterpret_cast<const char *>(data), size));
        }
    }
    void Event(TEvent, TTime, const std::string &, const TLineSettings &) override {}
    void Add(const std::string &what) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(what);
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Port 1 on a pseudo-terminal with a scripted line device in place of a UART's ioctls.
class ControlPort : public PortFixture {
protected:
    void SetUp() override {
        port->SetLineDevice(fake);
        port->SetComNumber(1);
    }

    std::vector<Call> CallsOf(Call::Kind kind) {
        std::vector<Call> calls;
        for (const Call &call : fake->Calls()) {
            if (call.What == kind) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    termios2 PeerTermios() {
        termios2 t{};
        EXPECT_EQ(::ioctl(pty.masterFd(), TCGETS2, &t), 0);
        return t;
    }

    std::shared_ptr<FakeLineDevice> fake = std::make_shared<FakeLineDevice>();
};

TEST_F(ControlPort, DtrAndRtsFollowTheUsersChoiceUntilTheNextOpening) {
    QSignalSpy changed(port.get(), &TComPort::ControlLinesChanged);
    // A closed port has nothing to drive: the next opening raises both anyway.
    port->SetDtr(false);
    EXPECT_TRUE(port->Dtr());
    EXPECT_TRUE(fake->Calls().empty());
    OpenNow(*port);
    EXPECT_TRUE(port->Dtr() && port->Rts());

    struct Step {
        const char *name;
        TControlLine line;
        bool raised;
        bool dtr, rts; // as the port reports them afterwards
    };
    const Step steps[] = {
        {"DTR lowered", TControlLine::Dtr, false, false, true},
        {"RTS lowered", TControlLine::Rts, false, false, false},
        {"DTR raised", TControlLine::Dtr, true, true, false},
        {"RTS raised", TControlLine::Rts, true, true, true},
        {"RTS lowered again", TControlLine::Rts, false, true, false},
    };
    std::size_t done = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.line == TControlLine::Dtr) {
            port->SetDtr(step.raised);
        } else {
            port->SetRts(step.raised);
        }
        // The owner sees its choice at once; the port's thread sets the line.
        EXPECT_EQ(port->Dtr(), step.dtr);
        EXPECT_EQ(port->Rts(), step.rts);
        ++done;
        ASSERT_TRUE(WaitUntil([&] { return fake->Calls().size() == done; }));
        const Call last = fake->Calls().back();
        EXPECT_EQ(last.What, step.line == TControlLine::Dtr ? Call::Dtr : Call::Rts);
        EXPECT_EQ(last.On, step.raised);
    }
    EXPECT_EQ(changed.size(), 5);

    // Closing and opening again raises both: the choice held only while the port was open.
    port->SetOpen(false);
    ASSERT_TRUE(WaitUntil([&] { return fake->DtrRtsChanges().size() == 2; }))
        << "closing lowers both once this thread is back in its event loop";
    OpenNow(*port);
    EXPECT_TRUE(port->Dtr() && port->Rts());
    EXPECT_EQ(changed.size(), 6);
    EXPECT_EQ(fake->DtrRtsChanges(), (std::vector<bool>{true, false, true}));
}

// The port dialog closes and opens the port it shows in one go. On the same local device that
// is no closing at all: the port is open again at once, DTR and RTS stay as the user set them
// and bytes queued before go out after nothing. A real close afterwards still lowers both.
TEST_F(ControlPort, OpeningTheSameDeviceAgainAtOnceKeepsTheLineAsItWas) {
    OpenNow(*port);
    port->SetDtr(false);
    ASSERT_TRUE(WaitUntil([&] { return fake->Calls().size() == 1; }));
    QSignalSpy openChanged(port.get(), &TComPort::OpenChanged);
    port->WriteString("before ");

    port->SetOpen(false);
    port->SetOpen(true);
    EXPECT_EQ(port->State(), TPortState::Open) << "open on return, never connecting";
    EXPECT_FALSE(port->Dtr());
    EXPECT_TRUE(port->Rts());
    EXPECT_EQ(openChanged.size(), 2) << "the owner still sees a closing and an opening";
    port->WriteString("after");
    // The far end reading both shows the port's thread went on after the reopen; only then is
    // the absence of any change of DTR and RTS meaningful.
    EXPECT_EQ(pty.peerRead(12, 10s), QByteArray("before after"));
    EXPECT_EQ(fake->DtrRtsChanges(), (std::vector<bool>{true})) << "no pulse of DTR and RTS";
    ASSERT_EQ(fake->Calls().size(), 1u);
    EXPECT_FALSE(fake->Calls()[0].On);

    port->SetOpen(false);
    ASSERT_TRUE(WaitUntil([&] { return fake->DtrRtsChanges().size() == 2; }));
    EXPECT_EQ(fake->DtrRtsChanges(), (std::vector<bool>{true, false}))
        << "a real close lowers both";
}

TEST_F(ControlPort, APulseHoldsTheLineLowForAHundredMilliseconds) {
    OpenNow(*port);
    for (const TControlLine line : {TControlLine::Dtr, TControlLine::Rts}) {
        const Call::Kind kind = line == TControlLine::Dtr ? Call::Dtr : Call::Rts;
        SCOPED_TRACE(kind == Call::Dtr ? "DTR" : "RTS");
        port->Pulse(line);
        ASSERT_TRUE(WaitUntil([&] { return CallsOf(kind).size() == 2; }));
        const std::vector<Call> calls = CallsOf(kind);
        EXPECT_FALSE(calls[0].On);
        EXPECT_TRUE(calls[1].On);
        const long long width = Milliseconds(calls[1].Time - calls[0].Time);
        RecordProperty(kind == Call::Dtr ? "dtr_pulse_ms" : "rts_pulse_ms", int(width));
        EXPECT_GE(width, TComPort::PulseLength - 1);
        EXPECT_LE(width, TComPort::PulseLength + 20);
        EXPECT_TRUE(port->Dtr() && port->Rts()) << "a pulse leaves the line up";
    }
    // A pulse of a lowered line still ends with the line up.
    port->SetDtr(false);
    port->Pulse(TControlLine::Dtr);
    EXPECT_TRUE(port->Dtr());
    ASSERT_TRUE(WaitUntil([&] { return CallsOf(Call::Dtr).size() == 5; }));
    const std::vector<Call> calls = CallsOf(Call::Dtr);
    EXPECT_FALSE(calls[2].On);
    EXPECT_FALSE(calls[3].On);
    EXPECT_TRUE(calls[4].On);
}

TEST_F(ControlPort, ABreakLastsItsLengthAndBytesQueuedMeanwhileWaitForItsEnd) {
    auto history = std::make_shared<LineHistory>();
    fake->OnBreak([history](bool on) { history->Add(on ? "break on" : "break off"); });
    port->SetTap(history);
    OpenAndCollect();
    for (const int length : {100, 250, 1000}) {
        SCOPED_TRACE(length);
        const std::size_t breaksBefore = CallsOf(Call::Break).size();
        const std::size_t eventsBefore = history->Events().size();
        port->WriteString("before");
        port->SendBreak(length);
        port->WriteString("after");
        ASSERT_EQ(pty.peerRead(11, 10s), QByteArray("beforeafter"));
        const std::vector<Call> breaks = CallsOf(Call::Break);
        ASSERT_EQ(breaks.size(), breaksBefore + 2);
        const Call on = breaks[breaksBefore];
        const Call off = breaks[breaksBefore + 1];
        EXPECT_TRUE(on.On);
        EXPECT_FALSE(off.On);
        const long long width = Milliseconds(off.Time - on.Time);
        RecordProperty("break_" + std::to_string(length) + "_ms", int(width));
        EXPECT_GE(width, length - 1);
        EXPECT_LE(width, length + 20);
        // The bytes written before the break go out before it; those written during it wait.
        // The tap hears of bytes just after the device took them, perhaps after the peer.
        ASSERT_TRUE(WaitUntil([&] { return history->Events().size() == eventsBefore + 4; }));
        std::vector<std::string> events = history->Events();
        events.erase(events.begin(), events.begin() + static_cast<long>(eventsBefore));
        EXPECT_EQ(events,
                  (std::vector<std::string>{"sent before", "break on", "break off", "sent after"}));
    }
    EXPECT_THROW(port->SendBreak(TComPort::MinBreakLength - 1), EComPortError);
    EXPECT_THROW(port->SendBreak(TComPort::MaxBreakLength + 1), EComPortError);
    port->SetTap(nullptr);
}

TEST_F(ControlPort, ClosingDuringABreakEndsItAndSendsWhatWaited) {
    OpenNow(*port);
    port->SendBreak(TComPort::MaxBreakLength);
    ASSERT_TRUE(WaitUntil([&] { return CallsOf(Call::Break).size() == 1; }));
    port->WriteString("queued");
    port->SetOpen(false);
    ASSERT_TRUE(WaitUntil([&] { return CallsOf(Call::Break).size() == 2; }, 5s));
    EXPECT_FALSE(CallsOf(Call::Break)[1].On);
    EXPECT_EQ(pty.peerRead(6, 5s), QByteArray("queued"));
}

TEST_F(ControlPort, WithHardwareFlowControlALowCtsHoldsOutputUntilItRises) {
    TLineSettings line = port->LineSettings();
    line.HardwareFlow = true;
    port->SetLineSettings(line);
    fake->Set({false, true, true, false}); // CTS low
    OpenAndCollect();
    EXPECT_TRUE(port->HardwareFlow());
    EXPECT_NE(PeerTermios().c_cflag & CRTSCTS, 0u) << "the driver was not asked for RTS/CTS";

    port->WriteString("held");
    // The port's thread looks at CTS again and again and sends nothing while it is low.
    const int reads = fake->ModemReads();
    ASSERT_TRUE(WaitUntil([&] { return fake->ModemReads() >= reads + 5; }));
    int waiting = -1;
    ASSERT_EQ(::ioctl(pty.masterFd(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(port->FreeOutputSpace(), port->OutSize() - 4) << "the bytes left the port's queue";

    fake->Set({true, true, true, false});
    EXPECT_EQ(pty.peerRead(4, 5s), QByteArray("held"));
    EXPECT_TRUE(WaitUntil([&] { return port->FreeOutputSpace() == port->OutSize(); }));

    // Without flow control CTS does not matter.
    fake->Set({false, true, true, false});
    line.HardwareFlow = false;
    ApplyNow(*port, line);
    EXPECT_EQ(PeerTermios().c_cflag & CRTSCTS, 0u);
    port->WriteString("free");
    EXPECT_EQ(pty.peerRead(4, 5s), QByteArray("free"));
}

TEST_F(ControlPort, TheLogRecordsLineChangesPulsesBreaksAndHeldOutput) {
    QTemporaryDir folder;
    port->SetLogging(true);
    port->SetLogSize(100000);
    port->SetLogName(QDir(folder.path()).filePath(QStringLiteral("APRO.LOG")));
    OpenNow(*port);
    port->SetRts(false);
    port->Pulse(TControlLine::Dtr);
    port->SendBreak(50);
    ASSERT_TRUE(WaitUntil([&] { return CallsOf(Call::Break).size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return CallsOf(Call::Dtr).size() == 2; }));
    TLineSettings line = port->LineSettings();
    line.HardwareFlow = true;
    ApplyNow(*port, line);
    fake->Set({false, false, false, false});
    port->WriteString("x");
    const int reads = fake->ModemReads();
    ASSERT_TRUE(WaitUntil([&] { return fake->ModemReads() >= reads + 2; }));
    fake->Set({true, false, false, false});
    EXPECT_EQ(pty.peerRead(1, 5s), QByteArray("x"));
    port->SetOpen(false);
    QFile file(port->LogName());
    ASSERT_TRUE(WaitUntil([&] { return file.exists(); }));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char *part :
         {"RTS lowered", "DTR lowered for a pulse of 100 ms", "DTR raised at the end of its pulse",
          "break started for 50 ms", "break ended after 50 ms", "hardware flow control",
          "output held: CTS is low", "CTS is high again"}) {
        EXPECT_TRUE(text.contains(part)) << part << " missing from:\n" << text.constData();
    }
}

// Any rate from 50 to 4000000 baud reaches the device as asked, whether it is set before the
// opening or on the open port; a pseudo-terminal keeps any rate, and its peer reads it back.
TEST_F(ControlPort, AnyRateReachesTheDevice) {
    const std::int32_t rates[] = {50,      75,      110,     134,     200,     300,     1800,
                                  12345,   31250,   74880,   115200,  230400,  250000,  460800,
                                  500000,  576000,  921600,  1000000, 1152000, 1500000, 1843200,
                                  2000000, 2500000, 3000000, 3500000, 4000000};
    port->SetBaud(921600);
    OpenNow(*port);
    EXPECT_EQ(PeerTermios().c_ospeed, 921600u);
    for (const std::int32_t rate : rates) {
        SCOPED_TRACE(rate);
        ApplyNow(*port, WithBaud(*port, rate));
        EXPECT_EQ(port->Baud(), rate);
        const termios2 t = PeerTermios();
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(rate));
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    }
}

} // namespace
