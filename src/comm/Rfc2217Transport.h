#pragma once

#include "PortEntry.h"
#include "PortTransport.h"
#include "Rfc2217.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// A serial line served over TCP with Telnet Com Port Control (RFC 2217), as ser2net serves it.
class TRfc2217Transport : public TPortTransport {
public:
    // How long the connection (name lookup included) may take, and how long the server has to
    // answer negotiation and settings.
    static constexpr auto ConnectTimeout = std::chrono::seconds(5);
    static constexpr auto AnswerTimeout = std::chrono::seconds(2);

    TRfc2217Transport(std::string url, TTransportHooks hooks);
    ~TRfc2217Transport() override;

    void Open(const TLineSettings &line) override;
    void ApplyLine(const TLineSettings &current, const TLineSettings &next) override;
    void Close() override;

    const std::string &Name() const override { return m_url; }
    std::string Kind() const override { return "remote port (RFC 2217)"; }

    int PollFd() const override { return m_socket; }
    long Read(char *buffer, std::size_t size, std::string &reason) override;
    long Write(const char *data, std::size_t size, std::string &reason) override;
    bool PendingOutput() const override;
    std::chrono::microseconds ReadBatchPause() const override {
        return std::chrono::microseconds(1000);
    }
    bool Flush(std::string &reason) override;

    bool ReadModemLines(TModemLines &lines) override;
    bool ReadCounters(TLineCounters &counters) override;
    std::size_t SystemQueued() override;

private:
    [[noreturn]] void Fail(const std::string &reason) const;
    void Connect();
    void Negotiate();
    // Sends the four line settings and waits for the answers; an empty text when the server
    // kept them all, else what it did not keep.
    std::string ProgramLine(const TLineSettings &line);
    // Queues protocol bytes and sends what the socket takes now.
    void SendCommand(const std::string &bytes);
    // Reads and decodes what the server sent, while the I/O thread does not run yet.
    void Pump();
    bool FlushLocked(std::string &reason);
    void Disconnect();

    std::string m_url;
    TTransportHooks m_hooks;
    int m_socket = -1;
    bool m_open = false; // open: the I/O thread reads the socket, Pump must not

    mutable std::mutex m_mutex; // the session, the outgoing bytes and the early data
    Rfc2217::TClient m_client;
    std::string m_wire;      // encoded bytes not yet taken by the socket
    std::string m_early;     // data bytes that came before the port was open
    std::string m_broken;    // why the connection failed (empty while it works)
    std::string m_readSpare; // decoding room for Pump
};
