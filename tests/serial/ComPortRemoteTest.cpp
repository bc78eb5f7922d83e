/*
 * Drives a TComPort against RFC 2217 servers and checks what reaches the far side, what comes back
 * and how failures are reported. One fixture places the real ser2net between the port and a
 * pseudo-terminal, so results are read from the terminal's master side. The other uses a scripted
 * server whose answers a test can change and whose received commands and data it can read back.
 * Received bytes travel through a trigger handler into the fixture's buffer, which needs the
 * test's thread to keep turning its event loop while it waits. The port is therefore opened before
 * data is exchanged, and the tests wait on conditions instead of sleeping for a fixed time.
 */
#include "PortTestSupport.h"
#include "Rfc2217.h"
#include "ScriptedRfc2217Server.h"
#include "Ser2net.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Queues all bytes, waiting for room through OutputSpaceFreed rather than by polling.
void SendAll(TComPort &port, const QByteArray &bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const qsizetype room = port.FreeOutputSpace();
        if (room == 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            continue;
        }
        // Never offers more than the queue has room for: with room for 4096 and 5000 bytes left,
        // 4096 go now and 904 on a later turn.
        const qsizetype part = std::min(room, bytes.size() - sent);
        port.WriteString(std::string_view(bytes.constData() + sent, static_cast<size_t>(part)));
        sent += part;
    }
}

// User and system time of the whole process, so work on the port's own thread counts as well as
// work on the test's. Only the difference between two calls says anything about the time between
// them.
double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The real ser2net serving a pseudo-terminal of the test as port 1.
class Ser2netPort : public testing::Test {
protected:
    // The members below are already built when this runs, so the server has had its chance to
    // start. A missing ser2net skips the test, while one that is there but did not start fails it
    // with the reason.
    void SetUp() override {
        if (!Ser2netServer::Missing().empty()) {
            GTEST_SKIP() << "ser2net is needed for remote port tests: " << Ser2netServer::Missing();
        }
        ASSERT_TRUE(server.ok()) << server.problem();
        // Set while the port is still closed, so the opening asks the server for this rate. A test
        // that wants another one sets it before OpenAndCollect.
        port->SetBaud(9600);
    }

    // Opens the first entry of the port list and gathers what arrives in `received`. A failed
    // opening throws from OpenNow, so the handler is added to an open port only.
    void OpenAndCollect() {
        port->SetComNumber(1);
        OpenNow(*port);
        // The count is 16 bits wide, so a long stream comes in as many calls, which are appended
        // in order.
        port->AddTriggerAvailHandler([this](std::uint16_t count) {
            QByteArray block(count, '\0');
            port->ReadBytes(block.data(), count);
            received += block;
        });
    }

    // The rate ser2net put on the pseudo-terminal, read from the master side, not what the port
    // believes. c_ospeed holds the rate as a plain number, so rates without a constant of their
    // own can be compared too. A failed ioctl gives 0, which matches no rate under test.
    speed_t PeerSpeed() {
        termios2 t{};
        ::ioctl(pty.masterFd(), TCGETS2, &t);
        return t.c_ospeed;
    }

    // The order of these members matters: the server needs the terminal's path and the list needs
    // the server's address. Destruction runs the other way, so the port goes before the list, the
    // server and the terminal it depends on.
    PtyPair pty;
    Ser2netServer server{pty.devicePath()};
    ScopedPortList ports{QStringList{server.url()}};
    std::unique_ptr<TComPort> port = std::make_unique<TComPort>();
    QByteArray received;
};

TEST_F(Ser2netPort, EveryByteValuePassesBothWays) {
    OpenAndCollect();
    EXPECT_EQ(port->DeviceName(), server.url());
    QByteArray all;
    for (int v = 0; v < 256; ++v) {
        all.append(static_cast<char>(v));
    }
    // 0xFF is the telnet escape byte and has to be doubled on the wire. A run of five, after the
    // one that ends the 256 values, makes six in a row and would show a byte lost or doubled where
    // escapes meet. The block is 261 bytes long.
    all.append(QByteArray(5, '\xff'));

    SendAll(*port, all);
    EXPECT_EQ(pty.peerRead(all.size(), 10s), all);

    pty.peerWrite(all);
    // Waiting for at least the expected size, not exactly it, lets surplus bytes end the wait and
    // fail the comparison below instead of running into the timeout.
    EXPECT_TRUE(WaitUntil([&] { return received.size() >= all.size(); }));
    EXPECT_EQ(received, all);
}

TEST_F(Ser2netPort, AMegabyteEachWayAtOnceArrivesWhole) {
    const std::size_t size = 1u << 20;
    const QByteArray toPort = RandomBytes(size, 11);
    const QByteArray fromPort = RandomBytes(size, 12);
    OpenAndCollect();

    QByteArray peerGot;
    // The peer reads and writes on two threads of its own because both calls can block, while this
    // thread has to feed the port and turn the events that deliver `received`. With one thread for
    // both, each side could wait for the other to drain its buffer.
    std::thread peerWriter([&] { pty.peerWrite(toPort); });
    std::thread peerReader([&] { peerGot = pty.peerRead(size, 120s); });
    SendAll(*port, fromPort);
    // An expectation and not an assertion: returning here would destroy two threads that are not
    // joined, which ends the process.
    EXPECT_TRUE(WaitUntil([&] { return received.size() >= toPort.size(); }, 120s));
    peerWriter.join();
    peerReader.join();
    // Compared as a bool so that a mismatch prints a size and not a megabyte of bytes. `peerGot`
    // is written by the reader thread and may be read only after its join.
    EXPECT_TRUE(received == toPort) << "received " << received.size() << " bytes";
    EXPECT_TRUE(peerGot == fromPort) << "the peer got " << peerGot.size() << " bytes";
}

TEST_F(Ser2netPort, LineSettingsReachThePseudoTerminal) {
    OpenAndCollect();
    EXPECT_EQ(PeerSpeed(), 9600u);
    // Each rate differs from the one before, so a change that never reached the terminal shows as
    // the previous rate. PeerSpeed is read without a further wait, which relies on ApplyNow
    // returning after the server has taken the setting.
    for (const std::int32_t baud : {1200, 19200, 57600, 115200, 230400}) {
        SCOPED_TRACE(baud);
        ApplyNow(*port, WithBaud(*port, baud));
        EXPECT_EQ(port->Baud(), baud);
        EXPECT_EQ(PeerSpeed(), static_cast<speed_t>(baud));
    }
    ApplyNow(*port, {port->Baud(), ParityEven, 7, StopBitsTwo});
    // A pseudo-terminal keeps 8 data bits and no parity whatever is asked; the stop bits show.
    termios2 t{};
    ::ioctl(pty.masterFd(), TCGETS2, &t);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
}

// Today's adapters run far above the dialog's items; the server is given the rate as it is.
TEST_F(Ser2netPort, TheFarSideRunsAtRatesAboveTheListedOnes) {
    // Replaces the 9600 from SetUp before the port opens, so the high rate is tested in the
    // opening as well as in later changes.
    port->SetBaud(921600);
    OpenAndCollect();
    EXPECT_EQ(PeerSpeed(), 921600u);
    // 74880 has no termios constant, so it arrives only if the number itself is passed along at
    // each step.
    for (const std::int32_t baud : {460800, 1000000, 74880}) {
        SCOPED_TRACE(baud);
        ApplyNow(*port, WithBaud(*port, baud));
        EXPECT_EQ(PeerSpeed(), static_cast<speed_t>(baud));
    }
    SendAll(*port, "fast");
    EXPECT_EQ(pty.peerRead(4, 10s), QByteArray("fast"));
}

// ser2net serving a pseudo-terminal does not answer SET-CONTROL: lines, pulses, breaks and
// flow control go out all the same, and nothing waits for it.
TEST_F(Ser2netPort, ControlRequestsGoOutWithoutAnswersAndDataFollows) {
    OpenAndCollect();
    // None of these calls may hold up the queue for an answer. If one did, the ApplyNow calls
    // below would throw or "after" would not reach the peer in time.
    port->SetDtr(false);
    port->SetRts(false);
    port->Pulse(TControlLine::Dtr);
    port->SendBreak(100);
    TLineSettings line = port->LineSettings();
    line.HardwareFlow = true;
    ApplyNow(*port, line);
    line.HardwareFlow = false;
    ApplyNow(*port, line);
    SendAll(*port, "after");
    EXPECT_EQ(pty.peerRead(5, 10s), QByteArray("after"));
    EXPECT_TRUE(port->Open());
}

TEST_F(Ser2netPort, ASettingTheServerDoesNotTakeIsRefusedAndThePortGoesOn) {
    // ser2net cannot put one and a half stop bits on a pseudo-terminal and says nothing.
    OpenAndCollect();
    // ApplyNow reports a refusal by throwing, so the line after it runs only if the setting was
    // wrongly accepted.
    try {
        ApplyNow(*port, WithStopBits(*port, StopBitsOneAndHalf));
        ADD_FAILURE() << "one and a half stop bits were taken";
    } catch (const EComPortError &error) {
        // The message has to name both the server and the value it refused, since the user may
        // have several ports.
        EXPECT_NE(std::string(error.what()).find(server.url().toStdString()), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("1.5 stop bits"), std::string::npos)
            << error.what();
    }
    // The refusal puts the earlier value back: the port must not go on reporting stop bits that
    // the line does not have.
    EXPECT_EQ(port->StopBits(), 1);
    EXPECT_TRUE(port->Open());
    SendAll(*port, "still here");
    EXPECT_EQ(pty.peerRead(10, 10s), QByteArray("still here"));
}

TEST_F(Ser2netPort, AServerThatStopsWhileStreamingIsOneLostLine) {
    OpenAndCollect();
    QSignalSpy lost(port.get(), &TComPort::LineLost);
    std::atomic<bool> stop{false};
    // Writes only what the pseudo-terminal takes, without blocking, so the writer stops when
    // told even after nobody reads the other side any more: a blocking write of a block larger
    // than the room left would wait for good once the server has gone.
    const int flags = ::fcntl(pty.masterFd(), F_GETFL);
    ASSERT_EQ(::fcntl(pty.masterFd(), F_SETFL, flags | O_NONBLOCK), 0);
    std::thread peer([&] {
        const QByteArray block(4096, 'x');
        while (!stop) {
            // The 10 ms limit makes the loop look at `stop` again even when the terminal stays
            // full, so the join below does not hang.
            pollfd ready{pty.masterFd(), POLLOUT, 0};
            if (::poll(&ready, 1, 10) == 1 &&
                ::write(pty.masterFd(), block.constData(), block.size()) < 0 && errno != EAGAIN &&
                errno != EINTR) {
                // A full terminal or an interrupted call is tried again; a different error means
                // the terminal can take no more, and the writer ends.
                return;
            }
        }
    });
    // With 100000 bytes through, the stream is well under way, so the server is stopped in the
    // middle of traffic. This stays an expectation because the writer thread has to be joined
    // before the test may return.
    EXPECT_TRUE(WaitUntil([&] { return received.size() > 100000; }, 30s));
    server.stop();
    EXPECT_TRUE(WaitUntil([&] { return lost.size() > 0; }, 10s));
    // The flag comes before the join, as the writer leaves its loop on this flag or on a write
    // error. The old descriptor flags go back only after the writer has stopped using them.
    stop = true;
    peer.join();
    ::fcntl(pty.masterFd(), F_SETFL, flags);
    EXPECT_FALSE(port->Open());
    // Nothing keeps running after the loss: a second of events costs next to no processor time.
    const double before = ProcessCpuSeconds();
    // The condition never holds, so this turns the event loop for the full second. A thread
    // spinning on the dead connection would use about one second of processor time, twice the
    // limit below.
    WaitUntil([] { return false; }, 1s);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.5);
    // Counted after that second, so a late repeat of the report would be caught too.
    EXPECT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost[0][0].toString().contains(server.url()))
        << lost[0][0].toString().toStdString();
}

TEST_F(Ser2netPort, TheLogRecordsTheOpeningSettingsAndBytes) {
    QTemporaryDir folder;
    const QString old = QDir::currentPath();
    // The log goes to the current directory under a fixed name, so the test moves into a temporary
    // folder to find it there and leave nothing behind.
    QDir::setCurrent(folder.path());
    // Logging starts before the opening, because the opening's own lines are among those looked
    // for below.
    port->SetLogging(true);
    port->SetLogSize(100000);
    OpenAndCollect();
    pty.peerWrite("hello");
    EXPECT_TRUE(WaitUntil([&] { return received.size() == 5; }));
    // The literal is split because a hex escape takes in the hex digits that follow it: "\xffbc"
    // would be one overlong escape, not the three bytes FF 62 63.
    SendAll(*port, "\xff"
                   "bc");
    EXPECT_EQ(pty.peerRead(3, 5s), QByteArray("\xff"
                                              "bc"));
    ApplyNow(*port, WithBaud(*port, 19200));
    // The refusal is made on purpose, to have a refused setting in the log.
    EXPECT_THROW(ApplyNow(*port, WithStopBits(*port, StopBitsOneAndHalf)), EComPortError);
    port->SetOpen(false);
    // The port's thread writes the log once it has closed.
    QFile file(QDir(folder.path()).filePath(QStringLiteral("APRO.LOG")));
    EXPECT_TRUE(WaitUntil([&] { return file.exists(); }));
    // The result is kept and asserted only after the old directory is back. A failed assertion
    // returns at once and would leave the later tests in a folder that is being removed.
    const bool opened = file.open(QIODevice::ReadOnly);
    QDir::setCurrent(old);
    ASSERT_TRUE(opened);
    const QByteArray text = file.readAll();
    const std::string url = server.url().toStdString();
    // Wire bytes are logged in hex behind their count: "hello" becomes 68 65 6C 6C 6F. The parts
    // are looked for one by one, so their order in the log is not checked.
    for (const std::string &part :
         {"opened port 1 (" + url + "), 9600 baud", std::string("remote port (RFC 2217)"),
          std::string("read 5 bytes: 68 65 6C 6C 6F"), std::string("written 3 bytes: FF 62 63"),
          std::string("settings 19200 baud"), "settings refused: " + url,
          "closed port 1 (" + url + ")"}) {
        EXPECT_TRUE(text.contains(part.c_str())) << part << " missing from:\n" << text.constData();
    }
}

TEST(RemotePort, NothingListeningFailsWithTheUrlAndTheReason) {
    // The number comes from FreePort and no server is started on it, so the connection is refused
    // at once instead of timing out.
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2netServer::FreePort());
    ScopedPortList ports{QStringList{url}};
    TComPort port;
    port.SetComNumber(1);
    try {
        OpenNow(port);
        ADD_FAILURE() << "opened a port nothing serves";
    } catch (const EComPortError &error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(url.toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find("refused"), std::string::npos) << text;
    }
    // The failure has to leave the port closed and its reason readable afterwards, not only in the
    // exception.
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.LastOpenError().isEmpty());
}

// A scripted server as port 1.
class ScriptedPort : public testing::Test {
protected:
    // Sets the number and the rate only, so parity, data bits and stop bits chosen by a test
    // beforehand are part of the opening.
    void Open() {
        port->SetComNumber(1);
        port->SetBaud(9600);
        OpenNow(*port);
        port->AddTriggerAvailHandler([this](std::uint16_t count) {
            QByteArray block(count, '\0');
            port->ReadBytes(block.data(), count);
            received += block;
        });
    }

    std::vector<std::uint8_t> CommandsSent() {
        std::vector<std::uint8_t> commands;
        for (const auto &command : server.commands()) {
            commands.push_back(command.first);
        }
        return commands;
    }

    ScriptedRfc2217Server server;
    ScopedPortList ports{QStringList{server.url()}};
    std::unique_ptr<TComPort> port = std::make_unique<TComPort>();
    QByteArray received;
};

TEST_F(ScriptedPort, OpeningSetsTheLineAsksForNoticesAndClosingLowersDtrAndRts) {
    // Values other than the usual 8 data bits, no parity and 1 stop bit, so a default sent in
    // place of the chosen one is noticed.
    port->SetParity(ParityMark);
    port->SetDataBits(7);
    port->SetStopBits(StopBitsOneAndHalf);
    Open();
    using namespace Rfc2217;
    // The first value byte of the first such command, or -1 while none has come. The cast to an
    // unsigned byte keeps the two apart: 0xFF as a signed char would read as -1 and look like a
    // command not sent.
    const auto byteOf = [&](std::uint8_t command) {
        for (const auto &sent : server.commands()) {
            if (sent.first == command && !sent.second.empty()) {
                return static_cast<int>(static_cast<std::uint8_t>(sent.second[0]));
            }
        }
        return -1;
    };
    // The last commands of the opening are sent without waiting for answers.
    EXPECT_TRUE(WaitUntil([&] { return byteOf(SetLineStateMask) >= 0; }));
    EXPECT_EQ(byteOf(SetDataSize), 7);
    EXPECT_EQ(byteOf(SetParity), 4);   // mark
    EXPECT_EQ(byteOf(SetStopSize), 3); // one and a half
    EXPECT_EQ(byteOf(SetLineStateMask), LineStateMask);
    EXPECT_EQ(byteOf(SetModemStateMask), ModemStateMask);
    std::vector<int> controls;
    for (const auto &sent : server.commands()) {
        if (sent.first == SetControl) {
            controls.push_back(static_cast<std::uint8_t>(sent.second[0]));
        }
    }
    // The order counts as well as the content: flow control is settled before DTR and RTS are
    // raised.
    EXPECT_EQ(controls, (std::vector<int>{ControlNoFlowControl, ControlDtrOn, ControlRtsOn}));

    port->SetOpen(false);
    // The server has taken in the closing commands once it sees the connection end, so the list
    // read next is complete.
    EXPECT_TRUE(WaitUntil([&] { return !server.connected(); }));
    controls.clear();
    for (const auto &sent : server.commands()) {
        if (sent.first == SetControl) {
            controls.push_back(static_cast<std::uint8_t>(sent.second[0]));
        }
    }
    // The server's list is not cleared, so the opening's three values are still in front. Closing
    // adds DTR off and then RTS off.
    EXPECT_EQ(controls, (std::vector<int>{ControlNoFlowControl, ControlDtrOn, ControlRtsOn,
                                          ControlDtrOff, ControlRtsOff}));
}

TEST_F(ScriptedPort, NoticesLightTheLinesAndCountLineEvents) {
    Open();
    EXPECT_TRUE(WaitUntil([&] { return server.connected(); }));
    // No notice yet: the lines read as low, without an error.
    TLineStatus status = port->LineStatus();
    EXPECT_FALSE(status.Lines.CTS || status.Lines.DSR || status.Lines.DCD || status.Lines.RI);

    struct Case {
        const char *name;
        std::string notices;
        TModemLines lines;
        TLineCounters counters; // running totals
    };
    using S = ScriptedRfc2217Server;
    // Notice 107 carries the modem state and 106 the line state. In 0x11 the high bit 0x10 is CTS
    // and 0x01 says that it changed; 0xA0 is DCD (0x80) with DSR (0x20). A ring is counted when it
    // ends (0x04), not while the line is up (0x40). 0x0E holds framing (0x08), parity (0x04) and
    // overrun (0x02), so three counters rise at once.
    const Case cases[] = {
        {"CTS", S::Notice(107, 0x11), {true, false, false, false}, {}},
        {"DSR and DCD", S::Notice(107, 0xA0), {false, true, true, false}, {}},
        {"ring", S::Notice(107, 0x40), {false, false, false, true}, {}},
        {"ring ends", S::Notice(107, 0x04), {}, {1, 0, 0, 0, 0, 0}},
        {"break", S::Notice(106, 0x10), {}, {1, 1, 0, 0, 0, 0}},
        {"framing, parity and overrun", S::Notice(106, 0x0E), {}, {1, 1, 1, 1, 1, 0}},
    };
    // The rows share one open port and expect running totals, so they depend on their order: the
    // break row still expects the ring counted before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.send({c.notices});
        EXPECT_TRUE(WaitUntil([&] {
            status = port->LineStatus();
            return status.Lines.CTS == c.lines.CTS && status.Lines.DSR == c.lines.DSR &&
                   status.Lines.DCD == c.lines.DCD && status.Lines.RI == c.lines.RI &&
                   status.Counters.Ring == c.counters.Ring &&
                   status.Counters.Break == c.counters.Break &&
                   status.Counters.Frame == c.counters.Frame &&
                   status.Counters.Parity == c.counters.Parity &&
                   status.Counters.Overrun == c.counters.Overrun;
        }));
    }
}

TEST_F(ScriptedPort, TelnetCommandsSplitAcrossReadsLeaveTheDataWhole) {
    Open();
    using namespace Rfc2217;
    // Builds a string from byte values, so bytes such as 0 and 255 can be written as numbers
    // without ending or changing a literal.
    const auto b = [](std::initializer_list<int> values) {
        std::string s;
        for (const int v : values) {
            s.push_back(static_cast<char>(v));
        }
        return s;
    };
    // The breaks fall inside escapes and inside the subnegotiation. IAC at the end of the first
    // piece and IAC at the start of the second make one data byte 0xFF. SB 44 107 0x30 IAC SE is a
    // modem notice with CTS and DSR up, spread over three pieces, and IAC 241 is a command without
    // data. What remains is a, 0xFF, b, c, 0xFF: five bytes.
    server.send({b({'a', IAC}), b({IAC, 'b', IAC}), b({SB, 44}), b({107, 0x30, IAC}),
                 b({SE, 'c', IAC}), b({241, IAC}), b({IAC})});
    EXPECT_TRUE(WaitUntil([&] { return received.size() >= 5; }));
    EXPECT_EQ(received, QByteArray("a\xff"
                                   "bc\xff"));
    // Read once without waiting: the notice lies before "c" in the stream, so it was handled
    // before the five bytes were complete.
    const TLineStatus status = port->LineStatus();
    EXPECT_TRUE(status.Lines.CTS);
    EXPECT_TRUE(status.Lines.DSR);

    // The same escaping on the way out: the server has to see three bytes, not five, once the
    // doubled 0xFF are undone.
    SendAll(*port, QByteArray("\xff\x01\xff", 3));
    EXPECT_TRUE(WaitUntil([&] { return server.data().size() >= 3; }));
    EXPECT_EQ(server.data(), std::string("\xff\x01\xff", 3));
}

TEST_F(ScriptedPort, AValueTheServerDoesNotKeepIsRefused) {
    Open();
    ScriptedRfc2217Server::Behaviour keeps9600;
    // From here on the server answers 9600 to whatever rate it is asked for. This is set after the
    // opening, which asked for 9600.
    keeps9600.Keep[Rfc2217::SetBaudRate] = 9600;
    server.setBehaviour(keeps9600);
    try {
        ApplyNow(*port, WithBaud(*port, 115200));
        ADD_FAILURE() << "a rate the server did not keep was taken";
    } catch (const EComPortError &error) {
        EXPECT_NE(std::string(error.what()).find("did not keep 115200 baud"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(port->Baud(), 9600);
    EXPECT_TRUE(port->Open());

    // Refused at opening: the port stays closed.
    port->SetOpen(false);
    // The same disagreement in an opening has no earlier setting to fall back on, so the port does
    // not open at all.
    port->SetBaud(57600);
    EXPECT_THROW(OpenNow(*port), EComPortError);
    EXPECT_FALSE(port->Open());
}

// A rate the server rounds by up to 2 per cent is kept; more is refused, naming both rates, and
// the rate before stays.
TEST_F(ScriptedPort, ARateTheServerRoundsIsKeptWithinTwoPerCent) {
    Open();
    struct Case {
        const char *name;
        std::uint32_t answered;
        bool kept;
    };
    // Two per cent of 921600 is 18432. The answer 930816 is 9216 away and is kept; 949248 is 27648
    // away and is refused.
    const Case cases[] = {
        {"answered as asked", 921600, true},
        {"rounded by 1 per cent", 930816, true},
        {"3 per cent off", 949248, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the fixed answer of the previous row away so that 9600 is accepted again. Without
        // the return to 9600, a row after a kept one would ask for the rate already in force,
        // which sends nothing, and the refused row would have no earlier rate to show.
        server.setBehaviour({});
        ApplyNow(*port, WithBaud(*port, 9600));
        ScriptedRfc2217Server::Behaviour rounds;
        rounds.Keep[Rfc2217::SetBaudRate] = c.answered;
        server.setBehaviour(rounds);
        try {
            ApplyNow(*port, WithBaud(*port, 921600));
            EXPECT_TRUE(c.kept);
            // The port reports the rate that was asked for and not the rounded one, so 921600 is
            // expected even where the server answered 930816.
            EXPECT_EQ(port->Baud(), 921600);
        } catch (const EComPortError &error) {
            EXPECT_FALSE(c.kept) << error.what();
            const std::string text = error.what();
            EXPECT_NE(text.find("921600"), std::string::npos) << text;
            EXPECT_NE(text.find(std::to_string(c.answered)), std::string::npos) << text;
            EXPECT_EQ(port->Baud(), 9600);
        }
    }
}

// DTR, RTS, pulses, breaks and flow control go out as SET-CONTROL; a break comes after the
// data queued before it and before the data queued while it lasts.
TEST_F(ScriptedPort, ControlLinesBreaksAndFlowControlGoOutAsSetControl) {
    Open();
    using namespace Rfc2217;
    // Returns the SET-CONTROL values in order and, for each, how many data bytes the server had
    // received before it. Entry i of the offsets belongs to command i, which is how the place of a
    // break within the data can be checked.
    const auto controls = [&] {
        std::vector<int> values;
        std::vector<std::size_t> dataBefore;
        const auto sent = server.commands();
        const auto offsets = server.dataBeforeCommands();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (sent[i].first == SetControl) {
                values.push_back(static_cast<std::uint8_t>(sent[i].second[0]));
                dataBefore.push_back(offsets[i]);
            }
        }
        return std::make_pair(values, dataBefore);
    };
    // The opening's own three controls have to be in first, or the counts below would be reached
    // too early.
    ASSERT_TRUE(WaitUntil([&] { return controls().first.size() == 3; }));

    port->SetDtr(false);
    port->SetRts(false);
    port->SetRts(true);
    port->Pulse(TControlLine::Dtr);
    // Three from the opening, three for the DTR and RTS calls and two for the pulse make eight.
    // The pulse sends off and then on even though DTR is already low, and so leaves it raised.
    ASSERT_TRUE(WaitUntil([&] { return controls().first.size() == 8; }));
    port->WriteString("before");
    port->SendBreak(100);
    port->WriteString("after");
    ASSERT_TRUE(WaitUntil([&] { return server.data() == "beforeafter"; }));
    TLineSettings line = port->LineSettings();
    line.HardwareFlow = true;
    ApplyNow(*port, line);
    line.HardwareFlow = false;
    ApplyNow(*port, line);
    // The eight before, break on and off, and flow control on and off make twelve.
    ASSERT_TRUE(WaitUntil([&] { return controls().first.size() == 12; }));
    const auto [values, dataBefore] = controls();
    EXPECT_EQ(values, (std::vector<int>{ControlNoFlowControl, ControlDtrOn, ControlRtsOn,
                                        ControlDtrOff, ControlRtsOff, ControlRtsOn, ControlDtrOff,
                                        ControlDtrOn, ControlBreakOn, ControlBreakOff,
                                        ControlHardwareFlowControl, ControlNoFlowControl}));
    // Entries 8 and 9 are break on and break off. "before" is 6 bytes, so an offset of 6 at both
    // means that its last byte went ahead of the break and no byte of "after" got in before the
    // end.
    EXPECT_EQ(dataBefore[8], 6u) << "the break came before the bytes queued ahead of it";
    EXPECT_EQ(dataBefore[9], 6u) << "bytes queued during the break went out before its end";

    // Opened with hardware flow control, the opening asks for it.
    port->SetOpen(false);
    // The next opening has to find the old connection gone, with its closing commands already in
    // the list.
    ASSERT_TRUE(WaitUntil([&] { return !server.connected(); }));
    line.HardwareFlow = true;
    port->SetLineSettings(line);
    OpenNow(*port);
    // Twelve so far plus DTR off and RTS off from the closing make 14, so entry 14 is the first
    // control of the new opening and 17 is where its three are complete.
    ASSERT_TRUE(WaitUntil([&] { return controls().first.size() >= 17; }));
    EXPECT_EQ(controls().first[14], ControlHardwareFlowControl);
}

TEST_F(ScriptedPort, AServerThatNeverAnswersTimesOutWhileTheWindowRuns) {
    struct Case {
        const char *name;
        bool negotiate;
        const char *reason;
    };
    // The two rows stop the opening at different stages: the first before the server agrees to com
    // port control, the second after that, at the first setting. The reason tells the user which.
    const Case cases[] = {
        {"no negotiation", false, "did not agree to com port control"},
        {"no answers to settings", true, "did not answer the setting of 9600 baud"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRfc2217Server::Behaviour silent;
        silent.Negotiate = c.negotiate;
        silent.AnswerSettings = false;
        server.setBehaviour(silent);
        // The window's timers go on while the port waits.
        int ticks = 0;
        QTimer window;
        QObject::connect(&window, &QTimer::timeout, [&] { ++ticks; });
        // At 20 ms a tick, more than 10 ticks mean that events ran for over 200 ms of the wait. A
        // port blocking this thread would leave the count near zero.
        window.start(20);
        port->SetComNumber(1);
        port->SetBaud(9600);
        QSignalSpy failed(port.get(), &TComPort::OpenFailed);
        // The opening waits on the port's thread; the window's thread has the port Opening.
        port->SetOpen(true);
        EXPECT_EQ(port->State(), TPortState::Opening);
        ASSERT_TRUE(WaitUntil([&] { return failed.size() > 0; }));
        EXPECT_NE(failed[0][0].toString().toStdString().find(c.reason), std::string::npos)
            << failed[0][0].toString().toStdString();
        EXPECT_FALSE(port->Open());
        EXPECT_EQ(port->LastOpenError(), failed[0][0].toString());
        EXPECT_GT(ticks, 10) << "the window's events did not run while the port waited";
        // The server must have let go of this connection before the next row changes its behaviour
        // and connects again.
        EXPECT_TRUE(WaitUntil([&] { return !server.connected(); }));
    }
}

TEST_F(ScriptedPort, AServerThatGoesAwayIsALostLine) {
    Open();
    QSignalSpy lost(port.get(), &TComPort::LineLost);
    // Watched from after the opening, so the one change expected below is the closing.
    QSignalSpy changed(port.get(), &TComPort::OpenChanged);
    server.send({"last words"});
    // The bytes are awaited before the connection is dropped, which keeps their delivery apart
    // from the report of the loss.
    EXPECT_TRUE(WaitUntil([&] { return received.size() >= 10; }));
    server.dropClient();
    EXPECT_TRUE(WaitUntil([&] { return lost.size() > 0; }));
    EXPECT_EQ(received, QByteArray("last words"));
    EXPECT_FALSE(port->Open());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_FALSE(changed[0][0].toBool());
    EXPECT_TRUE(lost[0][0].toString().contains(QStringLiteral("closed the connection")))
        << lost[0][0].toString().toStdString();
}

// FLOWCONTROL-SUSPEND holds our data back (it stays queued, so a send waits for room) until
// FLOWCONTROL-RESUME.
TEST_F(ScriptedPort, ASuspendedServerGetsNoDataUntilItResumes) {
    Open();
    const std::string suspend =
        ScriptedRfc2217Server::Notice(Rfc2217::ServerOffset + Rfc2217::FlowControlSuspend, 0);
    const std::string resume =
        ScriptedRfc2217Server::Notice(Rfc2217::ServerOffset + Rfc2217::FlowControlResume, 0);
    // Data after the notice proves the port has taken the notice.
    server.send({suspend + "x"});
    ASSERT_TRUE(WaitUntil([&] { return received == "x"; }));
    port->WriteString("held");
    server.send({"y"});
    // A second byte from the server shows that the port went on handling traffic after "held" was
    // queued, so the empty data below comes from the suspension and not from looking too early.
    ASSERT_TRUE(WaitUntil([&] { return received == "xy"; }));
    EXPECT_TRUE(server.data().empty()) << "sent while the server was suspended";
    // The four held bytes still occupy the queue, so a sender that respects the free space is
    // slowed down while the server is suspended.
    EXPECT_EQ(port->FreeOutputSpace(), port->OutSize() - 4);
    server.send({resume});
    EXPECT_TRUE(WaitUntil([&] { return server.data() == "held"; }));
    EXPECT_TRUE(WaitUntil([&] { return port->FreeOutputSpace() == port->OutSize(); }));
}

// New settings go out as one change: a request for each value that differs, nothing else, and
// the window's thread does not wait for the answers.
TEST_F(ScriptedPort, NewSettingsSendOnlyTheValuesThatChangedOnce) {
    Open();
    using namespace Rfc2217;
    const auto count = [&](std::uint8_t command) {
        int n = 0;
        for (const auto &sent : server.commands()) {
            n += sent.first == command ? 1 : 0;
        }
        return n;
    };
    // The line state mask is among the last commands of an opening. Counting before it arrives
    // could take a command of the opening for one of the change.
    ASSERT_TRUE(WaitUntil([&] { return count(SetLineStateMask) == 1; }));
    const int before[] = {count(SetBaudRate), count(SetDataSize), count(SetParity),
                          count(SetStopSize)};
    QSignalSpy applied(port.get(), &TComPort::LineSettingsApplied);
    port->SetLineSettings({19200, ParityEven, 8, StopBitsOne});
    // The server's answers take at least one turn through the port's thread and back, so a signal
    // already here would mean that the call had waited for them.
    EXPECT_TRUE(applied.isEmpty()) << "the window's thread waited for the server";
    ASSERT_TRUE(WaitUntil([&] { return applied.size() == 1; }));
    // Only the rate and the parity differ from the opening, so those two counts rise by one and
    // the other two stay.
    EXPECT_EQ(count(SetBaudRate), before[0] + 1);
    EXPECT_EQ(count(SetDataSize), before[1]);
    EXPECT_EQ(count(SetParity), before[2] + 1);
    EXPECT_EQ(count(SetStopSize), before[3]);
    // The same settings again send nothing at all.
    const std::size_t commands = server.commands().size();
    port->SetLineSettings({19200, ParityEven, 8, StopBitsOne});
    // There is no answer to wait for when nothing is sent, so a byte from the server serves as the
    // mark that the port has moved on before the commands are counted.
    server.send({"z"});
    ASSERT_TRUE(WaitUntil([&] { return received.endsWith("z"); }));
    EXPECT_EQ(server.commands().size(), commands);
}

} // namespace
