/*
 * Runs the hostile servers on the loopback against a plain socket client and checks both the bytes
 * that come out and the counters the servers report. Client sends raw bytes and feeds whatever it
 * reads to a TClient, which splits it into data, answers and replies; the tests then compare that
 * with the server's own view. The server works on its own thread and its counters can trail its
 * bytes, so the tests wait on conditions with a deadline and do not read a counter once straight
 * after a send. Most scenarios share one order: negotiate, send four line settings, wait for what
 * the behaviour does next.
 */
#include "HostileRfc2217Server.h"

#include "Rfc2217.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Rfc2217;
using Server = HostileRfc2217Server;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t Mebibyte = 1024 * 1024;

// SET-STOPSIZE goes last, and the tests lean on that: commands arrive in order, so once the server
// has counted it, or its answer is found in the stream, the three before it have been handled too.
std::string FourLineSettings(std::uint32_t baud) {
    return SetBaudRateCommand(baud) + ByteCommand(SetDataSize, 8) +
           ByteCommand(SetParity, ParityValue(0)) + ByteCommand(SetStopSize, StopSizeValue(1));
}

// Answer counts add up over the life of the client, so `times` is a total and not the number of
// new answers since the last call.
bool AllFourAnswered(const TClient &telnet, std::uint32_t times = 1) {
    for (const std::uint8_t command : {SetBaudRate, SetDataSize, SetParity, SetStopSize}) {
        if (telnet.Answer(command).Count < times) {
            return false;
        }
    }
    return true;
}

// A plain socket on the server with the program's own telnet client decoding what comes, so the
// servers are seen exactly as the port sees them.
class Client {
public:
    // Connects while the socket is still blocking, so the result in connectedOk is final; a
    // non-blocking connect could return with the attempt still in progress. Only then does the
    // socket become non-blocking, which send() and readUntil() need to keep their deadlines.
    explicit Client(const Server &server) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        connectedOk = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~Client() { ::close(m_fd); }
    // The client owns its descriptor and closes it in the destructor; a copy would close the same
    // number twice, perhaps after another socket had been given it.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Sends all of `bytes`; false when the socket would not take them within the time.
    bool send(const std::string &bytes, std::chrono::milliseconds timeout = 10s) {
        const Clock::time_point deadline = Clock::now() + timeout;
        std::size_t at = 0;
        while (at < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // SIGPIPE would end the whole test process.
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            // The socket is full, so wait for room, but only for what is left of the deadline. An
            // interrupted poll returns -1, not 0, and simply goes round again.
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, Remaining(deadline)) == 0) {
                return false;
            }
        }
        return true;
    }

    // Opens the negotiation and reads until the server agreed to com port control.
    bool negotiate() {
        return send(telnet.Start()) && readUntil([&] { return telnet.Ready(); });
    }

    // Reads, decodes and (when `answers` holds) answers the server until `done` holds; false
    // when the time ran out or the server ended the connection first.
    bool readUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s) {
        const Clock::time_point deadline = Clock::now() + timeout;
        std::vector<char> buffer(256 * 1024);
        while (!done()) {
            // `done` has been asked just before this, so a condition that already holds wins over
            // an expired deadline or a closed connection.
            if (Clock::now() >= deadline || ended) {
                return false;
            }
            // The server's own counters may lag behind its bytes a little, so `done` is asked
            // again now and then even while nothing comes.
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, std::min(20, Remaining(deadline)));
            const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // A reset connection counts as ended just like an orderly close. Going round the
                // loop asks `done` one last time, as the final bytes may have met it.
                ended = true;
                continue;
            }
            if (n < 0) {
                continue;
            }
            // Counted before decoding, commands and escapes included, so that it can be compared
            // with the server's bytesSent().
            raw += static_cast<std::uint64_t>(n);
            if (keepRaw) {
                rawBytes.append(buffer.data(), static_cast<std::size_t>(n));
            }
            const std::size_t before = data.size();
            std::string replies;
            // Feed decodes straight into the end of `data`: the string first grows by the n raw
            // bytes, then is cut to the decoded count. With 10 bytes held and 6 read, of which 3
            // are a telnet command, it grows to 16 and ends at 13.
            data.resize(before + static_cast<std::size_t>(n));
            data.resize(before + telnet.Feed(buffer.data(), static_cast<std::size_t>(n),
                                             data.data() + before, replies));
            // Replies are recorded even when `answers` is off, so a test can look at what the
            // client would have said without the server getting it.
            allReplies += replies;
            // Taken from the size before this read, so data that came in the same read as the
            // answer is left out and the figure is a lower bound.
            if (!dataBeforeFirstAnswer && telnet.Answer(SetBaudRate).Count > 0) {
                dataBeforeFirstAnswer = before;
            }
            if (answers && !replies.empty() && !send(replies)) {
                return false;
            }
        }
        return true;
    }

    int fd() const { return m_fd; }

    bool connectedOk = false;
    bool answers = true;
    bool keepRaw = false;
    bool ended = false;
    TClient telnet;
    std::string data;
    std::string allReplies;
    std::string rawBytes;
    std::uint64_t raw = 0;
    // Data bytes read before the read that brought the first SET-BAUDRATE answer.
    std::optional<std::size_t> dataBeforeFirstAnswer;

private:
    // Rounds up, so 0.4 ms left gives a wait of 1 ms and not a busy loop of zero waits or an early
    // timeout. A passed deadline gives 0, because poll takes a negative timeout as waiting
    // forever.
    static int Remaining(Clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }

    int m_fd = -1;
};

// The whole thing a server ever sent has been read.
std::function<bool()> AllSentRead(const Server &server, const Client &client) {
    // Both halves are needed: the counts can match for a moment in the middle of a stream, and a
    // finished stream may still lie in the socket buffers. The function refers to the server and
    // the client, so both must outlive it.
    return [&] { return server.streamDone() && client.raw == server.bytesSent(); };
}

// Waits, without reading from any socket, until `done` holds; false when the time ran out.
bool Eventually(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts matches that don't overlap. The needle must not be empty, as the search moves on by its
// length.
std::size_t Count(const std::string &haystack, const std::string &needle) {
    std::size_t found = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++found;
    }
    return found;
}

// Goes through the server's own table, so a behaviour added there is covered here as well. 64 MiB
// is meant to be far more than the socket buffers take, which leaves a streaming server with
// unsent data when it is destroyed.
TEST(HostileRfc2217Server, EachBehaviourStopsWhileItsClientReadsNothing) {
    for (const Server::Traits &traits : Server::Table()) {
        SCOPED_TRACE(traits.Name);
        Server::Options options;
        options.Megabytes = 64;
        options.AnswerDelay = 50ms;
        // Held by pointer so that the server can be destroyed in the middle of the test while its
        // client lives on.
        auto server = std::make_unique<Server>(traits.Kind, options);
        Client client(*server);
        ASSERT_TRUE(client.connectedOk);
        // Start and settings in one piece, so the behaviours that wait for the line turn
        // hostile although this client reads nothing.
        ASSERT_TRUE(client.send(client.telnet.Start() + FourLineSettings(9600)));
        ASSERT_TRUE(Eventually([&] { return server->connected(); }));
        if (traits.Sends != Server::Stream::None) {
            // The stream is filling the client's socket buffers.
            ASSERT_TRUE(Eventually([&] { return server->bytesSent() >= 256 * 1024; }));
        }
        const Clock::time_point before = Clock::now();
        server.reset();
        EXPECT_LT(Clock::now() - before, 2s);
        // A reply sent to the closed connection could fail and make readUntil return before it has
        // seen the end. The condition below never holds, so false alone could also mean a timeout;
        // `ended` tells the two apart.
        client.answers = false;
        EXPECT_FALSE(client.readUntil([] { return false; }));
        EXPECT_TRUE(client.ended) << "the server's end of the connection is still open";
    }
}

TEST(HostileRfc2217Server, FloodDuringOpenSendsEveryByteAndAnswersBehindTheData) {
    struct Case {
        const char *name;
        bool answerSettings;
    };
    const Case cases[] = {{"answers the line settings", true}, {"never answers them", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Server::Options options;
        options.Megabytes = 2;
        options.AnswerSettings = c.answerSettings;
        Server server(Server::Behaviour::FloodDuringOpen, options);
        Client client(server);
        ASSERT_TRUE(client.negotiate());
        ASSERT_TRUE(client.send(FourLineSettings(9600)));
        // The stop size count is asked for too because the flood may be read to its end before the
        // settings have reached the server. In the silent case it also shows that the commands did
        // arrive and were left unanswered.
        ASSERT_TRUE(client.readUntil([&] {
            return server.commandCount(SetStopSize) == 1 && AllSentRead(server, client)();
        }));

        ASSERT_EQ(client.data.size(), 2 * Mebibyte);
        std::size_t wrong = 0;
        // Data byte i carries the low eight bits of i, so byte 255 is 0xFF and byte 256 is 0
        // again. 0xFF is also IAC and travels doubled, so this checks the escaping as well as the
        // order.
        while (wrong < client.data.size() &&
               static_cast<std::uint8_t>(client.data[wrong]) == (wrong & 0xFF)) {
            ++wrong;
        }
        EXPECT_EQ(wrong, client.data.size()) << "first wrong data byte";
        if (c.answerSettings) {
            EXPECT_TRUE(AllFourAnswered(client.telnet));
            EXPECT_EQ(client.telnet.Answer(SetBaudRate).Value, 9600u);
            EXPECT_EQ(client.telnet.Answer(SetDataSize).Value, 8u);
            ASSERT_TRUE(client.dataBeforeFirstAnswer.has_value());
            EXPECT_GT(*client.dataBeforeFirstAnswer, 0u);
        } else {
            EXPECT_EQ(client.telnet.Answer(SetBaudRate).Count, 0u);
            EXPECT_EQ(client.telnet.Answer(SetStopSize).Count, 0u);
        }
    }
}

TEST(HostileRfc2217Server, RepeatRequestNeverReadRepeatsOneRequestAndStopsReading) {
    Server::Options options;
    options.Megabytes = 0.25;
    Server server(Server::Behaviour::RepeatRequestNeverRead, options);
    Client client(server);
    ASSERT_TRUE(client.negotiate());
    ASSERT_TRUE(client.send(FourLineSettings(9600)));
    // Replies to the requests would never be read; this client keeps them to itself.
    client.answers = false;
    ASSERT_TRUE(client.readUntil(AllSentRead(server, client)));
    EXPECT_TRUE(AllFourAnswered(client.telnet));
    const std::string refusal{static_cast<char>(IAC), static_cast<char>(DONT), 99};
    // The client refuses the request once, however often it is repeated.
    EXPECT_EQ(Count(client.allReplies, refusal), 1u);
    EXPECT_TRUE(client.data.empty());

    // A reading server would take this much without the client's socket filling up.
    const std::string block(64 * 1024, 'x');
    std::uint64_t written = 0;
    // The client's socket is non-blocking, so send fails with EAGAIN once the buffers on both
    // sides are full, which happens only if the server has stopped reading. The 256 MiB limit ends
    // the loop if it has not.
    for (;;) {
        const ssize_t n = ::send(client.fd(), block.data(), block.size(), MSG_NOSIGNAL);
        if (n < 0) {
            EXPECT_EQ(errno, EAGAIN);
            break;
        }
        written += static_cast<std::uint64_t>(n);
        ASSERT_LT(written, 256 * Mebibyte) << "the server is still reading";
    }
    EXPECT_GT(written, 0u);
    EXPECT_EQ(server.dataReceived(), 0u);
}

TEST(HostileRfc2217Server, FlipBinarySlowReaderFlipsReadsSlowlyAndStillAnswers) {
    Server::Options options;
    options.Megabytes = 1;
    Server server(Server::Behaviour::FlipBinarySlowReader, options);
    Client client(server);
    ASSERT_TRUE(client.negotiate());
    ASSERT_TRUE(client.send(FourLineSettings(9600)));
    // The replies to the flips would eat the server's small reading budget.
    client.answers = false;
    client.keepRaw = true;
    ASSERT_TRUE(client.readUntil(AllSentRead(server, client)));
    ASSERT_TRUE(AllFourAnswered(client.telnet));

    // Built from a list of characters, not from a literal, because the option byte is 0 and would
    // end a C string.
    const std::string flip{static_cast<char>(IAC), static_cast<char>(WILL), 0,
                           static_cast<char>(IAC), static_cast<char>(WONT), 0};
    const std::string answer = Subnegotiation(SetStopSize + ServerOffset, std::string(1, 1));
    // The stop size answer is the last thing sent before the flips, so everything behind it must
    // be flips and nothing else.
    const std::size_t answerAt = client.rawBytes.find(answer);
    ASSERT_NE(answerAt, std::string::npos);
    const std::string flips = client.rawBytes.substr(answerAt + answer.size());
    // Only whole pairs of six bytes are sent: 1048576 / 6 gives 174762 pairs, or 1048572 bytes,
    // and the 4 bytes left over are dropped.
    EXPECT_EQ(flips.size(), Mebibyte / 6 * 6);
    EXPECT_EQ(Count(flips, flip), Mebibyte / 6);

    // 2000 bytes at 100 bytes every 10 ms take the server about 190 ms; the answer to the
    // setting behind them comes once it got that far.
    const std::uint64_t received = server.dataReceived();
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(client.send(std::string(2000, 'x') + SetBaudRateCommand(115200)));
    ASSERT_TRUE(client.readUntil([&] { return server.dataReceived() == received + 2000; }));
    // The bound lies below the expected 190 ms to leave room for timing differences, yet far above
    // what a server reading at full speed would need.
    EXPECT_GE(Clock::now() - sent, 150ms);
    ASSERT_TRUE(client.readUntil([&] { return client.telnet.Answer(SetBaudRate).Count == 2; }));
    EXPECT_EQ(client.telnet.Answer(SetBaudRate).Value, 115200u);
}

TEST(HostileRfc2217Server, SilentListenerReadsAndNeverSendsAndTakesTheNextClient) {
    Server server(Server::Behaviour::SilentListener);
    {
        Client client(server);
        ASSERT_TRUE(client.send(client.telnet.Start() + "hello" + FourLineSettings(9600)));
        // Only "hello" counts as data, hence 5; the negotiation and the settings are telnet
        // commands. The settings are counted although they get no answer.
        ASSERT_TRUE(client.readUntil(
            [&] { return server.dataReceived() == 5 && server.commandCount(SetStopSize) == 1; }));
        EXPECT_EQ(server.bytesSent(), 0u);
        char byte = 0;
        // -1 means that nothing is waiting on an open connection; 0 would mean the server had
        // closed it.
        EXPECT_EQ(::recv(client.fd(), &byte, 1, MSG_DONTWAIT), -1);
        EXPECT_FALSE(client.telnet.Ready());
    }
    Client again(server);
    ASSERT_TRUE(again.send("!"));
    // The totals run on across connections: 5 bytes from the first client and 1 from this one.
    EXPECT_TRUE(again.readUntil([&] { return server.dataReceived() == 6; }));
    EXPECT_EQ(server.connections(), 2);
}

TEST(HostileRfc2217Server, SlowAnswersNegotiatesAtOnceAndCountsEachSetting) {
    Server::Options options;
    options.AnswerDelay = 300ms;
    Server server(Server::Behaviour::SlowAnswers, options);
    Client client(server);
    // Taken before the send, so the measured time can't come out shorter than the server's delay.
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(client.send(client.telnet.Start() + FourLineSettings(9600)));
    ASSERT_TRUE(client.readUntil([&] { return client.telnet.Ready(); }));
    EXPECT_EQ(client.telnet.Answer(SetBaudRate).Count, 0u) << "answered with the negotiation";
    ASSERT_TRUE(client.readUntil([&] { return AllFourAnswered(client.telnet); }));
    EXPECT_GE(Clock::now() - sent, 300ms);

    // Only two of the four settings are sent again, so the counts at the end must differ: 2 for
    // baud rate and parity, 1 for data size and stop size.
    ASSERT_TRUE(client.send(SetBaudRateCommand(19200) + ByteCommand(SetParity, ParityValue(2))));
    ASSERT_TRUE(client.readUntil([&] { return client.telnet.Answer(SetBaudRate).Count == 2; }));
    EXPECT_EQ(client.telnet.Answer(SetBaudRate).Value, 19200u);
    EXPECT_EQ(server.commandCount(SetBaudRate), 2u);
    EXPECT_EQ(server.commandCount(SetDataSize), 1u);
    EXPECT_EQ(server.commandCount(SetParity), 2u);
    EXPECT_EQ(server.commandCount(SetStopSize), 1u);
}

TEST(HostileRfc2217Server, SuspendHoldsTheLineKeepsArrivalsAndResumes) {
    Server server(Server::Behaviour::Suspend);
    Client client(server);
    ASSERT_TRUE(client.negotiate());
    ASSERT_TRUE(client.send(FourLineSettings(9600)));
    ASSERT_TRUE(client.readUntil([&] { return client.telnet.Suspended(); }));
    EXPECT_TRUE(AllFourAnswered(client.telnet));
    // The client can see the suspend before the server has noted its time, so wait for the time
    // here; the comparisons below dereference it.
    ASSERT_TRUE(Eventually([&] { return server.suspendedAt().has_value(); }));

    ASSERT_TRUE(client.send("abc"));
    ASSERT_TRUE(client.readUntil([&] { return server.dataReceived() == 3; }));
    const std::vector<Server::Arrival> arrivals = server.arrivals();
    std::string kept;
    // The three bytes may come in more than one piece, so the pieces are joined before they are
    // compared.
    for (const Server::Arrival &arrival : arrivals) {
        EXPECT_GE(arrival.At, *server.suspendedAt());
        kept += arrival.Bytes;
    }
    EXPECT_EQ(kept, "abc");

    EXPECT_FALSE(server.resumedAt().has_value());
    server.resume();
    ASSERT_TRUE(client.readUntil([&] { return !client.telnet.Suspended(); }));
    ASSERT_TRUE(Eventually([&] { return server.resumedAt().has_value(); }));
    EXPECT_GE(*server.resumedAt(), *server.suspendedAt());
}

} // namespace
