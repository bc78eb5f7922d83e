#pragma once

#include "PortSessionShared.h"
#include "PortTransport.h"

#include <memory>
#include <string>

// Everything the port's I/O thread does, from opening to closing.
class TPortSessionThread {
public:
    explicit TPortSessionThread(std::shared_ptr<TPortSession> session)
        : m_session(std::move(session)) {}
    void Run();

private:
    bool WaitForPrevious();
    void WaitForStop();
    bool Cancelled();
    void Serve();
    bool ReadDevice(std::string &reason, bool &notify, std::size_t &got);
    bool WriteDevice(std::string &reason, bool lineBegun);
    std::uint64_t WriteLimitLocked(bool lineBegun) const;
    void FinishLine(const TLineSettings &next, const std::string &refusal);
    void SetControlLine(TControlLine line, bool raised, const std::string &why);
    void SetBreak(bool on, const std::string &what);
    void PostLost(const std::string &reason);
    void PublishStatus();
    void DiscardSystemOutput();
    void WriteLog();
    void Finish();

    std::shared_ptr<TPortSession> m_session;
    // The device or connection: this thread is its only user.
    std::unique_ptr<TPortTransport> m_transport;
    // The counters when the port opened; the lights count from them.
    TLineCounters m_counterBase;
    // What the last status showed, so the log records changes only.
    TModemLines m_loggedLines;
    TLineCounters m_loggedCounters;
};
