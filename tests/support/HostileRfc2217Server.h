#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A loopback RFC 2217 server that misbehaves in one chosen way: it floods, stops reading, keeps
// renegotiating, stays silent, answers late or holds the line. The port has to stay responsive
// and keep its memory bounded against every one of them, and these servers let a test or a
// probe show that. One client is served at a time, on a thread of its own with non-blocking
// sockets, so the server never waits for its client and stops at once whatever the client does.
// Behaving well means agreeing to BINARY both ways, SUPPRESS-GO-AHEAD and COM-PORT-OPTION, and
// answering SET-BAUDRATE .. SET-CONTROL, the two masks and PURGE-DATA with the value asked.
class HostileRfc2217Server {
public:
    enum class Behaviour : std::uint8_t {
        // Agrees to the negotiation and at once sends Options::Megabytes of data as fast as the
        // socket takes it; line settings are answered (Options::AnswerSettings) behind the data
        // already queued, as a server reading a busy device queues them.
        FloodDuringOpen,
        // Behaves well until the four line settings are answered, then sends IAC WILL 99 over
        // and over (Options::Megabytes in all) and never reads from the socket again.
        RepeatRequestNeverRead,
        // Behaves well until the four line settings are answered, then alternates IAC WILL
        // BINARY and IAC WONT BINARY (Options::Megabytes in all); it reads only
        // Options::SlowReadBytes every Options::SlowReadPause throughout, and still answers the
        // settings it eventually reads.
        FlipBinarySlowReader,
        // Accepts the connection and never sends anything; what the client sends is read and
        // dropped.
        SilentListener,
        // Behaves well, but every com port answer goes out only Options::AnswerDelay after its
        // command came.
        SlowAnswers,
        // Behaves well; once the four line settings are answered it sends FLOWCONTROL-SUSPEND
        // and holds the line until resume() sends FLOWCONTROL-RESUME. Every data byte it
        // receives is kept with the time it came, so a test sees what the client sent while
        // the line was held.
        Suspend,
    };

    // What a behaviour does, as the server's loop reads it; the table holds one row for each.
    enum class Stream : std::uint8_t { None, Data, RepeatedRequest, BinaryFlips };
    enum class StreamStart : std::uint8_t { AfterNegotiation, AfterLineSettings };
    enum class Reading : std::uint8_t { Always, UntilStreamStarts, Slowly };
    struct Traits {
        Behaviour Kind = Behaviour::SilentListener;
        const char *Name = "";
        bool Negotiates = false;      // answers the option negotiation
        bool AnswersSettings = false; // answers com port commands, when Options say so too
        bool DelaysAnswers = false;   // answers wait Options::AnswerDelay
        Stream Sends = Stream::None;
        StreamStart Starts = StreamStart::AfterNegotiation;
        Reading Reads = Reading::Always;
        bool SuspendsAfterSettings = false;
        bool KeepsArrivals = false; // keeps the received data bytes with their times
    };
    static std::span<const Traits> Table();
    static const Traits &TraitsOf(Behaviour behaviour);
    static std::optional<Behaviour> Named(std::string_view name);

    struct Options {
        // The streaming behaviours' total in MiB: flood data bytes, or the raw bytes of the
        // repeated requests and of the binary flips.
        double Megabytes = 1;
        // Whether com port commands are answered at all, for a server that floods and never
        // confirms; the behaviours that never answer ignore it.
        bool AnswerSettings = true;
        std::chrono::milliseconds AnswerDelay{1900};
        std::size_t SlowReadBytes = 100;
        std::chrono::milliseconds SlowReadPause{10};
        // The loopback port to listen on; 0 takes a free one. A server that comes up where
        // another went away stands for that server coming back broken.
        int Port = 0;
    };

    explicit HostileRfc2217Server(Behaviour behaviour);
    HostileRfc2217Server(Behaviour behaviour, Options options);
    ~HostileRfc2217Server();
    HostileRfc2217Server(const HostileRfc2217Server &) = delete;
    HostileRfc2217Server &operator=(const HostileRfc2217Server &) = delete;

    Behaviour behaviour() const { return m_traits.Kind; }
    int port() const { return m_port; }
    QString url() const;

    // Ends the client's connection and the server's thread; the destructor does it too.
    void stop();

    bool connected() const;
    // Connections accepted so far.
    int connections() const;
    // Data bytes received from clients, decoded (telnet commands not counted).
    std::uint64_t dataReceived() const;
    // Every byte handed to the socket, commands and escaping included.
    std::uint64_t bytesSent() const;
    // The whole stream of a streaming behaviour has been handed to the socket.
    bool streamDone() const;
    // Com port commands received (SET-BAUDRATE is 1), and all of them in order with their
    // values as sent, unescaped.
    std::uint32_t commandCount(std::uint8_t command) const;
    std::vector<std::pair<std::uint8_t, std::string>> commands() const;

    // Suspend: when FLOWCONTROL-SUSPEND and FLOWCONTROL-RESUME were handed to the socket (told
    // just after the send, so a quick client may see a notice a moment before its time is
    // known here), and the data bytes received with the time each piece came.
    using Clock = std::chrono::steady_clock;
    struct Arrival {
        Clock::time_point At;
        std::string Bytes;
    };
    std::optional<Clock::time_point> suspendedAt() const;
    std::optional<Clock::time_point> resumedAt() const;
    std::vector<Arrival> arrivals() const;
    // Sends FLOWCONTROL-RESUME to the connected client.
    void resume();

private:
    struct Connection;
    enum class Sending : std::uint8_t { Drained, Blocked, Broken };

    void Run();
    void Serve(Connection &c);
    bool ReadFrom(Connection &c);
    void Take(Connection &c, const char *bytes, std::size_t n);
    void Negotiated(Connection &c, std::uint8_t verb, std::uint8_t option);
    void Subnegotiated(Connection &c);
    void Answer(Connection &c, std::uint8_t command, std::string answer);
    void Queue(Connection &c, std::string bytes);
    void StartStream(Connection &c);
    void Refill(Connection &c);
    Sending Flush(Connection &c);
    void Wake();

    const Traits &m_traits;
    const Options m_options;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    mutable std::mutex m_mutex;
    bool m_connected = false;
    int m_connections = 0;
    std::uint64_t m_dataReceived = 0;
    std::uint64_t m_bytesSent = 0;
    bool m_streamDone = false;
    std::array<std::uint32_t, 256> m_commandCounts{};
    std::vector<std::pair<std::uint8_t, std::string>> m_commands;
    std::optional<Clock::time_point> m_suspendedAt;
    std::optional<Clock::time_point> m_resumedAt;
    std::vector<Arrival> m_arrivals;
    bool m_resumeAsked = false;
};
