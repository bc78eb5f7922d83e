#pragma once

#include "PortEntry.h"
#include "PortTransport.h"
#include "Rfc2217.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A serial line served over TCP with Telnet Com Port Control (RFC 2217), as ser2net serves it.
// Everything runs on the port's I/O thread; a wait for the server watches the socket and the
// thread's wake-up descriptor, so a cancelled opening ends at once.
class TRfc2217Transport : public TPortTransport {
public:
    // How long the connection (name lookup included) may take, and how long the server has to
    // answer negotiation and settings.
    static constexpr auto ConnectTimeout = std::chrono::seconds(5);
    static constexpr auto AnswerTimeout = std::chrono::seconds(2);
    // Data that comes before the port is open is kept up to the size of the port's receive
    // buffer; beyond that the socket is not read, and the connection holds the server back.
    static constexpr std::size_t EarlyLimit = 1u << 20;
    // Our own replies and commands that the server does not read: past this the connection is
    // given up, since a server that never reads would otherwise make the queue grow for ever.
    static constexpr std::size_t WireLimit = 256u << 10;

    TRfc2217Transport(std::string url, TTransportHooks hooks);
    ~TRfc2217Transport() override;

    void Open(const TLineSettings &line) override;
    TLineProgress BeginLine(const TLineSettings &current, const TLineSettings &next,
                            std::string &refusal) override;
    TLineProgress PollLine(std::string &refusal) override;
    std::chrono::steady_clock::time_point LineDeadline() const override { return m_lineDeadline; }
    bool SettingsWaitForSystemQueue() const override { return false; }
    void Close() override;

    const std::string &Name() const override { return m_shownUrl; }
    std::string Kind() const override { return "remote port (RFC 2217)"; }

    int PollFd() const override { return m_socket; }
    long Read(char *buffer, std::size_t size, std::string &reason) override;
    long Write(const char *data, std::size_t size, std::string &reason) override;
    bool WriteHeld() const override;
    bool PendingOutput() const override;
    std::chrono::microseconds ReadBatchPause() const override {
        return std::chrono::microseconds(1000);
    }
    bool Flush(std::string &reason) override;

    bool SetControlLine(TControlLine line, bool raised, std::string &failure) override;
    bool SetBreak(bool on, std::string &failure) override;

    bool ReadModemLines(TModemLines &lines) override;
    bool ReadCounters(TLineCounters &counters) override;
    std::size_t SystemQueued() override;

private:
    using Clock = std::chrono::steady_clock;

    // One change of line settings on its way: the commands sent, their answers awaited.
    struct TLineChange {
        TLineSettings Current;
        TLineSettings Next;
        std::vector<std::uint8_t> Commands;
        std::vector<std::uint32_t> CountsBefore;
    };

    [[noreturn]] void Fail(const std::string &reason) const;
    void Connect();
    void Negotiate();
    // Waits, reading and writing the socket, until `done` holds or `deadline` passes; returns
    // whether it held. Throws when the opening is cancelled.
    bool WaitUntil(const std::function<bool()> &done, Clock::time_point deadline);
    // Sends the commands for the values of `next` that differ from `current` (all four when
    // `all`), and notes what answers to wait for. A change of flow control goes out too, with
    // no answer awaited (servers differ in whether they answer SET-CONTROL).
    TLineChange SendLine(const TLineSettings &current, const TLineSettings &next, bool all);
    // Whether every answer of `change` came (or the connection broke).
    bool LineAnswered(const TLineChange &change) const;
    // An empty text when the server kept the values of `change`, else what it did not keep.
    std::string LineRefusal(const TLineChange &change) const;
    // Queues protocol bytes and sends what the socket takes now.
    void SendCommand(const std::string &bytes);
    // Sends one SET-CONTROL, not waiting for an answer; false with the reason when the
    // connection is broken.
    bool SendControl(std::uint8_t value, std::string &failure);
    // Reads and decodes one piece of what the server sent, while the I/O loop does not run yet.
    void Pump();
    // Adds replies the server's stream called for; false (and the connection broken) when the
    // server does not read them.
    bool QueueReplies(const std::string &replies, std::string &reason);
    bool FlushWire(std::string &reason);
    void Disconnect();

    // Errors name the address as it may be shown: without a password, and a name too long for
    // a tool tip loses its middle.
    static constexpr int ShownUrlLength = 120;
    std::string m_url;
    std::string m_shownUrl;
    TTransportHooks m_hooks;
    int m_socket = -1;
    std::optional<TLineChange> m_line; // a change awaiting its answers
    Clock::time_point m_lineDeadline;

    Rfc2217::TClient m_client;
    std::string m_wire;   // encoded bytes not yet taken by the socket
    std::string m_early;  // data bytes that came before the port was open
    std::string m_broken; // why the connection failed (empty while it works)
};
