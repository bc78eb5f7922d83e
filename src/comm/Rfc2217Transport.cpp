/*
 * Carries a port's bytes and line settings over a TCP connection to an RFC 2217 server. Open
 * connects, negotiates, programs the line and only then sets m_open; up to that point the owner's
 * thread receives through Pump, afterwards the I/O thread does so through Read. Outgoing data and
 * commands share one queue, m_wire, so they leave in the order they were added. Incoming bytes
 * pass through m_client.Feed, which separates data from protocol and remembers the server's
 * answers. m_mutex guards m_wire, m_early, m_client and m_broken, and once m_broken holds a
 * reason, FlushLocked sends nothing more.
 */
#include "Rfc2217Transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

std::string SystemReason(int error) { return std::strerror(error); }

// The clamp keeps the index inside the table: -1 reads as "none" and 7 as "space".
std::string ParityName(int parity) {
    static const char *const names[] = {"none", "odd", "even", "mark", "space"};
    return names[std::clamp(parity, 0, 4)];
}

// 5 stands for one and a half; a value other than 5 or 2 reads as "1".
std::string StopName(std::uint16_t stop) { return stop == 5 ? "1.5" : stop == 2 ? "2" : "1"; }

// The outcome of a name lookup run on a thread of its own, so that a slow resolver never holds
// the window; a lookup that outlives the wait finishes and frees this by itself.
struct TLookup {
    // Guards the fields below, which the lookup thread fills while the owner's thread polls Done.
    std::mutex Mutex;
    bool Done = false;
    int Error = 0;
    // Runs parallel to Lengths: the same index gives an address and its size.
    std::vector<sockaddr_storage> Addresses;
    std::vector<socklen_t> Lengths;
};

} // namespace

// The URL is only stored here; Connect parses it, so a malformed one shows up as an error from
// Open.
TRfc2217Transport::TRfc2217Transport(std::string url, TTransportHooks hooks)
    : m_url(std::move(url)), m_hooks(std::move(hooks)) {}

// Closes the socket without lowering DTR and RTS, which is Close's work; after Close there is
// nothing left to do.
TRfc2217Transport::~TRfc2217Transport() { Disconnect(); }

// Throws, so no caller continues past it. Callers may hold m_mutex: unwinding releases it.
void TRfc2217Transport::Fail(const std::string &reason) const {
    throw EComPortError(m_url + ": " + reason);
}

// -1 marks "no socket", which makes a second call harmless and keeps a reused descriptor number
// from being closed.
void TRfc2217Transport::Disconnect() {
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

void TRfc2217Transport::Open(const TLineSettings &line) {
    try {
        Connect();
        Negotiate();
        // ProgramLine returns the reason instead of throwing, since ApplyLine has to put the old
        // settings back before it reports.
        const std::string refused = ProgramLine(line);
        if (!refused.empty()) {
            Fail(refused);
        }
        std::string commands =
            Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlNoFlowControl);
        commands += Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlDtrOn);
        commands += Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlRtsOn);
        // The two masks choose which state changes the server reports; ReadModemLines and
        // ReadCounters live on those reports.
        commands += Rfc2217::ByteCommand(Rfc2217::SetModemStateMask, Rfc2217::ModemStateMask);
        commands += Rfc2217::ByteCommand(Rfc2217::SetLineStateMask, Rfc2217::LineStateMask);
        // Servers differ in whether they answer these (ser2net serving a pseudo-terminal never
        // answers DTR and RTS), so nothing waits for an answer: the commands are simply sent.
        SendCommand(commands);
        // SendCommand does not throw; a failed send is only recorded in m_broken and has to be
        // looked for here.
        std::lock_guard lock(m_mutex);
        if (!m_broken.empty()) {
            Fail(m_broken);
        }
        // Must stay last: while m_open is false ProgramLine pumps the socket itself, and
        // SendCommand does not wake the I/O thread.
        m_open = true;
    } catch (...) {
        // Keeps the promise that nothing stays open after a failure, whichever step threw.
        Disconnect();
        throw;
    }
}

void TRfc2217Transport::Connect() {
    const std::optional<TRemotePortUrl> url = ParseRemotePortUrl(m_url);
    if (!url) {
        Fail("not a valid remote port address (the form is rfc2217://HOST:PORT, an IPv6 address "
             "in brackets)");
    }
    // One deadline covers the lookup and every connection attempt together, so a host with many
    // addresses does not multiply the wait.
    const Clock::time_point deadline = Clock::now() + ConnectTimeout;
    const auto left = [&] {
        // Never negative: once the deadline has passed, Wait is given 0 ms.
        return std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };

    auto lookup = std::make_shared<TLookup>();
    // The thread owns copies of the host and port and a share of the lookup, because it may still
    // run after this method has thrown.
    std::thread([lookup, host = url->Host, port = std::to_string(url->Port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // Leaves out address families the machine itself has no address for, such as IPv6 on an
        // IPv4-only host.
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo *found = nullptr;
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
        // Set under the same lock as the results, so whoever sees Done also sees the full address
        // list.
        lookup->Done = true;
    }).detach();
    const bool looked = m_hooks.Wait(
        [&] {
            std::lock_guard lock(lookup->Mutex);
            return lookup->Done;
        },
        left());
    if (!looked) {
        Fail("no answer from the name lookup of " + url->Host + " within " +
             std::to_string(ConnectTimeout.count()) + " seconds");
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

    // Stands if the list is empty; otherwise each failed attempt overwrites it, and the final
    // error names the last one.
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
        // The socket is non-blocking, so a connection still under way reports EINPROGRESS; any
        // other error moves on to the next address.
        if (result != 0 && error == EINPROGRESS) {
            bool done = m_hooks.Wait(
                [fd] {
                    // A poll with no timeout only looks, leaving the waiting to Wait, which keeps
                    // the owner's events running. A failed connection also ends it.
                    pollfd p{fd, POLLOUT, 0};
                    return ::poll(&p, 1, 0) > 0;
                },
                left());
            // The shared time is used up, so the remaining addresses are not tried.
            if (!done) {
                ::close(fd);
                Fail("no connection within " + std::to_string(ConnectTimeout.count()) + " seconds");
            }
            // Being writable does not mean connected: SO_ERROR tells the outcome, for example
            // ECONNREFUSED, or 0 for success.
            socklen_t size = sizeof error;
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
        // From here on Disconnect is responsible for the descriptor; the failed ones were closed
        // in the loop.
        m_socket = fd;
        return;
    }
    Fail("cannot connect (" + lastReason + ")");
}

// Sends the client's opening request, then pumps until the client is ready, the server refuses or
// the connection breaks.
void TRfc2217Transport::Negotiate() {
    SendCommand(m_client.Start());
    bool ready = false;
    std::string refusal;
    const bool answered = m_hooks.Wait(
        [&] {
            // Pump takes m_mutex itself, so it runs before the lock below.
            Pump();
            std::lock_guard lock(m_mutex);
            ready = m_client.Ready();
            refusal = m_client.Refusal();
            return ready || !refusal.empty() || !m_broken.empty();
        },
        AnswerTimeout);
    std::lock_guard lock(m_mutex);
    // Checked from the most specific cause to the least: a broken connection or a refusal also
    // leaves `ready` false and would otherwise be reported as a timeout.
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

// Returns an empty string when the server confirmed all four settings, otherwise the reason. A
// setting counts as answered when its answer count differs from the one noted before sending, so
// an answer repeating the old value is still recognised.
std::string TRfc2217Transport::ProgramLine(const TLineSettings &line) {
    using namespace Rfc2217;
    // The order is shared by `before`, `answers` and `names`: index 0 is the baud rate, 3 the stop
    // bits.
    const std::uint8_t commands[] = {SetBaudRate, SetDataSize, SetParity, SetStopSize};
    std::uint32_t before[4] = {};
    {
        // Noted before the commands go out; taken later, a quick answer could already be included
        // and would seem never to have come.
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < 4; ++i) {
            before[i] = m_client.Answer(commands[i]).Count;
        }
    }
    // Sent in the order the protocol recommends, in one piece.
    SendCommand(SetBaudRateCommand(static_cast<std::uint32_t>(line.Baud)) +
                ByteCommand(SetDataSize, static_cast<std::uint8_t>(line.DataBits)) +
                ByteCommand(SetParity, ParityValue(line.Parity)) +
                ByteCommand(SetStopSize, StopSizeValue(line.StopBits)));
    TClient::TAnswer answers[4];
    const auto collect = [&] {
        std::lock_guard lock(m_mutex);
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            answers[i] = m_client.Answer(commands[i]);
            all = all && answers[i].Count != before[i];
        }
        // A broken connection ends the wait early, as no further answer can come.
        return all || !m_broken.empty();
    };
    m_hooks.Wait(
        [&] {
            // Once the port is open the I/O thread feeds the client through Read; a second reader
            // here would take bytes away from it.
            if (!m_open) {
                Pump();
            }
            return collect();
        },
        AnswerTimeout);
    collect();
    {
        std::lock_guard lock(m_mutex);
        if (!m_broken.empty()) {
            return m_broken;
        }
    }
    const std::string names[4] = {
        std::to_string(line.Baud) + " baud", std::to_string(line.DataBits) + " data bits",
        ParityName(line.Parity) + " parity", StopName(line.StopBits) + " stop bits"};
    for (int i = 0; i < 4; ++i) {
        // Reports the first unanswered setting: with answers for baud and data bits only, the
        // message names the parity.
        if (answers[i].Count == before[i]) {
            return "the server did not answer the setting of " + names[i] + " within " +
                   std::to_string(AnswerTimeout.count()) +
                   " seconds (it does not support it, or the device behind it refused it)";
        }
    }
    // A server may report the rate its hardware really reaches, so 2 % either way is accepted. For
    // 19200 that is 384: an answer of 19500 passes, 19600 is refused.
    const double asked = line.Baud;
    const double kept = answers[0].Value;
    if (std::abs(kept - asked) > asked * 0.02) {
        return "the server did not keep " + names[0] + " (it answered " +
               std::to_string(answers[0].Value) + ")";
    }
    if (answers[1].Value != line.DataBits) {
        return "the server did not keep " + names[1] + " (it answered " +
               std::to_string(answers[1].Value) + ")";
    }
    // Parity and stop bits are compared in the protocol's encoding, so the message shows the
    // server's raw value.
    if (answers[2].Value != ParityValue(line.Parity)) {
        return "the server did not keep " + names[2] + " (it answered the value " +
               std::to_string(answers[2].Value) + ")";
    }
    if (answers[3].Value != StopSizeValue(line.StopBits)) {
        return "the server did not keep " + names[3] + " (it answered the value " +
               std::to_string(answers[3].Value) + ")";
    }
    return {};
}

// On a refusal this can wait for answers twice, once for `next` and once for `current`; the error
// thrown is the one for `next`.
void TRfc2217Transport::ApplyLine(const TLineSettings &current, const TLineSettings &next) {
    const std::string refused = ProgramLine(next);
    if (refused.empty()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // With the connection gone there is no point in asking for the old settings.
        if (!m_broken.empty()) {
            Fail(m_broken);
        }
    }
    // The previous settings are asked for again; what the server makes of that is its own.
    ProgramLine(current);
    Fail(refused);
}

void TRfc2217Transport::Close() {
    if (m_socket < 0) {
        return;
    }
    SendCommand(Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlDtrOff) +
                Rfc2217::ByteCommand(Rfc2217::SetControl, Rfc2217::ControlRtsOff));
    // The I/O thread has ended; what the socket did not take at once gets a short while.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(CloseFlushMs);
    for (;;) {
        std::string reason;
        {
            std::lock_guard lock(m_mutex);
            // Ends when all is sent or the connection has failed; only bytes the socket would not
            // take yet lead to the poll below.
            if (m_wire.empty() || !FlushLocked(reason) || m_wire.empty()) {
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
    m_open = false;
    // Unsent bytes and undelivered early data are dropped, so PendingOutput and SystemQueued no
    // longer count them.
    std::lock_guard lock(m_mutex);
    m_wire.clear();
    m_early.clear();
}

// Queues the bytes behind whatever still waits and sends what the socket takes at once. Failures
// go to m_broken for the caller to check.
void TRfc2217Transport::SendCommand(const std::string &bytes) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_wire += bytes;
        std::string reason;
        if (!FlushLocked(reason)) {
            m_broken = reason;
        }
        wake = !m_wire.empty();
    }
    // Only leftovers need the I/O thread, and it is woken after m_mutex is released, because it
    // needs that lock to flush.
    if (wake && m_open && m_hooks.WakeIo) {
        m_hooks.WakeIo();
    }
}

// The caller holds m_mutex. True means the connection still works, not that m_wire is empty: if
// the socket takes 60 of 100 bytes and then reports EAGAIN, 40 stay queued and the result is true.
bool TRfc2217Transport::FlushLocked(std::string &reason) {
    if (!m_broken.empty()) {
        reason = m_broken;
        return false;
    }
    while (!m_wire.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the program.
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
        m_wire.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

bool TRfc2217Transport::PendingOutput() const {
    std::lock_guard lock(m_mutex);
    return !m_wire.empty();
}

bool TRfc2217Transport::Flush(std::string &reason) {
    std::lock_guard lock(m_mutex);
    return FlushLocked(reason);
}

// Stands in for the I/O thread during Open: reads until the socket is empty, answers the protocol
// and keeps data in m_early for Read.
void TRfc2217Transport::Pump() {
    char raw[4096];
    for (;;) {
        const ssize_t n = ::recv(m_socket, raw, sizeof raw, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        if (n == 0) {
            m_broken = "the server closed the connection";
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN) {
                m_broken = "reading from the server failed (" + SystemReason(errno) + ")";
            }
            return;
        }
        std::string replies;
        const std::size_t data = m_client.Feed(raw, static_cast<std::size_t>(n), raw, replies);
        m_early.append(raw, data);
        if (!replies.empty()) {
            m_wire += replies;
            std::string reason;
            if (!FlushLocked(reason)) {
                m_broken = reason;
            }
        }
    }
}

long TRfc2217Transport::Read(char *buffer, std::size_t size, std::string &reason) {
    {
        std::lock_guard lock(m_mutex);
        // Data that came during Open is older than anything in the socket and has to be handed out
        // first.
        if (!m_early.empty()) {
            const std::size_t n = std::min(size, m_early.size());
            std::memcpy(buffer, m_early.data(), n);
            m_early.erase(0, n);
            return static_cast<long>(n);
        }
    }
    // Loops because 0 would mean that nothing is there now. `size` must not be 0, since recv would
    // then return 0, which is taken as the server closing.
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
            std::lock_guard lock(m_mutex);
            m_broken = reason;
            return -1;
        }
        if (n == 0) {
            reason = "the server closed the connection";
            std::lock_guard lock(m_mutex);
            m_broken = reason;
            return -1;
        }
        std::lock_guard lock(m_mutex);
        std::string replies;
        const std::size_t data =
            m_client.Feed(buffer, static_cast<std::size_t>(n), buffer, replies);
        if (!replies.empty()) {
            // Feed's replies join the queue behind earlier output and are sent from this thread.
            m_wire += replies;
            if (!FlushLocked(reason)) {
                return -1;
            }
        }
        if (data > 0) {
            return static_cast<long>(data);
        }
        // Only protocol bytes came; the socket may hold more.
    }
}

long TRfc2217Transport::Write(const char *data, std::size_t size, std::string &reason) {
    std::lock_guard lock(m_mutex);
    if (!FlushLocked(reason)) {
        return -1;
    }
    // Takes no new data while older bytes wait, which bounds m_wire and lets the port's own queue
    // hold the rest.
    if (!m_wire.empty()) {
        return 0;
    }
    // Of 100000 bytes 65536 are taken, at most 131072 once encoded; the caller offers the rest
    // again.
    const std::size_t take = std::min(size, WriteChunk);
    Rfc2217::AppendEscaped(data, take, m_wire);
    // The bytes are taken once encoded: what the socket does not take now goes out with the
    // next flush, before any later data, and counts as queued in the system meanwhile.
    if (!FlushLocked(reason)) {
        return -1;
    }
    // Counts the caller's bytes, not the longer encoded form.
    return static_cast<long>(take);
}

bool TRfc2217Transport::ReadModemLines(TModemLines &lines) {
    std::lock_guard lock(m_mutex);
    // Until the server has reported a state, `lines` stays untouched and the result is false.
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
    std::lock_guard lock(m_mutex);
    const Rfc2217::TClient::TLineEvents &events = m_client.LineEvents();
    counters.Ring = events.Ring;
    counters.Break = events.Break;
    counters.Frame = events.Framing;
    counters.Parity = events.Parity;
    counters.Overrun = events.Overrun;
    // The client's events hold no count for this one, so it is set to 0 rather than left as the
    // caller had it.
    counters.BufOverrun = 0;
    return true;
}

// Adds what waits in m_wire, in encoded form and with commands included, to what the kernel's
// socket queue still holds. With 40 bytes here and 200 there the result is 240; if the ioctl
// fails, only m_wire counts.
std::size_t TRfc2217Transport::SystemQueued() {
    std::size_t queued = 0;
    {
        std::lock_guard lock(m_mutex);
        queued = m_wire.size();
    }
    int unsent = 0;
    if (m_socket >= 0 && ::ioctl(m_socket, TIOCOUTQ, &unsent) == 0 && unsent > 0) {
        queued += static_cast<std::size_t>(unsent);
    }
    return queued;
}
