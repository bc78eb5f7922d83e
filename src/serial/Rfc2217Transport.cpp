/*
 * Carries a serial port over a TCP connection to an RFC 2217 server, on a non-blocking socket.
 * Open connects, negotiates, sets the line and raises DTR and RTS, and throws on failure; reads,
 * writes and control changes report theirs through a string instead. Received bytes pass through
 * m_client, which strips the protocol and produces replies. Commands, replies and escaped data are
 * all appended to m_wire and leave in that order through FlushWire. Data that arrives during the
 * opening is kept in m_early, which Read empties first. Once m_broken holds the reason for a lost
 * connection, FlushWire sends nothing more.
 */
#include "Rfc2217Transport.h"

#include "SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Data bytes encoded per write; the encoded form is at most twice as long.
constexpr std::size_t WriteChunk = 64 * 1024;
// How long closing waits for the socket to take the commands that lower DTR and RTS.
constexpr int CloseFlushMs = 1000;
// Bytes read from the socket at a time while the port is opening.
constexpr std::size_t PumpChunk = 64 * 1024;
// How often a wait for the name lookup, which runs on a thread of its own, looks whether it is
// done.
constexpr auto LookupTick = std::chrono::milliseconds(10);

// The outcome of a name lookup run on a thread of its own, so that a slow resolver never holds
// up a cancelled opening; a lookup that outlives the wait finishes and frees this by itself.
struct TLookup {
    // Guards the fields below, which the lookup thread fills while the opening thread looks at
    // Done.
    std::mutex Mutex;
    bool Done = false;
    int Error = 0;
    // Runs parallel to Lengths: entry i of both describes one address. The storage type has room
    // for IPv4 and IPv6 alike.
    std::vector<sockaddr_storage> Addresses;
    std::vector<socklen_t> Lengths;
};

} // namespace

// The shown form is made from m_url because url has been moved from by then, so m_url has to be
// declared before m_shownUrl.
TRfc2217Transport::TRfc2217Transport(std::string url, TTransportHooks hooks)
    : m_url(std::move(url)),
      m_shownUrl(PortEntryDisplayText(QString::fromStdString(m_url), ShownUrlLength).toStdString()),
      m_hooks(std::move(hooks)) {}

TRfc2217Transport::~TRfc2217Transport() { Disconnect(); }

// Does not return, so callers need no exit after it. It closes nothing itself: during the opening,
// the catch block in Open does that.
void TRfc2217Transport::Fail(const std::string &reason) const {
    throw EComPortError(m_shownUrl + ": " + reason);
}

void TRfc2217Transport::Disconnect() {
    if (m_socket >= 0) {
        ::close(m_socket);
        // Makes a second call harmless, as when the destructor runs after Close; the old number
        // could by then belong to another descriptor.
        m_socket = -1;
    }
}

void TRfc2217Transport::Open(const TLineSettings &line) {
    try {
        Connect();
        Negotiate();
        // With `all` set the two settings are not compared, so passing the same one twice still
        // sends the four line values.
        const TLineChange change = SendLine(line, line, true);
        // The result is not needed: after a timeout, LineRefusal finds the command whose answer
        // count has not moved and names it.
        WaitUntil([&] { return LineAnswered(change); }, Clock::now() + AnswerTimeout);
        const std::string refused = LineRefusal(change);
        if (!refused.empty()) {
            Fail(refused);
        }
        std::string commands = Rfc2217::ByteCommand(
            Rfc2217::SetControl, line.HardwareFlow ? Rfc2217::ControlHardwareFlowControl
                                                   : Rfc2217::ControlNoFlowControl);
        commands += Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlDtrOn);
        commands += Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlRtsOn);
        commands += Rfc2217::ByteCommand(Rfc2217::SetModemStateMask, Rfc2217::ModemStateMask);
        commands += Rfc2217::ByteCommand(Rfc2217::SetLineStateMask, Rfc2217::LineStateMask);
        // Servers differ in whether they answer these (ser2net serving a pseudo-terminal never
        // answers DTR and RTS), so nothing waits for an answer: the commands are simply sent.
        SendCommand(commands);
        // SendCommand returns nothing, so a failed send shows only here.
        if (!m_broken.empty()) {
            Fail(m_broken);
        }
    } catch (...) {
        // Whichever step threw, the socket is closed before the exception goes on to the caller.
        Disconnect();
        throw;
    }
}

// Serves the socket until `done` holds. Returns false when the deadline passes, or when the
// connection breaks and `done` still does not hold; throws on a cancel or a failed poll. `done` is
// tested first, so an answer that is already in wins over a cancel or an expired deadline.
bool TRfc2217Transport::WaitUntil(const std::function<bool()> &done, Clock::time_point deadline) {
    for (;;) {
        if (done()) {
            return true;
        }
        if (m_hooks.Cancelled && m_hooks.Cancelled()) {
            Fail("the opening was cancelled");
        }
        // Rounded up, so that 0.4 ms left becomes a poll of 1 ms and not a run of polls with a
        // zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        short events = 0;
        {
            if (!m_broken.empty()) {
                return done();
            }
            // A full early buffer leaves the socket unread: the connection holds the server
            // back, and the deadline still ends the wait.
            events = static_cast<short>((m_early.size() < EarlyLimit ? POLLIN : 0) |
                                        (m_wire.empty() ? 0 : POLLOUT));
        }
        // Poll skips a negative descriptor. With no events wanted the socket must be left out this
        // way, since poll reports a hang-up even unasked, and with m_early full Pump would return
        // at once and the loop would spin.
        pollfd fds[2] = {{events != 0 ? m_socket : -1, events, 0}, {m_hooks.WakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, m_hooks.WakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            Fail("waiting for the server failed (" + SystemReason(errno) + ")");
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Resets the event counter; left set, it would end every later poll immediately.
            // Whether the wake-up meant a cancel is asked at the top of the loop.
            while (::read(m_hooks.WakeFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            Pump();
        }
        // The reason is dropped here because FlushWire also stores it in m_broken, which the next
        // round checks.
        if (fds[0].revents & POLLOUT) {
            std::string reason;
            FlushWire(reason);
        }
    }
}

void TRfc2217Transport::Connect() {
    const std::optional<TRemotePortUrl> url = ParseRemotePortUrl(m_url);
    if (!url) {
        const QString problem = RemotePortEntryProblem(QString::fromStdString(m_url));
        if (!problem.isEmpty()) {
            throw EComPortError(problem.toStdString());
        }
        Fail("not a valid remote port address (the form is rfc2217://HOST:PORT, an IPv6 address "
             "in brackets)");
    }
    // One deadline covers the name lookup and all the addresses tried, so a host with several
    // addresses does not get the full time for each.
    const Clock::time_point deadline = Clock::now() + ConnectTimeout;

    auto lookup = std::make_shared<TLookup>();
    // The thread owns copies of the host, the port and the shared pointer and captures nothing of
    // this object, so it may still be running after the transport is gone.
    std::thread([lookup, host = url->Host, port = std::to_string(url->Port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo *found = nullptr;
        // Runs before the lock is taken; otherwise the waiting loop would block on the mutex for
        // as long as the resolver does and could not see a cancel.
        const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        std::lock_guard lock(lookup->Mutex);
        lookup->Error = error;
        for (addrinfo *a = found; a; a = a->ai_next) {
            sockaddr_storage address{};
            std::memcpy(&address, a->ai_addr, a->ai_addrlen);
            lookup->Addresses.push_back(address);
            lookup->Lengths.push_back(a->ai_addrlen);
        }
        if (found) {
            ::freeaddrinfo(found);
        }
        lookup->Done = true;
    }).detach();
    // The lookup cannot be waited for on a descriptor; the wake-up descriptor (a cancel) and a
    // short tick are.
    for (;;) {
        {
            std::lock_guard lock(lookup->Mutex);
            if (lookup->Done) {
                break;
            }
        }
        if (m_hooks.Cancelled && m_hooks.Cancelled()) {
            Fail("the opening was cancelled");
        }
        // Giving up leaves the detached thread to finish alone; its result is then read by nobody.
        if (Clock::now() >= deadline) {
            Fail("no answer from the name lookup of " + url->Host + " within " +
                 std::to_string(ConnectTimeout.count()) + " seconds");
        }
        pollfd wake{m_hooks.WakeFd, POLLIN, 0};
        ::poll(&wake, m_hooks.WakeFd >= 0 ? 1 : 0, static_cast<int>(LookupTick.count()));
    }
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
    {
        std::lock_guard lock(lookup->Mutex);
        if (lookup->Error != 0) {
            Fail("cannot find the host " + url->Host + " (" + ::gai_strerror(lookup->Error) + ")");
        }
        addresses = lookup->Addresses;
        lengths = lookup->Lengths;
    }

    // Each address that fails replaces this, so the final message gives the reason of the last one
    // tried, or this text if the list was empty.
    std::string lastReason = "no address";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const int fd =
            ::socket(addresses[i].ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastReason = SystemReason(errno);
            continue;
        }
        int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&addresses[i]), lengths[i]);
        int error = result == 0 ? 0 : errno;
        // The usual result on a non-blocking socket: the connection is still being made, and its
        // outcome is read with SO_ERROR once poll reports the socket.
        if (result != 0 && error == EINPROGRESS) {
            for (;;) {
                // Until the connection stands, only this local variable holds the descriptor, so
                // it must be closed before each Fail; the cleanup in Open knows only m_socket.
                if (m_hooks.Cancelled && m_hooks.Cancelled()) {
                    ::close(fd);
                    Fail("the opening was cancelled");
                }
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    ::close(fd);
                    Fail("no connection within " + std::to_string(ConnectTimeout.count()) +
                         " seconds");
                }
                pollfd fds[2] = {{fd, POLLOUT, 0}, {m_hooks.WakeFd, POLLIN, 0}};
                const int ready =
                    ::poll(fds, m_hooks.WakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
                if (ready > 0 && (fds[1].revents & POLLIN)) {
                    std::uint64_t count = 0;
                    while (::read(m_hooks.WakeFd, &count, sizeof count) < 0 && errno == EINTR) {
                    }
                }
                // Any event ends the wait, an error as well as writability; the two are told apart
                // below.
                if (ready > 0 && fds[0].revents != 0) {
                    break;
                }
            }
            socklen_t size = sizeof error;
            // Overwrites EINPROGRESS with the outcome of the attempt: 0 when connected, otherwise
            // the errno value that sends the loop on to the next address.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
        }
        if (error != 0) {
            ::close(fd);
            lastReason = SystemReason(error);
            continue;
        }
        // Typed keys go out at once rather than waiting to be joined with later ones.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // From here on Disconnect is responsible for the descriptor.
        m_socket = fd;
        return;
    }
    Fail("cannot connect (" + lastReason + ")");
}

// Sends the client's opening requests and waits until the server has agreed, refused or gone. The
// outcomes are checked in the order broken, refused, timed out, so that the message gives the most
// specific cause known.
void TRfc2217Transport::Negotiate() {
    SendCommand(m_client.Start());
    bool ready = false;
    std::string refusal;
    const bool answered = WaitUntil(
        [&] {
            ready = m_client.Ready();
            refusal = m_client.Refusal();
            return ready || !refusal.empty() || !m_broken.empty();
        },
        Clock::now() + AnswerTimeout);
    if (!m_broken.empty()) {
        Fail(m_broken);
    }
    if (!refusal.empty()) {
        Fail(refusal);
    }
    if (!answered || !ready) {
        Fail("the server did not agree to com port control within " +
             std::to_string(AnswerTimeout.count()) + " seconds (is it an RFC 2217 server?)");
    }
}

// Sends the settings that differ, or all of them, without waiting. The result records which
// commands were sent and how many answers each had before, for LineAnswered and LineRefusal to
// compare with. Going from 9600 to 115200 baud with the rest equal sends and records SetBaudRate
// alone.
TRfc2217Transport::TLineChange TRfc2217Transport::SendLine(const TLineSettings &current,
                                                           const TLineSettings &next, bool all) {
    using namespace Rfc2217;
    TLineChange change{current, next, {}, {}};
    std::string commands;
    // In the order the protocol recommends, in one piece.
    if (all || next.Baud != current.Baud) {
        change.Commands.push_back(SetBaudRate);
        commands += SetBaudRateCommand(static_cast<std::uint32_t>(next.Baud));
    }
    if (all || next.DataBits != current.DataBits) {
        change.Commands.push_back(SetDataSize);
        commands += ByteCommand(SetDataSize, static_cast<std::uint8_t>(next.DataBits));
    }
    if (all || next.Parity != current.Parity) {
        change.Commands.push_back(SetParity);
        commands += ByteCommand(SetParity, ParityValue(next.Parity));
    }
    if (all || next.StopBits != current.StopBits) {
        change.Commands.push_back(SetStopSize);
        commands += ByteCommand(SetStopSize, StopSizeValue(next.StopBits));
    }
    // The opening sends flow control with DTR and RTS.
    if (!all && next.HardwareFlow != current.HardwareFlow) {
        // Not recorded in change.Commands, so no answer to it is awaited or checked.
        commands += ByteCommand(SetControl, next.HardwareFlow ? ControlHardwareFlowControl
                                                              : ControlNoFlowControl);
    }
    {
        // Counted before the commands go out, so that any later rise stands for an answer received
        // after asking. CountsBefore keeps the order of Commands.
        for (const std::uint8_t command : change.Commands) {
            change.CountsBefore.push_back(m_client.Answer(command).Count);
        }
    }
    if (!commands.empty()) {
        SendCommand(commands);
    }
    return change;
}

// True once every recorded command has a new answer, whatever its value, and at once if none was
// recorded. A broken connection counts as answered because nothing more can come, which ends the
// wait early.
bool TRfc2217Transport::LineAnswered(const TLineChange &change) const {
    if (!m_broken.empty()) {
        return true;
    }
    for (std::size_t i = 0; i < change.Commands.size(); ++i) {
        if (m_client.Answer(change.Commands[i]).Count == change.CountsBefore[i]) {
            return false;
        }
    }
    return true;
}

// Gives the first setting the server did not keep, or an empty string if it kept them all. Call it
// only after LineAnswered holds or the deadline has passed: any earlier, a pending answer would be
// reported as missing.
std::string TRfc2217Transport::LineRefusal(const TLineChange &change) const {
    using namespace Rfc2217;
    if (!m_broken.empty()) {
        return m_broken;
    }
    const TLineSettings &line = change.Next;
    for (std::size_t i = 0; i < change.Commands.size(); ++i) {
        const std::uint8_t command = change.Commands[i];
        const TClient::TAnswer answer = m_client.Answer(command);
        std::string name;
        std::uint32_t asked = 0;
        switch (command) {
        case SetBaudRate:
            name = std::to_string(line.Baud) + " baud";
            asked = static_cast<std::uint32_t>(line.Baud);
            break;
        case SetDataSize:
            name = std::to_string(line.DataBits) + " data bits";
            asked = line.DataBits;
            break;
        case SetParity:
            name = std::string(ParityName(line.Parity)) + " parity";
            asked = ParityValue(line.Parity);
            break;
        // Only SetStopSize is left, since SendLine records no other command.
        default:
            name = std::string(StopBitsName(line.StopBits)) + " stop bits";
            asked = StopSizeValue(line.StopBits);
            break;
        }
        if (answer.Count == change.CountsBefore[i]) {
            return "the server did not answer the setting of " + name + " within " +
                   std::to_string(AnswerTimeout.count()) +
                   " seconds (it does not support it, or the device behind it refused it)";
        }
        // Must come before the comparison: a malformed answer carries Value 0, which would be
        // reported as what the server chose.
        if (answer.Malformed) {
            return "the server answered the setting of " + name +
                   " with a value of the wrong length";
        }
        // A rate may be off by 2 percent, since a server may answer with the nearest rate its
        // hardware can make: for 115200 the margin is 2304, so 112896 to 117504 pass. The
        // subtraction is done in double because an unsigned one would wrap when the answer is
        // below the rate asked. The other values must match exactly.
        const bool kept = command == SetBaudRate
                              ? std::abs(double(answer.Value) - double(asked)) <= asked * 0.02
                              : answer.Value == asked;
        if (!kept) {
            return "the server did not keep " + name + " (it answered " +
                   (command == SetBaudRate || command == SetDataSize ? "" : "the value ") +
                   std::to_string(answer.Value) + ")";
        }
    }
    return {};
}

// Starts a change on an open port without blocking. If nothing differs it is Done at once; on
// Waiting the caller goes on calling PollLine.
TLineProgress TRfc2217Transport::BeginLine(const TLineSettings &current, const TLineSettings &next,
                                           std::string &refusal) {
    m_line = SendLine(current, next, false);
    m_lineDeadline = Clock::now() + AnswerTimeout;
    return PollLine(refusal);
}

// Receives nothing itself: the answers reach m_client as Read decodes the stream, so reading has
// to go on while a change waits. Done means only that the change is over; a non-empty `refusal`
// tells that it failed.
TLineProgress TRfc2217Transport::PollLine(std::string &refusal) {
    if (!m_line) {
        return TLineProgress::Done;
    }
    if (!LineAnswered(*m_line) && Clock::now() < m_lineDeadline) {
        return TLineProgress::Waiting;
    }
    refusal = LineRefusal(*m_line);
    if (!refusal.empty()) {
        bool broken = false;
        { broken = !m_broken.empty(); }
        // The previous values are asked for again; what the server makes of that is its own,
        // and nothing waits for its answers.
        if (!broken) {
            // The arguments are swapped to undo the change: if 115200 was refused on a port that
            // ran at 9600, 9600 is sent again. The returned record is dropped, so those answers
            // are not checked.
            SendLine(m_line->Next, m_line->Current, false);
        }
        refusal = m_shownUrl + ": " + refusal;
    }
    // Cleared last, as the lines above still read it. Later calls then return Done without
    // touching `refusal`.
    m_line.reset();
    return TLineProgress::Done;
}

// Lowers DTR and RTS before the connection ends, and holds the caller for about CloseFlushMs at
// most if the socket takes nothing. Without an open socket it does nothing.
void TRfc2217Transport::Close() {
    if (m_socket < 0) {
        return;
    }
    SendCommand(Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlDtrOff) +
                Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlRtsOff));
    // What the socket did not take at once gets a short while.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(CloseFlushMs);
    for (;;) {
        std::string reason;
        {
            // FlushWire also returns true when the socket is full, so m_wire is looked at again to
            // tell that from everything having been sent.
            if (m_wire.empty() || !FlushWire(reason) || m_wire.empty()) {
                break;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{m_socket, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    ::shutdown(m_socket, SHUT_WR);
    Disconnect();
    // What was not sent or not read belongs to the connection just closed, so PendingOutput must
    // not go on reporting it.
    m_wire.clear();
    m_early.clear();
}

// Appends behind whatever still waits, so a command never lands inside a sequence that is only
// partly sent. A failure is left in m_broken for the caller to check.
void TRfc2217Transport::SendCommand(const std::string &bytes) {
    m_wire += bytes;
    std::string reason;
    FlushWire(reason);
}

// True means that the command was sent or queued, not that the server carried it out: no answer is
// awaited.
bool TRfc2217Transport::SendControl(std::uint8_t value, std::string &failure) {
    SendCommand(Rfc2217::ByteCommand(Rfc2217::SetControl, value));
    if (!m_broken.empty()) {
        failure = m_shownUrl + ": " + m_broken;
        return false;
    }
    return true;
}

bool TRfc2217Transport::SetControlLine(TControlLine line, bool raised, std::string &failure) {
    using namespace Rfc2217;
    if (line == TControlLine::Dtr) {
        return SendControl(raised ? ControlDtrOn : ControlDtrOff, failure);
    }
    return SendControl(raised ? ControlRtsOn : ControlRtsOff, failure);
}

bool TRfc2217Transport::SetBreak(bool on, std::string &failure) {
    return SendControl(on ? Rfc2217::ControlBreakOn : Rfc2217::ControlBreakOff, failure);
}

// Sends the negotiation replies that Feed produced. The limit is checked after the flush, so it
// counts only what the socket would not take; without it, a server that keeps asking but never
// reads would make m_wire grow without end.
bool TRfc2217Transport::QueueReplies(const std::string &replies, std::string &reason) {
    if (replies.empty()) {
        return true;
    }
    m_wire += replies;
    if (!FlushWire(reason)) {
        return false;
    }
    if (m_wire.size() > WireLimit) {
        reason = "the server does not read what the port sends (" +
                 std::to_string(m_wire.size() / 1024) + " KiB of protocol replies wait)";
        m_broken = reason;
        return false;
    }
    return true;
}

// Sends as much of m_wire as the socket takes. True does not mean that it is empty: on EAGAIN the
// rest stays for a later call, so callers that care look at m_wire themselves.
bool TRfc2217Transport::FlushWire(std::string &reason) {
    if (!m_broken.empty()) {
        reason = m_broken;
        return false;
    }
    while (!m_wire.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the process.
        const ssize_t n = ::send(m_socket, m_wire.data(), m_wire.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return true;
            }
            reason = "sending to the server failed (" + SystemReason(errno) + ")";
            m_broken = reason;
            return false;
        }
        // A send may be partial: of 100 bytes with 60 taken, 40 move to the front and the loop
        // offers them next.
        m_wire.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

bool TRfc2217Transport::PendingOutput() const { return !m_wire.empty(); }

bool TRfc2217Transport::Flush(std::string &reason) { return FlushWire(reason); }

// Receives once while the port is opening and keeps the data for Read, because answers to commands
// and data from the device come in the same stream.
void TRfc2217Transport::Pump() {
    if (!m_broken.empty() || m_early.size() >= EarlyLimit) {
        return;
    }
    // Decoding never makes the data longer, so it happens in place at the end of m_early.
    const std::size_t was = m_early.size();
    // Capped so that m_early never grows beyond EarlyLimit, whatever the server sends.
    const std::size_t room = std::min(PumpChunk, EarlyLimit - was);
    m_early.resize(was + room);
    ssize_t n = -1;
    do {
        n = ::recv(m_socket, m_early.data() + was, room, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        m_early.resize(was);
        // Zero from recv means that the server ended its side in an orderly way; EAGAIN means only
        // that nothing is there yet and is no failure.
        if (n == 0) {
            m_broken = "the server closed the connection";
        } else if (errno != EAGAIN) {
            m_broken = "reading from the server failed (" + SystemReason(errno) + ")";
        }
        return;
    }
    std::string replies;
    const std::size_t data = m_client.Feed(m_early.data() + was, static_cast<std::size_t>(n),
                                           m_early.data() + was, replies);
    // Cuts off what decoding freed: if 12 of 100 received bytes were protocol, 88 stay.
    m_early.resize(was + data);
    std::string reason;
    QueueReplies(replies, reason);
}

// Returns the number of data bytes, 0 when nothing is there for now, or -1 with a reason when the
// connection is lost. `size` must not be 0, since recv would then return 0, which is taken as the
// server closing.
long TRfc2217Transport::Read(char *buffer, std::size_t size, std::string &reason) {
    {
        // Handed out before the socket is read, because these bytes arrived earlier. A small
        // buffer takes them over several calls.
        if (!m_early.empty()) {
            const std::size_t n = std::min(size, m_early.size());
            std::memcpy(buffer, m_early.data(), n);
            m_early.erase(0, n);
            if (m_early.empty()) {
                m_early.shrink_to_fit();
            }
            return static_cast<long>(n);
        }
    }
    for (;;) {
        // Decoding never makes the data longer, so it happens in place in the caller's buffer.
        const ssize_t n = ::recv(m_socket, buffer, size, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return 0;
            }
            reason = "reading from the server failed (" + SystemReason(errno) + ")";
            m_broken = reason;
            return -1;
        }
        if (n == 0) {
            reason = "the server closed the connection";
            m_broken = reason;
            return -1;
        }
        std::string replies;
        const std::size_t data =
            m_client.Feed(buffer, static_cast<std::size_t>(n), buffer, replies);
        if (!QueueReplies(replies, reason)) {
            return -1;
        }
        if (data > 0) {
            return static_cast<long>(data);
        }
        // Only protocol bytes came; the socket may hold more.
    }
}

// Returns how many of the caller's bytes were taken, 0 when the caller should keep them and try
// again later, or -1 on failure.
long TRfc2217Transport::Write(const char *data, std::size_t size, std::string &reason) {
    if (!FlushWire(reason)) {
        return -1;
    }
    // While the server holds us back, or our own commands wait, the data stays queued.
    if (!m_wire.empty() || m_client.Suspended()) {
        return 0;
    }
    // Bounds how far one call can grow m_wire: 65536 bytes that are all 0xFF become 131072.
    const std::size_t take = std::min(size, WriteChunk);
    Rfc2217::AppendEscaped(data, take, m_wire);
    // The bytes are taken once encoded: what the socket does not take now goes out with the
    // next flush, before any later data, and counts as queued in the system meanwhile.
    if (!FlushWire(reason)) {
        return -1;
    }
    // Counts the bytes before escaping: 41 FF 42 goes out as four bytes but is reported as 3. The
    // encoded length would make the caller skip data.
    return static_cast<long>(take);
}

bool TRfc2217Transport::WriteHeld() const { return m_client.Suspended(); }
// False until the server's first modem state notice, so that unknown lines are not shown as low.
bool TRfc2217Transport::ReadModemLines(TModemLines &lines) {
    if (!m_client.ModemStateKnown()) {
        return false;
    }
    const std::uint8_t state = m_client.ModemState();
    lines.CTS = state & Rfc2217::ModemClearToSend;
    lines.DSR = state & Rfc2217::ModemDataSetReady;
    lines.DCD = state & Rfc2217::ModemCarrierDetect;
    lines.RI = state & Rfc2217::ModemRingIndicator;
    return true;
}

bool TRfc2217Transport::ReadCounters(TLineCounters &counters) {
    const Rfc2217::TClient::TLineEvents &events = m_client.LineEvents();
    counters.Ring = events.Ring;
    counters.Break = events.Break;
    counters.Frame = events.Framing;
    counters.Parity = events.Parity;
    counters.Overrun = events.Overrun;
    // The client's line events hold no count for this one.
    counters.BufOverrun = 0;
    return true;
}

// Adds the encoded bytes in m_wire to those the kernel still holds for the socket. Commands and
// doubled 0xFF bytes are included, so the sum can exceed the data bytes written. If the kernel
// cannot be asked, its share is left out.
std::size_t TRfc2217Transport::SystemQueued() {
    std::size_t queued = m_wire.size();
    int unsent = 0;
    if (m_socket >= 0 && ::ioctl(m_socket, TIOCOUTQ, &unsent) == 0 && unsent > 0) {
        queued += static_cast<std::size_t>(unsent);
    }
    return queued;
}
