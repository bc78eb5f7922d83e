#include "HostileRfc2217Server.h"
#include "PortTestSupport.h"
#include "PtyFlood.h"
#include "Rfc2217.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// The longest time the owner's event loop went without turning while the watch ran: the largest
// gap between two ticks of a 10 ms timer, less those 10 ms.
class StallWatch {
public:
    StallWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_worst = std::max(m_worst, m_clock.restart() - 10); });
        m_clock.start();
        m_timer.start(10);
    }
    qint64 WorstMs() const { return std::max(m_worst, m_clock.elapsed() - 10); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
};

// The most resident memory this process had so far, in bytes (0 when it cannot be read).
std::size_t PeakResidentBytes() {
    std::FILE *file = std::fopen("/proc/self/status", "r");
    if (!file) {
        return 0;
    }
    char line[256];
    unsigned long kib = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (std::sscanf(line, "VmHWM: %lu kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(file);
    return static_cast<std::size_t>(kib) * 1024;
}

using Behaviour = HostileRfc2217Server::Behaviour;
constexpr qint64 MaxStallMs = 100;
constexpr std::size_t MaxResident = 80u << 20;

// A port on each kind of broken or hostile server: the window's event loop keeps turning, memory
// stays bounded and each ends as the user is told.
TEST(HostileServer, TheWindowKeepsTurningAndMemoryStaysBounded) {
    struct Case {
        const char *name;
        Behaviour behaviour;
        bool answerSettings;
        // Whether the port opens; otherwise the opening fails with `reason`.
        bool opens;
        const char *reason;
    };
    // 64 MiB is far more than the port may keep: a port that kept it all would show.
    const Case cases[] = {
        {"a flood during the opening, the settings answered behind it", Behaviour::FloodDuringOpen,
         true, false, "did not answer the setting"},
        {"a flood during the opening, the settings never answered", Behaviour::FloodDuringOpen,
         false, false, "did not answer the setting"},
        {"a request repeated without end by a server that never reads",
         Behaviour::RepeatRequestNeverRead, true, true, ""},
        {"binary mode flipped without end by a server that reads slowly",
         Behaviour::FlipBinarySlowReader, true, true, ""},
        {"a server that accepts and says nothing", Behaviour::SilentListener, true, false,
         "did not agree to com port control"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostileRfc2217Server::Options options;
        options.Megabytes = 64;
        options.AnswerSettings = c.answerSettings;
        HostileRfc2217Server server(c.behaviour, options);
        ScopedPortList ports{QStringList{server.url()}};
        TComPort port;
        port.SetComNumber(1);
        port.SetBaud(9600);
        std::uint64_t received = 0;
        port.AddTriggerAvailHandler([&](std::uint16_t count) {
            QByteArray block(count, '\0');
            port.ReadBytes(block.data(), count);
            received += count;
        });
        QSignalSpy failed(&port, &TComPort::OpenFailed);
        QSignalSpy lost(&port, &TComPort::LineLost);
        StallWatch stalls;
        QElapsedTimer clock;
        clock.start();
        port.SetOpen(true);
        ASSERT_TRUE(WaitUntil([&] { return !port.Opening(); }, std::chrono::seconds(30)));
        if (!c.opens) {
            ASSERT_EQ(failed.size(), 1);
            EXPECT_TRUE(failed[0][0].toString().contains(QLatin1String(c.reason)))
                << failed[0][0].toString().toStdString();
            // The server's answer time and a margin, not the time the flood takes.
            EXPECT_LT(clock.elapsed(), 5000);
        } else {
            ASSERT_TRUE(port.Open()) << port.LastOpenError().toStdString();
            // Until the server has sent all it meant to, or the port gave it up for not reading
            // what it was sent.
            EXPECT_TRUE(WaitUntil([&] { return server.streamDone() || !lost.isEmpty(); },
                                  std::chrono::seconds(60)));
            if (!lost.isEmpty()) {
                EXPECT_TRUE(lost[0][0].toString().contains(QLatin1String("does not read")))
                    << lost[0][0].toString().toStdString();
            }
        }
        EXPECT_LE(stalls.WorstMs(), MaxStallMs);
        if (ResidentMemoryShowsUse) {
            EXPECT_LE(PeakResidentBytes(), MaxResident);
        }
        EXPECT_EQ(received, 0u) << "these servers send no data";
    }
}

// A port still waiting for a silent server is closed and opened again at once, as a click on
// another port or on Cancel in the dialog does.
TEST(HostileServer, AnOpeningThatWaitsIsGivenUpAtOnce) {
    HostileRfc2217Server server(Behaviour::SilentListener);
    ScopedPortList ports{QStringList{server.url()}};
    TComPort port;
    port.SetComNumber(1);
    QSignalSpy failed(&port, &TComPort::OpenFailed);
    StallWatch stalls;
    port.SetOpen(true);
    ASSERT_EQ(port.State(), TPortState::Opening);
    ASSERT_TRUE(WaitUntil([&] { return server.connected(); }));
    port.SetOpen(false);
    EXPECT_EQ(port.State(), TPortState::Closed);
    EXPECT_TRUE(failed.isEmpty()) << "a cancelled opening is not a failure to report";
    ASSERT_TRUE(WaitUntil([&] { return !server.connected(); })) << "the connection was let go";
    port.SetOpen(true);
    EXPECT_EQ(port.State(), TPortState::Opening);
    ASSERT_TRUE(WaitUntil([&] { return !failed.isEmpty(); }));
    EXPECT_EQ(port.State(), TPortState::Closed);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_LE(stalls.WorstMs(), MaxStallMs);
}

// A server that answers slowly: the opening waits on the port's thread, and new settings send
// each changed value once and come into force when the answers come.
TEST(HostileServer, SlowAnswersAreAwaitedOnThePortsThread) {
    HostileRfc2217Server::Options options;
    options.AnswerDelay = std::chrono::milliseconds(1500);
    HostileRfc2217Server server(Behaviour::SlowAnswers, options);
    ScopedPortList ports{QStringList{server.url()}};
    TComPort port;
    port.SetComNumber(1);
    port.SetLineSettings({9600, ParityNone, 8, StopBitsOne});
    StallWatch stalls;
    QSignalSpy opened(&port, &TComPort::OpenChanged);
    port.SetOpen(true);
    EXPECT_EQ(port.State(), TPortState::Opening);
    ASSERT_TRUE(WaitUntil([&] { return port.Open(); }));
    using namespace Rfc2217;
    const std::uint32_t before[] = {
        server.commandCount(SetBaudRate), server.commandCount(SetDataSize),
        server.commandCount(SetParity), server.commandCount(SetStopSize)};
    QSignalSpy applied(&port, &TComPort::LineSettingsApplied);
    port.SetLineSettings({19200, ParityEven, 7, StopBitsOne});
    EXPECT_EQ(port.Baud(), 19200);
    EXPECT_TRUE(applied.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !applied.isEmpty(); }));
    EXPECT_EQ(server.commandCount(SetBaudRate), before[0] + 1);
    EXPECT_EQ(server.commandCount(SetDataSize), before[1] + 1);
    EXPECT_EQ(server.commandCount(SetParity), before[2] + 1);
    EXPECT_EQ(server.commandCount(SetStopSize), before[3]);
    EXPECT_LE(stalls.WorstMs(), MaxStallMs);
}

} // namespace
