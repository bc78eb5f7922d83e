/*
 * Plays a badly behaved RFC 2217 peer on the loopback, with a row of traits deciding how it reads,
 * answers and streams. One thread accepts a client and calls Serve for it round after round.
 * Received bytes pass through Take, which leads option requests to Negotiated and com port
 * commands to Subnegotiated and on to Answer; these queue replies and may start the stream. Refill
 * tops up the queue block by block and Flush writes as much as the socket takes. Other threads
 * read results under m_mutex, and steer the loop by setting a flag and then writing to the wake
 * pipe.
 */
#include "HostileRfc2217Server.h"

#include "Rfc2217.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using namespace Rfc2217;
using Server = HostileRfc2217Server;

namespace {

constexpr std::size_t Mebibyte = 1024 * 1024;
// The stream is made in blocks of this many bytes, so the server's own queue stays small
// however much it sends: the client's socket buffers hold the rest.
constexpr std::size_t StreamBlock = 64 * 1024;
// Blocks sent in one round before the server looks at its client's bytes and its stop flag
// again, so a client that reads fast cannot keep it from either.
constexpr int BlocksPerRound = 16;

// Each behaviour as the loop reads it; the fields left out are false, None, Always and
// AfterNegotiation.
constexpr Server::Traits Rows[] = {
    {.Kind = Server::Behaviour::FloodDuringOpen,
     .Name = "FloodDuringOpen",
     .Negotiates = true,
     .AnswersSettings = true,
     .Sends = Server::Stream::Data},
    {.Kind = Server::Behaviour::RepeatRequestNeverRead,
     .Name = "RepeatRequestNeverRead",
     .Negotiates = true,
     .AnswersSettings = true,
     .Sends = Server::Stream::RepeatedRequest,
     .Starts = Server::StreamStart::AfterLineSettings,
     .Reads = Server::Reading::UntilStreamStarts},
    {.Kind = Server::Behaviour::FlipBinarySlowReader,
     .Name = "FlipBinarySlowReader",
     .Negotiates = true,
     .AnswersSettings = true,
     .Sends = Server::Stream::BinaryFlips,
     .Starts = Server::StreamStart::AfterLineSettings,
     .Reads = Server::Reading::Slowly},
    {.Kind = Server::Behaviour::SilentListener, .Name = "SilentListener"},
    {.Kind = Server::Behaviour::SlowAnswers,
     .Name = "SlowAnswers",
     .Negotiates = true,
     .AnswersSettings = true,
     .DelaysAnswers = true},
    {.Kind = Server::Behaviour::Suspend,
     .Name = "Suspend",
     .Negotiates = true,
     .AnswersSettings = true,
     .SuspendsAfterSettings = true,
     .KeepsArrivals = true},
};

// An option the server never agrees to; a client refuses it, and a server that asks again and
// again makes the client answer again and again.
constexpr std::uint8_t UnknownOption = 99;

std::string Triple(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    // The brace list gives exactly three bytes even when the option is 0, as telnet's binary
    // option is; a C string would end there.
    return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
}

// The flood's data block, made once. It counts 0, 1, .. 255 over and over, so a client can
// check each byte and the escaping of every 0xFF.
const std::string &DataPattern() {
    static const std::string pattern = [] {
        // A block holds 256 whole counts, so it ends on 255 and the next block goes on at 0
        // without a jump.
        std::string p(StreamBlock, '\0');
        for (std::size_t i = 0; i < p.size(); ++i) {
            p[i] = static_cast<char>(i & 0xFF);
        }
        return p;
    }();
    return pattern;
}

// Fills a block with as many whole units as fit: a unit of 3 bytes gives 65535 bytes, one of 6
// gives 65532. The unit must not be empty, or the loop would not end.
std::string Repeated(const std::string &unit) {
    std::string block;
    while (block.size() + unit.size() <= StreamBlock) {
        block += unit;
    }
    return block;
}

// The codes between the two ranges, the notifications and the flow control commands, are left out,
// as is anything below SetBaudRate.
bool AnswersCommand(std::uint8_t command) {
    return (command >= SetBaudRate && command <= SetControl) ||
           (command >= SetLineStateMask && command <= PurgeData);
}

} // namespace

// Everything that belongs to one client. Run makes a fresh one for each accepted socket, so no
// parser state, agreed option or unsent byte passes to the next client. Only the server's thread
// touches it, so it needs no lock.
struct HostileRfc2217Server::Connection {
    // Closed by Run; the struct has no destructor that would do it.
    int Fd = -1;
    bool Closed = false;

    enum class Parse : std::uint8_t { Data, Iac, Verb, SubOption, Sub, SubIac } State = Parse::Data;
    std::uint8_t Verb = 0;
    std::uint8_t SubOption = 0;
    std::string Sub;
    std::array<bool, 256> Will{}; // options on the server's side
    std::array<bool, 256> Do{};   // options on the client's side
    // Stays true once set, even if the client later withdraws an option, so the stream is started
    // from here at most once.
    bool Negotiated = false;
    std::array<bool, 5> SettingAnswered{}; // SET-BAUDRATE .. SET-STOPSIZE
    bool SettingsDone = false;

    // Stays true after the last byte; StreamLeft at 0 is what marks the end.
    bool Streaming = false;
    // Bytes still to be made, counted before escaping.
    std::uint64_t StreamLeft = 0;
    std::string Out;
    // How much of Out the socket has taken; the bytes from here to the end are unsent.
    std::size_t OutAt = 0;
    // Together these two tell when a given byte has left: if Queued is 120 just after a notice was
    // added, the notice is out once Sent reaches 120.
    std::uint64_t Queued = 0; // bytes ever queued on this connection
    std::uint64_t Sent = 0;   // of them, handed to the socket
    struct Pending {
        Clock::time_point Due;
        std::uint8_t Command = 0;
        std::string Bytes;
    };
    std::deque<Pending> Delayed;
    Clock::time_point NextSlowRead{};
    std::optional<std::uint64_t> SuspendMark; // Queued just after the notice
    std::optional<std::uint64_t> ResumeMark;
};

std::span<const Server::Traits> HostileRfc2217Server::Table() { return Rows; }

// Each behaviour needs a row in the table. The constructor calls this before it opens a socket, so
// a missing row throws with nothing to close.
const Server::Traits &HostileRfc2217Server::TraitsOf(Behaviour behaviour) {
    for (const Traits &row : Rows) {
        if (row.Kind == behaviour) {
            return row;
        }
    }
    throw std::invalid_argument("no such hostile server behaviour");
}

std::optional<Server::Behaviour> HostileRfc2217Server::Named(std::string_view name) {
    for (const Traits &row : Rows) {
        if (name == row.Name) {
            return row.Kind;
        }
    }
    return std::nullopt;
}

HostileRfc2217Server::HostileRfc2217Server(Behaviour behaviour)
    : HostileRfc2217Server(behaviour, Options{}) {}

HostileRfc2217Server::HostileRfc2217Server(Behaviour behaviour, Options options)
    : m_traits(TraitsOf(behaviour)), m_options(options) {
    // Must not block: Run tries to accept after every wake-up, including those where no client is
    // waiting.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the kernel picks a free one, and getsockname below reads back which.
    address.sin_port = htons(static_cast<std::uint16_t>(options.Port));
    socklen_t size = sizeof address;
    // Has to be set before bind. It lets a fixed port be taken again while connections of an
    // earlier server still linger in TIME_WAIT.
    const int reuse = 1;
    if (m_listen >= 0) {
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    // The chain stops at the first failure, so errno still belongs to that call. The pipe comes
    // last, so no failure leaves one open.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        ::listen(m_listen, 4) != 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Copied before close, which may change errno. The listener is closed by hand because a
        // constructor that throws gets no destructor call.
        const std::string reason = std::strerror(errno);
        if (m_listen >= 0) {
            ::close(m_listen);
        }
        throw std::runtime_error("hostile server cannot listen on the loopback: " + reason);
    }
    m_port = ntohs(address.sin_port);
    // Last, since the thread uses the listener and the pipe at once.
    m_thread = std::thread([this] { Run(); });
}

HostileRfc2217Server::~HostileRfc2217Server() {
    // The pipe outlives the thread, which polls it until it is joined, and also an earlier stop(),
    // so a resume() after that still writes to an open descriptor.
    stop();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QString HostileRfc2217Server::url() const {
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port);
}

// Ends the thread and gives the port back. A second call, such as the destructor's after an
// explicit one, finds nothing to join and returns.
void HostileRfc2217Server::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    // Set before the wake-up, because the loop may be waiting without a timeout and looks at the
    // flag only once it is awake.
    m_stop = true;
    Wake();
    m_thread.join();
    ::close(m_listen);
    m_listen = -1;
}

// One byte makes the pipe readable and ends the loop's poll. If the pipe is full the write fails
// without blocking, and the bytes already there do the waking.
void HostileRfc2217Server::Wake() {
    const char one = 1;
    (void)::write(m_wake[1], &one, 1);
}

bool HostileRfc2217Server::connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

int HostileRfc2217Server::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

std::uint64_t HostileRfc2217Server::dataReceived() const {
    std::lock_guard lock(m_mutex);
    return m_dataReceived;
}

std::uint64_t HostileRfc2217Server::bytesSent() const {
    std::lock_guard lock(m_mutex);
    return m_bytesSent;
}

// True once the socket has taken the last stream byte, which the client may not have read yet. A
// new client sets it back to false.
bool HostileRfc2217Server::streamDone() const {
    std::lock_guard lock(m_mutex);
    return m_streamDone;
}

std::uint32_t HostileRfc2217Server::commandCount(std::uint8_t command) const {
    std::lock_guard lock(m_mutex);
    return m_commandCounts[command];
}

std::vector<std::pair<std::uint8_t, std::string>> HostileRfc2217Server::commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

// Empty until the whole suspend notice has been handed to the socket.
std::optional<Server::Clock::time_point> HostileRfc2217Server::suspendedAt() const {
    std::lock_guard lock(m_mutex);
    return m_suspendedAt;
}

std::optional<Server::Clock::time_point> HostileRfc2217Server::resumedAt() const {
    std::lock_guard lock(m_mutex);
    return m_resumedAt;
}

// Stays empty unless the behaviour has KeepsArrivals.
std::vector<Server::Arrival> HostileRfc2217Server::arrivals() const {
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

void HostileRfc2217Server::resume() {
    {
        std::lock_guard lock(m_mutex);
        // Set before the wake-up, so the round that follows finds it.
        m_resumeAsked = true;
    }
    Wake();
}

void HostileRfc2217Server::Run() {
    std::optional<Connection> client;
    while (!m_stop) {
        if (client) {
            // Each call is one round, so m_stop is looked at between rounds even in the middle of
            // a stream.
            Serve(*client);
            if (client->Closed) {
                ::close(client->Fd);
                client.reset();
                std::lock_guard lock(m_mutex);
                m_connected = false;
            }
            continue;
        }
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        char drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {
        }
        // After a mere wake-up there is nobody to accept; the call fails and the loop goes back to
        // check m_stop.
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        client.emplace();
        client->Fd = fd;
        // Makes the first slow read due at once.
        client->NextSlowRead = Clock::now();
        std::lock_guard lock(m_mutex);
        m_connected = true;
        ++m_connections;
        m_streamDone = false;
        // A resume asked for before this client came is not this client's.
        m_resumeAsked = false;
    }
    // A stop can come while a client is still connected.
    if (client) {
        ::close(client->Fd);
    }
    std::lock_guard lock(m_mutex);
    m_connected = false;
}

// One round: read what the behaviour lets it read, send what is queued and due, then wait for
// the socket, the next due moment or a wake-up.
void HostileRfc2217Server::Serve(Connection &c) {
    Clock::time_point now = Clock::now();
    // Judged once for the whole round: when a stream starts during it, reading stops with the next
    // round.
    const bool readsFreely = m_traits.Reads == Reading::Always ||
                             (m_traits.Reads == Reading::UntilStreamStarts && !c.Streaming);
    if (m_traits.Reads == Reading::Slowly && now >= c.NextSlowRead) {
        // Counted from now, so a round that comes late is not made up for by extra reads.
        c.NextSlowRead = now + m_options.SlowReadPause;
        if (!ReadFrom(c)) {
            c.Closed = true;
            return;
        }
    }

    bool resume = false;
    {
        std::lock_guard lock(m_mutex);
        // Taking and clearing the flag in one step gives one notice per request; several requests
        // before this round give one notice together.
        resume = std::exchange(m_resumeAsked, false);
    }
    if (resume) {
        Queue(c, Subnegotiation(FlowControlResume + ServerOffset, {}));
        c.ResumeMark = c.Queued;
    }
    // Each answer is delayed by the same time, so the queue is in order of Due and looking at the
    // front is enough.
    while (!c.Delayed.empty() && c.Delayed.front().Due <= now) {
        Connection::Pending due = std::move(c.Delayed.front());
        c.Delayed.pop_front();
        Answer(c, due.Command, std::move(due.Bytes));
    }
    // At most 16 blocks of 64 KiB, 1 MiB before escaping, are made in one go. Without a stream the
    // first pass still sends queued replies and then leaves the loop.
    for (int round = 0; round < BlocksPerRound; ++round) {
        Refill(c);
        const Sending sending = Flush(c);
        if (sending == Sending::Broken) {
            c.Closed = true;
            return;
        }
        if (sending == Sending::Blocked || !c.Streaming || c.StreamLeft == 0) {
            break;
        }
    }
    // Read again after the sending, so the times noted below tell when a notice went out and not
    // when the round began.
    now = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        if (c.SuspendMark && c.Sent >= *c.SuspendMark) {
            m_suspendedAt = now;
            c.SuspendMark.reset();
        }
        if (c.ResumeMark && c.Sent >= *c.ResumeMark) {
            m_resumedAt = now;
            c.ResumeMark.reset();
        }
        // All three are needed: the stream has begun, nothing is left to make, and nothing made is
        // still unsent.
        if (c.Streaming && c.StreamLeft == 0 && c.OutAt == c.Out.size()) {
            m_streamDone = true;
        }
    }

    // POLLIN is asked for only if this round may read; otherwise unread bytes would make poll
    // return at once, again and again.
    short events = POLLRDHUP;
    if (readsFreely) {
        events |= POLLIN;
    }
    // A stream with more to come asks for room too: a round that drained everything it made
    // must not leave the loop asleep.
    if (c.OutAt < c.Out.size() || (c.Streaming && c.StreamLeft > 0)) {
        events |= POLLOUT;
    }
    // Waits without limit unless something is due; of several due moments the earliest wins.
    int timeout = -1;
    const auto until = [&](Clock::time_point due) {
        // Rounded up, so 1.2 ms becomes 2: rounding down would wake the loop too early and have it
        // spin until the moment came. A moment already past gives 0.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        const int wait = static_cast<int>(std::max<long long>(ms, 0));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    };
    if (!c.Delayed.empty()) {
        until(c.Delayed.front().Due);
    }
    if (m_traits.Reads == Reading::Slowly) {
        until(c.NextSlowRead);
    }
    pollfd fds[2] = {{c.Fd, events, 0}, {m_wake[0], POLLIN, 0}};
    ::poll(fds, 2, timeout);
    char drain[64];
    while (::read(m_wake[0], drain, sizeof drain) > 0) {
    }
    const short seen = fds[0].revents;
    // A free reader goes through recv on a hang-up too, so bytes sent before the client left are
    // still taken.
    if (readsFreely && (seen & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
        if (!ReadFrom(c)) {
            c.Closed = true;
        }
    } else if (seen & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
        // A server that does not read learns of the client's leaving only from the poll.
        c.Closed = true;
    }
}

// Returns false when the connection is over, by an orderly end or an error. Having nothing to read
// just now, or being interrupted, counts as true.
bool HostileRfc2217Server::ReadFrom(Connection &c) {
    char buffer[64 * 1024];
    // SlowReadBytes must be above 0, because a read of no bytes returns 0 and would pass for the
    // client's end.
    const std::size_t room = m_traits.Reads == Reading::Slowly
                                 ? std::min(sizeof buffer, m_options.SlowReadBytes)
                                 : sizeof buffer;
    const ssize_t n = ::recv(c.Fd, buffer, room, MSG_DONTWAIT);
    if (n > 0) {
        Take(c, buffer, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Decodes telnet with the state kept in the connection, so commands may be split between reads at
// any byte. 41 FF FF 42 FF FD 2C gives the three data bytes 41 FF 42 and then a DO for option 44.
void HostileRfc2217Server::Take(Connection &c, const char *bytes, std::size_t n) {
    using Parse = Connection::Parse;
    std::string data;
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        switch (c.State) {
        case Parse::Data:
            if (byte == IAC) {
                c.State = Parse::Iac;
            } else {
                data.push_back(static_cast<char>(byte));
            }
            break;
        case Parse::Iac:
            if (byte == IAC) {
                data.push_back(static_cast<char>(byte));
                c.State = Parse::Data;
            } else if (byte == SB) {
                c.State = Parse::SubOption;
            } else if (byte >= WILL) {
                c.Verb = byte;
                c.State = Parse::Verb;
            } else {
                c.State = Parse::Data;
            }
            break;
        case Parse::Verb:
            Negotiated(c, c.Verb, byte);
            c.State = Parse::Data;
            break;
        case Parse::SubOption:
            c.SubOption = byte;
            c.Sub.clear();
            c.State = Parse::Sub;
            break;
        case Parse::Sub:
            if (byte == IAC) {
                c.State = Parse::SubIac;
            } else {
                c.Sub.push_back(static_cast<char>(byte));
            }
            break;
        case Parse::SubIac:
            if (byte == IAC) {
                c.Sub.push_back(static_cast<char>(byte));
                c.State = Parse::Sub;
            } else {
                // Reached for any byte but IAC, so SE itself is not checked for.
                Subnegotiated(c);
                c.State = Parse::Data;
            }
            break;
        }
    }
    if (data.empty()) {
        return;
    }
    // Locked only after the loop, since Subnegotiated takes the same mutex on the way; it also
    // makes one update per read rather than one per byte.
    std::lock_guard lock(m_mutex);
    m_dataReceived += data.size();
    if (m_traits.KeepsArrivals) {
        m_arrivals.push_back({Clock::now(), std::move(data)});
    }
}

// Keeps one flag per option and side and replies when a flag changes, so a repeated request for an
// agreed option gets silence and cannot start an endless exchange. A refused option is refused
// again each time.
void HostileRfc2217Server::Negotiated(Connection &c, std::uint8_t verb, std::uint8_t option) {
    if (!m_traits.Negotiates) {
        return;
    }
    // Once the flips have begun they alone speak for the server's binary option; answering the
    // client's replies to them as well would only add to the noise.
    if (c.Streaming && m_traits.Sends == Stream::BinaryFlips && option == OptionBinary) {
        return;
    }
    const bool agreesForClient =
        option == OptionBinary || option == OptionSuppressGoAhead || option == OptionComPort;
    // The com port option is missing here: the client may offer it, but a DO that asks the server
    // to perform it gets WONT.
    const bool agreesForItself = option == OptionBinary || option == OptionSuppressGoAhead;
    switch (verb) {
    case WILL:
        if (!agreesForClient) {
            Queue(c, Triple(IAC, DONT, option));
        } else if (!c.Do[option]) {
            c.Do[option] = true;
            Queue(c, Triple(IAC, DO, option));
        }
        break;
    case WONT:
        if (c.Do[option]) {
            c.Do[option] = false;
            Queue(c, Triple(IAC, DONT, option));
        }
        break;
    case DO:
        if (!agreesForItself) {
            Queue(c, Triple(IAC, WONT, option));
        } else if (!c.Will[option]) {
            c.Will[option] = true;
            Queue(c, Triple(IAC, WILL, option));
        }
        break;
    case DONT:
        if (c.Will[option]) {
            c.Will[option] = false;
            Queue(c, Triple(IAC, WONT, option));
        }
        break;
    default:
        break;
    }
    // A client that sends WILL com port, WILL binary and DO binary gets here with the third. Its
    // reply is already queued, so it goes out ahead of the stream.
    if (!c.Negotiated && c.Do[OptionComPort] && c.Do[OptionBinary] && c.Will[OptionBinary]) {
        c.Negotiated = true;
        if (m_traits.Starts == StreamStart::AfterNegotiation) {
            StartStream(c);
        }
    }
}

void HostileRfc2217Server::Subnegotiated(Connection &c) {
    if (c.SubOption != OptionComPort || c.Sub.empty()) {
        return;
    }
    const auto command = static_cast<std::uint8_t>(c.Sub[0]);
    const std::string value = c.Sub.substr(1);
    {
        std::lock_guard lock(m_mutex);
        // Counted and recorded before the checks below, so commands a behaviour leaves unanswered
        // still show.
        ++m_commandCounts[command];
        m_commands.emplace_back(command, value);
    }
    if (!m_traits.AnswersSettings || !m_options.AnswerSettings || !AnswersCommand(command)) {
        return;
    }
    // The value goes back as it came, so every setting seems accepted: SET-DATASIZE 8, command 2,
    // is answered by command 102 with value 8.
    std::string answer = Subnegotiation(static_cast<std::uint8_t>(command + ServerOffset), value);
    if (m_traits.DelaysAnswers) {
        c.Delayed.push_back({Clock::now() + m_options.AnswerDelay, command, std::move(answer)});
    } else {
        Answer(c, command, std::move(answer));
    }
}

// Queues an answer; the fourth line setting answered is the moment the behaviours that wait
// for a working line turn hostile.
void HostileRfc2217Server::Answer(Connection &c, std::uint8_t command, std::string answer) {
    // Queued first, so the client gets this answer before the stream or the suspend notice it may
    // set off.
    Queue(c, std::move(answer));
    // Keeps the index within the five slots; the later commands are answered but do not count as
    // line settings.
    if (command <= SetStopSize) {
        c.SettingAnswered[command] = true;
    }
    // The order does not matter and repeats change nothing: three settings answered twice still
    // wait for the fourth.
    if (c.SettingsDone || !c.SettingAnswered[SetBaudRate] || !c.SettingAnswered[SetDataSize] ||
        !c.SettingAnswered[SetParity] || !c.SettingAnswered[SetStopSize]) {
        return;
    }
    // Set once per connection, so settings changed later neither start a stream nor bring another
    // suspend notice.
    c.SettingsDone = true;
    if (m_traits.Starts == StreamStart::AfterLineSettings) {
        StartStream(c);
    }
    if (m_traits.SuspendsAfterSettings) {
        Queue(c, Subnegotiation(FlowControlSuspend + ServerOffset, {}));
        c.SuspendMark = c.Queued;
    }
}

void HostileRfc2217Server::Queue(Connection &c, std::string bytes) {
    // Queued has to grow by just what Out gains, or the suspend and resume marks would be met at
    // the wrong byte.
    c.Queued += bytes.size();
    c.Out += bytes;
}

// Only sets the amount; Refill makes the bytes. A second call on the same connection does nothing.
void HostileRfc2217Server::StartStream(Connection &c) {
    if (m_traits.Sends == Stream::None || c.Streaming) {
        return;
    }
    const auto total = static_cast<std::uint64_t>(std::llround(m_options.Megabytes * Mebibyte));
    // Requests and flips go out whole: the total is cut to a multiple of their length.
    const std::uint64_t unit = m_traits.Sends == Stream::RepeatedRequest ? 3
                               : m_traits.Sends == Stream::BinaryFlips   ? 6
                                                                         : 1;
    c.Streaming = true;
    // One megabyte is 1048576 bytes, which becomes 1048575 for requests of 3 bytes and 1048572 for
    // flips of 6.
    c.StreamLeft = total / unit * unit;
}

void HostileRfc2217Server::Refill(Connection &c) {
    // Adds a block only while less than one is waiting, so a client that does not read cannot make
    // the queue grow with the stream's length.
    if (!c.Streaming || c.StreamLeft == 0 || c.Out.size() - c.OutAt >= StreamBlock) {
        return;
    }
    static const std::string requests = Repeated(Triple(IAC, WILL, UnknownOption));
    static const std::string flips =
        Repeated(Triple(IAC, WILL, OptionBinary) + Triple(IAC, WONT, OptionBinary));
    const std::string *block = nullptr;
    switch (m_traits.Sends) {
    case Stream::Data: {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c.StreamLeft, StreamBlock));
        const std::size_t before = c.Out.size();
        AppendEscaped(DataPattern().data(), n, c.Out);
        // AppendEscaped writes straight to Out, past Queue, so the count is kept here. With each
        // 0xFF doubled, a full block of 65536 bytes adds 65792.
        c.Queued += c.Out.size() - before;
        c.StreamLeft -= n;
        return;
    }
    case Stream::RepeatedRequest:
        block = &requests;
        break;
    case Stream::BinaryFlips:
        block = &flips;
        break;
    case Stream::None:
        return;
    }
    // The block and the amount left are both multiples of the unit, so the cut falls between
    // units: 1048575 bytes of requests are 16 blocks of 65535 and a last 15 bytes, five requests.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c.StreamLeft, block->size()));
    Queue(c, block->substr(0, n));
    c.StreamLeft -= n;
}

// Writes until the queue is empty or the socket takes no more. Blocked leaves the rest in Out for
// a later round; Broken makes Serve end the connection.
Server::Sending HostileRfc2217Server::Flush(Connection &c) {
    std::uint64_t sent = 0;
    Sending sending = Sending::Drained;
    while (c.OutAt < c.Out.size()) {
        const ssize_t n =
            ::send(c.Fd, c.Out.data() + c.OutAt, c.Out.size() - c.OutAt, MSG_NOSIGNAL);
        if (n > 0) {
            c.OutAt += static_cast<std::size_t>(n);
            sent += static_cast<std::uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN means the socket's buffer is full because the client is not reading fast
            // enough; any other failure counts as a lost connection.
            sending = n < 0 && errno == EAGAIN ? Sending::Blocked : Sending::Broken;
            break;
        }
    }
    if (c.OutAt == c.Out.size()) {
        c.Out.clear();
        // The sent part is cut off only once it is a block long, which saves moving the remaining
        // bytes after each small write.
        c.OutAt = 0;
    } else if (c.OutAt >= StreamBlock) {
        c.Out.erase(0, c.OutAt);
        c.OutAt = 0;
    }
    // Sent belongs to this connection and is compared with its marks; m_bytesSent adds up over
    // clients and needs the lock, as other threads read it.
    c.Sent += sent;
    std::lock_guard lock(m_mutex);
    m_bytesSent += sent;
    return sending;
}
