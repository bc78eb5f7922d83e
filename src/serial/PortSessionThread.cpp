#include "PortSessionThread.h"

#include "DeviceTransport.h"
#include "PortEntry.h"
#include "Rfc2217Transport.h"
#include "SystemError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <utility>

// Everything in this file runs on the port's own thread.

namespace {

using Clock = std::chrono::steady_clock;

// After a read that found less than GatherBytes, input is left to gather for GatherInterval
// before the next look: a line that trickles in small pieces then costs one wake-up of the
// port's thread per interval instead of one per piece. Eight milliseconds, half a frame on
// screen, is far below anything a person notices; the first bytes after a quiet spell are read
// at once.
constexpr std::size_t GatherBytes = 4096;
constexpr auto GatherInterval = std::chrono::milliseconds(8);
// While a tap takes the time of every read (a capture runs), a pause between reads moves the
// times of the bytes that arrive in it: it is kept short, so a time is at most about 2 ms late
// (a shorter pause costs far more wake-ups at rates around 1 MB/s than the capture itself).
constexpr auto TappedGatherInterval = std::chrono::milliseconds(2);
// A pause holds the writer back once more gathers than a pseudo-terminal keeps (64 KiB), and a
// flood also hands over small pieces now and then. Input that came faster than
// FloodBytesPerGather per interval over the last RateWindow is therefore read as it comes.
constexpr std::size_t FloodBytesPerGather = 32u << 10;
constexpr auto RateWindow = std::chrono::milliseconds(50);
// New line settings wait for the driver to send what it holds; past twice the time the bytes
// take at the line rate, and a second more, they are programmed anyway (a peer that reads
// nothing would otherwise hold them back for ever).
constexpr auto SettingsDrainSlack = std::chrono::seconds(1);
// Under hardware flow control with CTS low, how often the port's thread looks at CTS again: a
// change of a modem line wakes nothing that it waits on.
constexpr auto CtsLookInterval = std::chrono::milliseconds(5);
// While a tap (a capture) is too far behind, how often the port's thread asks it again.
constexpr auto TapLookInterval = std::chrono::milliseconds(5);
// How often the port's thread reads the line's status for the lights: their tick.
constexpr auto StatusInterval = std::chrono::milliseconds(55);

const char *ControlLineName(TControlLine line) { return line == TControlLine::Dtr ? "DTR" : "RTS"; }

TLineCounters CounterDelta(const TLineCounters &now, const TLineCounters &base) {
    TLineCounters delta;
    delta.Ring = now.Ring - base.Ring;
    delta.Break = now.Break - base.Break;
    delta.Frame = now.Frame - base.Frame;
    delta.Parity = now.Parity - base.Parity;
    delta.Overrun = now.Overrun - base.Overrun;
    delta.BufOverrun = now.BufOverrun - base.BufOverrun;
    return delta;
}

// The time `bytes` take on a line with `line`'s settings.
std::chrono::milliseconds LineTime(std::size_t bytes, const TLineSettings &line) {
    const int bitsPerCharacter =
        1 + line.DataBits + (line.Parity != 0 ? 1 : 0) + (line.StopBits == 1 ? 1 : 2);
    const double seconds = double(bytes) * bitsPerCharacter / std::max(1, line.Baud);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0) + 1);
}

} // namespace

bool TPortSessionThread::Cancelled() {
    std::lock_guard lock(m_session->Mutex);
    return m_session->StopRequested;
}

// Waits for the session before this one to let go of its device; false when this one was
// stopped first.
bool TPortSessionThread::WaitForPrevious() {
    const std::shared_ptr<TPortSession> previous = std::exchange(m_session->Previous, nullptr);
    if (!previous) {
        return true;
    }
    std::unique_lock lock(previous->Mutex);
    while (!previous->Finished) {
        previous->Changed.wait_for(lock, std::chrono::milliseconds(20));
        lock.unlock();
        if (Cancelled()) {
            return false;
        }
        lock.lock();
    }
    return true;
}

// A session whose opening failed, or whose line was lost, waits for the owner to let it go, so
// that the owner decides when the log is written.
void TPortSessionThread::WaitForStop() {
    for (;;) {
        if (Cancelled()) {
            return;
        }
        pollfd wake{m_session->WakeFd, POLLIN, 0};
        if (::poll(&wake, 1, -1) > 0) {
            TakeEvents(m_session->WakeFd);
        }
    }
}

// Writes the diagnostic log when the owner handed it to this session, once.
void TPortSessionThread::WriteLog() {
    std::string logFile;
    {
        std::lock_guard lock(m_session->Mutex);
        logFile = std::exchange(m_session->LogFile, std::string());
    }
    if (logFile.empty()) {
        return;
    }
    if (!m_session->Log->Empty()) {
        const std::string failure = m_session->Log->WriteFile(logFile);
        if (!failure.empty()) {
            qWarning("Diagnostic log not written: %s", failure.c_str());
        }
    }
    m_session->Log->Stop();
}

void TPortSessionThread::Finish() {
    WriteLog();
    {
        std::lock_guard lock(m_session->Mutex);
        m_session->Phase = TPortSession::TPhase::Ended;
        m_session->Finished = true;
        m_session->Received.Release();
        m_session->Output.Release();
    }
    m_session->Changed.notify_all();
    m_session->Notice->Post();
}

void TPortSessionThread::Run() {
    std::unique_ptr<TPortTransport> transport;
    std::string failure;
    if (!WaitForPrevious()) {
        failure = m_session->Path + ": the opening was cancelled";
    } else {
        TTransportHooks hooks;
        hooks.WakeFd = m_session->WakeFd;
        // The transport lives as long as the session, so the session is what it asks.
        hooks.Cancelled = [session = m_session.get()] {
            std::lock_guard lock(session->Mutex);
            return session->StopRequested;
        };
        if (IsRemotePortEntry(m_session->Path)) {
            transport = std::make_unique<TRfc2217Transport>(m_session->Path, std::move(hooks));
        } else {
            transport = std::make_unique<TDeviceTransport>(m_session->Path, m_session->LineDevice);
        }
        try {
            transport->Open(m_session->Line);
        } catch (const EComPortError &error) {
            failure = error.what();
        } catch (const std::exception &error) {
            failure = m_session->Path + ": " + error.what();
        }
    }
    if (!failure.empty()) {
        {
            std::lock_guard lock(m_session->Mutex);
            m_session->OpenError = failure;
            m_session->Phase = TPortSession::TPhase::Ended;
        }
        m_session->Changed.notify_all();
        m_session->Notice->Post();
        WaitForStop();
        Finish();
        return;
    }

    m_transport = std::move(transport);
    m_transport->ReadCounters(m_counterBase);
    const std::string kind = m_transport->Kind();
    // The lights show the modem lines as soon as the owner sees the port open.
    PublishStatus();
    {
        std::lock_guard lock(m_session->Mutex);
        m_session->InForce = m_session->Line;
        m_session->Phase = TPortSession::TPhase::Open;
    }
    m_session->Log->RecordEvent("opened port " + std::to_string(m_session->ComNumber) + " (" +
                                m_session->Path + "), " + DescribeSettings(m_session->Line) +
                                (kind.empty() ? "" : ", " + kind));
    m_session->Tap->Event(TPortTap::TEvent::Opened,
                          "port " + std::to_string(m_session->ComNumber) + " (" + m_session->Path +
                              "), " + DescribeSettings(m_session->Line) +
                              (kind.empty() ? "" : ", " + kind),
                          m_session->Line);
    m_session->Changed.notify_all();
    m_session->Notice->Post();

    Serve();

    bool lost = false;
    std::size_t discarded = 0;
    {
        std::lock_guard lock(m_session->Mutex);
        // From here on the owner's thread no longer touches the transport.
        m_session->Phase = TPortSession::TPhase::Ended;
        lost = m_session->Lost;
        discarded = m_session->Output.Size();
    }
    if (discarded > 0 && !lost) {
        m_session->Log->RecordEvent("closing: " + std::to_string(discarded) +
                                    " queued bytes could not be sent and were discarded");
    }
    m_transport->Close();
    m_session->Log->RecordEvent("closed port " + std::to_string(m_session->ComNumber) + " (" +
                                m_session->Path + ")");
    if (!lost) {
        m_session->Tap->Event(TPortTap::TEvent::Closed,
                              "port " + std::to_string(m_session->ComNumber) + " (" +
                                  m_session->Path + ")",
                              m_session->Line);
    }
    if (lost) {
        WaitForStop();
    }
    Finish();
}

void TPortSessionThread::FinishLine(const TLineSettings &next, const std::string &refusal) {
    {
        std::lock_guard lock(m_session->Mutex);
        if (refusal.empty()) {
            m_session->InForce = next;
        }
        m_session->LineRequests.pop_front();
        m_session->LineResults.push_back({next, refusal});
    }
    m_session->Log->RecordEvent(refusal.empty() ? "settings " + DescribeSettings(next)
                                                : "settings refused: " + refusal);
    if (refusal.empty()) {
        m_session->Tap->Event(TPortTap::TEvent::SettingsChanged, DescribeSettings(next), next);
    }
    m_session->Notice->Post();
}

void TPortSessionThread::SetControlLine(TControlLine line, bool raised, const std::string &why) {
    std::string failure;
    if (m_transport->SetControlLine(line, raised, failure)) {
        m_session->Log->RecordEvent(std::string(ControlLineName(line)) +
                                    (raised ? " raised" : " lowered") + why);
    } else {
        m_session->Log->RecordEvent(std::string(ControlLineName(line)) + " could not be " +
                                    (raised ? "raised" : "lowered") + ": " + failure);
    }
}

void TPortSessionThread::SetBreak(bool on, const std::string &what) {
    std::string failure;
    if (m_transport->SetBreak(on, failure)) {
        m_session->Log->RecordEvent(what);
    } else {
        m_session->Log->RecordEvent(what + " failed: " + failure);
    }
}

void TPortSessionThread::PostLost(const std::string &reason) {
    m_session->Log->RecordEvent("line lost: " + reason);
    m_session->Tap->Event(TPortTap::TEvent::Lost,
                          "port " + std::to_string(m_session->ComNumber) + " (" + m_session->Path +
                              "): " + reason,
                          m_session->Line);
    {
        std::lock_guard lock(m_session->Mutex);
        m_session->Lost = true;
        m_session->LostReason = m_session->Path + ": " + reason;
    }
    m_session->Notice->Post();
}

// Waits on the device and the wake-up event, reads whatever arrives into the receive ring,
// hands queued output to the driver and programs new line settings once the bytes queued before
// them have gone out. It never waits for the owner's thread: while the ring is full it simply
// does not ask the device for input, and the owner's thread wakes it when it has taken bytes out.
// Returns when the owner stopped the session (after the drain) or the line was lost.
void TPortSessionThread::Serve() {
    TPortTransport &transport = *m_transport;
    const int fd = transport.PollFd();
    std::string reason;
    Clock::time_point gatherUntil;
    // How fast input came over the last rate window: a flood is not paused for.
    Clock::time_point rateSince = Clock::now();
    std::size_t rateBytes = 0;
    bool flood = false;
    // A change of line settings in progress: waiting for the system's queue to drain (until
    // drainDeadline), then, for a remote port, for the server's answers.
    bool lineBegun = false;
    bool drainTimed = false;
    Clock::time_point drainDeadline;
    // A break in progress (the front request), and DTR and RTS pulses in progress.
    bool breaking = false;
    Clock::time_point breakEnd;
    std::array<bool, 2> pulsing{};
    std::array<Clock::time_point, 2> pulseEnd{};
    bool ctsHeldBefore = false;
    std::vector<TPortSession::TControlRequest> controls;
    Clock::time_point statusDue = Clock::now() + StatusInterval;
    for (;;) {
        bool wantOutput = false;
        bool wantInput = false;
        bool stopping = false;
        bool lineDue = false;
        bool queueHanded = false;
        bool hardwareFlow = false;
        bool dataOut = false;
        bool discard = false;
        bool logDue = false;
        int breakLength = 0;
        std::uint64_t writeLimit = UINT64_MAX;
        TLineSettings next;
        TLineSettings inForce;
        Clock::time_point deadline;
        controls.clear();
        {
            std::lock_guard lock(m_session->Mutex);
            stopping = m_session->StopRequested;
            deadline = m_session->StopDeadline;
            controls.swap(m_session->ControlRequests);
            discard = std::exchange(m_session->DiscardDue, false);
            logDue = !stopping && !m_session->LogFile.empty();
            if (!stopping && !m_session->LineRequests.empty()) {
                lineDue = true;
                next = m_session->LineRequests.front().Next;
                breakLength = m_session->LineRequests.front().BreakLength;
                inForce = m_session->InForce;
                // Bytes queued after a change or break wait until it is made; a remote port's
                // change under way lets the bytes after it go, up to the next request.
                writeLimit = WriteLimitLocked(lineBegun);
                queueHanded = !lineBegun && m_session->Handed >= writeLimit;
            }
            hardwareFlow = m_session->InForce.HardwareFlow;
            dataOut = m_session->Output.Size() > 0 && m_session->Handed < writeLimit &&
                      !transport.WriteHeld();
            wantInput = !m_session->InputPaused;
        }
        int timeout = -1;
        const auto limitTimeout = [&timeout](Clock::time_point until) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            const int ms = static_cast<int>(std::max<long long>(0, left.count()));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };

        if (discard) {
            DiscardSystemOutput();
        }
        // The owner opened this session's device again at once: that counts as the closing at
        // which the log is written.
        if (logDue) {
            WriteLog();
        }
        // The lights read the status published here; DTR and RTS may loop back to the inputs.
        if (!controls.empty() || Clock::now() >= statusDue) {
            PublishStatus();
            statusDue = Clock::now() + StatusInterval;
        }
        limitTimeout(statusDue);

        // DTR and RTS go at once; a pulse is timed here, and the user's later choice ends it.
        for (const TPortSession::TControlRequest &control : controls) {
            const auto index = static_cast<std::size_t>(control.Line);
            if (control.Pulse) {
                SetControlLine(control.Line, false,
                               " for a pulse of " + std::to_string(TComPort::PulseLength) + " ms");
                pulsing[index] = true;
                pulseEnd[index] = Clock::now() + std::chrono::milliseconds(TComPort::PulseLength);
            } else {
                pulsing[index] = false;
                SetControlLine(control.Line, control.Raised, "");
            }
        }
        for (std::size_t index = 0; index < pulsing.size(); ++index) {
            if (!pulsing[index]) {
                continue;
            }
            if (Clock::now() >= pulseEnd[index]) {
                pulsing[index] = false;
                SetControlLine(static_cast<TControlLine>(index), true, " at the end of its pulse");
            } else {
                limitTimeout(pulseEnd[index]);
            }
        }
        // A closing port ends its break at once: what is still queued goes out as data.
        if (breaking && (stopping || !lineDue)) {
            breaking = false;
            SetBreak(false, "break ended early, as the port closes");
        }

        // Under hardware flow control a low CTS holds data back; the driver of a UART does the
        // same, and a line device that stands in for one relies on this.
        bool ctsHeld = false;
        if (dataOut && hardwareFlow && transport.HoldsOutputForCts()) {
            TModemLines lines;
            ctsHeld = transport.ReadModemLines(lines) && !lines.CTS;
        }
        if (ctsHeld != ctsHeldBefore) {
            ctsHeldBefore = ctsHeld;
            m_session->Log->RecordEvent(ctsHeld ? "output held: CTS is low (hardware flow control)"
                                                : "CTS is high again: output goes on");
        }
        if (ctsHeld) {
            limitTimeout(Clock::now() + CtsLookInterval);
        }
        wantOutput = (dataOut && !ctsHeld) || transport.PendingOutput();
        if (stopping) {
            if (!wantOutput || Clock::now() >= deadline) {
                return;
            }
            limitTimeout(deadline + std::chrono::milliseconds(1));
        }
        if (lineDue && breaking) {
            if (Clock::now() >= breakEnd) {
                breaking = false;
                SetBreak(false, "break ended after " + std::to_string(breakLength) + " ms");
                std::lock_guard lock(m_session->Mutex);
                m_session->LineRequests.pop_front();
                continue;
            }
            limitTimeout(breakEnd);
        } else if (lineDue && lineBegun) {
            std::string refusal;
            if (transport.PollLine(refusal) == TLineProgress::Done) {
                lineBegun = false;
                FinishLine(next, refusal);
                continue;
            }
            limitTimeout(transport.LineDeadline());
        } else if (lineDue && queueHanded) {
            const std::size_t system =
                transport.SettingsWaitForSystemQueue() ? transport.SystemQueued() : 0;
            if (!drainTimed) {
                drainTimed = true;
                drainDeadline = Clock::now() + 2 * LineTime(system, inForce) + SettingsDrainSlack;
            }
            if (system == 0 || Clock::now() >= drainDeadline) {
                if (system > 0) {
                    m_session->Log->RecordEvent(
                        std::string(breakLength > 0 ? "break started" : "settings changed") +
                        " with " + std::to_string(system) +
                        " bytes still queued in the system: the line did not "
                        "take them in time");
                }
                drainTimed = false;
                if (breakLength > 0) {
                    SetBreak(true, "break started for " + std::to_string(breakLength) + " ms");
                    breaking = true;
                    breakEnd = Clock::now() + std::chrono::milliseconds(breakLength);
                    continue;
                }
                std::string refusal;
                if (transport.BeginLine(inForce, next, refusal) == TLineProgress::Done) {
                    FinishLine(next, refusal);
                } else {
                    lineBegun = true;
                }
                continue;
            }
            // Looked at again about when the driver should have sent what it holds.
            const auto look = std::clamp(LineTime(system, inForce), std::chrono::milliseconds(2),
                                         std::chrono::milliseconds(100));
            limitTimeout(std::min(Clock::now() + look, drainDeadline));
        }
        if (const Clock::time_point now = Clock::now(); wantInput && now < gatherUntil) {
            wantInput = false;
            limitTimeout(gatherUntil);
        }
        // A capture that fell behind holds the device's input back rather than lose any of it.
        if (wantInput && m_session->Tap->Behind()) {
            wantInput = false;
            limitTimeout(Clock::now() + TapLookInterval);
        }
        // With input paused and nothing to send the device is not watched at all (poll skips a
        // negative descriptor). A hang-up is reported whatever is asked for; it ends the thread
        // below, and what the buffer holds still reaches the window.
        const short wanted =
            static_cast<short>((wantInput ? POLLIN : 0) | (wantOutput ? POLLOUT : 0));
        pollfd fds[2] = {{wanted != 0 ? fd : -1, wanted, 0}, {m_session->WakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            PostLost("waiting on the device failed (" + SystemReason(errno) + ")");
            return;
        }
        if (fds[1].revents & POLLIN) {
            TakeEvents(m_session->WakeFd);
        }
        const short events = fds[0].revents;
        if (events & POLLNVAL) {
            PostLost("the device is no longer open");
            return;
        }
        if (events & (POLLIN | POLLHUP | POLLERR)) {
            bool notify = false;
            std::size_t got = 0;
            const bool alive = ReadDevice(reason, notify, got);
            rateBytes += got;
            if (const Clock::time_point now = Clock::now(); now - rateSince >= RateWindow) {
                flood = double(rateBytes) * double(GatherInterval.count()) >=
                        double(FloodBytesPerGather) *
                            double(std::chrono::duration_cast<std::chrono::milliseconds>(now -
                                                                                         rateSince)
                                       .count());
                rateBytes = 0;
                rateSince = now;
            }
            // A transport may ask for a pause after every read (a network server forwards its
            // device in small segments); the device is then not watched for input meanwhile,
            // while wake-ups and output are.
            const std::chrono::microseconds pause = std::max<std::chrono::microseconds>(
                transport.ReadBatchPause(),
                !flood && got < GatherBytes
                    ? (m_session->Tap->Set.load(std::memory_order_relaxed) ? TappedGatherInterval
                                                                           : GatherInterval)
                    : std::chrono::microseconds(0));
            if (pause.count() > 0) {
                gatherUntil = Clock::now() + pause;
            }
            if (notify) {
                m_session->Notice->Post();
            }
            if (!alive) {
                PostLost(reason);
                return;
            }
            // Everything readable was taken above (a hang-up flushes what the driver still held,
            // so a full buffer loses nothing by ending now); a hang-up or error that remains
            // would make every further poll return at once.
            if (events & (POLLHUP | POLLERR)) {
                PostLost((events & POLLHUP) ? "the device hung up"
                                            : "the device reported an error");
                return;
            }
        }
        if (events & POLLOUT) {
            if (!transport.Flush(reason) || !WriteDevice(reason, lineBegun)) {
                PostLost(reason);
                return;
            }
        }
    }
}

// Reads what the device has, until it has nothing more or the buffer is full; `got` counts the
// bytes. Returns false when the line is gone, with the reason. `notify` tells that the owner's
// thread is to be told of new bytes.
bool TPortSessionThread::ReadDevice(std::string &reason, bool &notify, std::size_t &got) {
    for (;;) {
        TByteRing::TSpan span;
        {
            std::lock_guard lock(m_session->Mutex);
            span = m_session->Received.FreeSpan();
            if (span.Size == 0) {
                // Full: what the device still holds stays there until the window takes bytes.
                m_session->InputPaused = true;
                return true;
            }
        }
        const long n = m_transport->Read(span.Data, span.Size, reason);
        if (n > 0) {
            const TPortTap::TTime time = TPortTap::Now();
            m_session->Log->RecordBytes(TDiagnosticLog::TDirection::Read, span.Data,
                                        static_cast<std::size_t>(n));
            m_session->Tap->Bytes(TPortTap::TDirection::Received, time, span.Data,
                                  static_cast<std::size_t>(n));
            std::lock_guard lock(m_session->Mutex);
            m_session->Received.Commit(static_cast<std::size_t>(n));
            m_session->ReceivedEver += static_cast<std::size_t>(n);
            m_session->ReadMarks.push_back({m_session->ReceivedEver, time});
            got += static_cast<std::size_t>(n);
            if (!m_session->AvailPosted && m_session->Received.Size() > 0) {
                m_session->AvailPosted = true;
                notify = true;
            }
            // The owner's thread may be pacing its looks; a buffer filling past half is worth
            // a look now, before the writer has to be held back.
            if (!m_session->HalfFullTold && m_session->Received.Size() >= ReceiveBufferSize / 2) {
                m_session->HalfFullTold = true;
                notify = true;
            }
            // A short read does not mean the device is empty (a pseudo-terminal hands over at
            // most 4 KiB a read, and less when its line discipline has not caught up with the
            // writer), so reading goes on until it has nothing more.
            continue;
        }
        return n == 0;
    }
}

// How far queued bytes may go, in the count of bytes ever queued: up to the first change or
// break not yet begun (the one after a change under way, when `lineBegun`).
std::uint64_t TPortSessionThread::WriteLimitLocked(bool lineBegun) const {
    const std::size_t first = lineBegun ? 1 : 0;
    if (m_session->StopRequested || m_session->LineRequests.size() <= first) {
        return UINT64_MAX;
    }
    return m_session->LineRequests[first].Mark;
}

// Hands queued bytes to the device, never past a change or break asked for meanwhile: the limit
// is looked at again before every piece.
bool TPortSessionThread::WriteDevice(std::string &reason, bool lineBegun) {
    for (;;) {
        TByteRing::TSpan span;
        std::uint64_t discards = 0;
        {
            std::lock_guard lock(m_session->Mutex);
            // A discard asked for since the loop looked goes first (the loop throws away what
            // the driver holds), so the bytes queued after it never go before it.
            if (m_session->DiscardDue) {
                return true;
            }
            const std::uint64_t limit = WriteLimitLocked(lineBegun);
            span = m_session->Output.FilledSpan();
            if (limit != UINT64_MAX) {
                span.Size = static_cast<std::size_t>(std::min<std::uint64_t>(
                    span.Size, limit > m_session->Handed ? limit - m_session->Handed : 0));
            }
            m_session->Writing = span.Size > 0;
            m_session->WritingSize = span.Size;
            discards = m_session->Discards;
        }
        if (span.Size == 0) {
            return true;
        }
        const long n = m_transport->Write(span.Data, span.Size, reason);
        if (n > 0) {
            m_session->Log->RecordBytes(TDiagnosticLog::TDirection::Written, span.Data,
                                        static_cast<std::size_t>(n));
            m_session->Tap->Bytes(TPortTap::TDirection::Sent, TPortTap::Now(), span.Data,
                                  static_cast<std::size_t>(n));
        }
        bool post = false;
        bool throwAway = false;
        {
            std::lock_guard lock(m_session->Mutex);
            m_session->Writing = false;
            if (n > 0) {
                m_session->Written += static_cast<std::size_t>(n);
            }
            if (m_session->Discards != discards) {
                // A discard came meanwhile: all of these bytes go, whether the device took them
                // or not, and what the driver holds is thrown away now, before anything queued
                // after the discard is written.
                m_session->Output.Consume(span.Size);
                m_session->Abandoned = 0;
                m_session->Handed += span.Size;
                m_session->DiscardDue = false;
                throwAway = true;
            } else if (n > 0) {
                m_session->Output.Consume(static_cast<std::size_t>(n));
                m_session->Handed += static_cast<std::size_t>(n);
            }
            if ((n > 0 || m_session->Discards != discards) && !m_session->SpaceFreed &&
                m_session->Output.Size() <= SpaceNoticeLevel) {
                m_session->SpaceFreed = true;
                post = true;
            }
        }
        if (throwAway) {
            DiscardSystemOutput();
        }
        if (post) {
            m_session->Notice->Post();
        }
        if (n <= 0) {
            return n == 0;
        }
    }
}

// Reads the modem lines, the counters and what the system still holds for sending, and
// publishes them for the owner's thread, which never asks the device itself: a slow adapter
// then holds up this thread alone.
void TPortSessionThread::PublishStatus() {
    std::uint64_t written = 0;
    {
        std::lock_guard lock(m_session->Mutex);
        written = m_session->Written;
    }
    TModemLines lines;
    if (!m_transport->ReadModemLines(lines)) {
        lines = {};
    }
    TLineCounters counters;
    if (m_transport->ReadCounters(counters)) {
        counters = CounterDelta(counters, m_counterBase);
    } else {
        counters = {};
    }
    const std::size_t systemQueued = m_transport->SystemQueued();
    {
        std::lock_guard lock(m_session->Mutex);
        m_session->StatusLines = lines;
        m_session->StatusCounters = counters;
        m_session->StatusSystemQueued = systemQueued;
        m_session->WrittenAtStatus = written;
    }
    if (!m_session->Log->Recording()) {
        return;
    }
    const TModemLines &l = lines;
    const TLineCounters &c = counters;
    const TModemLines &wl = m_loggedLines;
    const TLineCounters &wc = m_loggedCounters;
    if (l.CTS != wl.CTS || l.DSR != wl.DSR || l.DCD != wl.DCD || l.RI != wl.RI) {
        m_session->Log->RecordEvent(std::string("modem lines CTS ") + (l.CTS ? "1" : "0") +
                                    " DSR " + (l.DSR ? "1" : "0") + " DCD " + (l.DCD ? "1" : "0") +
                                    " RI " + (l.RI ? "1" : "0"));
    }
    if (c.Ring != wc.Ring || c.Break != wc.Break || c.Frame != wc.Frame || c.Parity != wc.Parity ||
        c.Overrun != wc.Overrun || c.BufOverrun != wc.BufOverrun) {
        m_session->Log->RecordEvent(
            "line events: rings " + std::to_string(c.Ring) + ", breaks " + std::to_string(c.Break) +
            ", framing errors " + std::to_string(c.Frame) + ", parity errors " +
            std::to_string(c.Parity) + ", overruns " + std::to_string(c.Overrun) +
            ", buffer overruns " + std::to_string(c.BufOverrun));
    }
    m_loggedLines = lines;
    m_loggedCounters = counters;
}

// The owner threw its queue away; what the driver still holds goes too, and the owner hears
// that it has.
void TPortSessionThread::DiscardSystemOutput() {
    m_transport->DiscardOutput();
    {
        std::lock_guard lock(m_session->Mutex);
        m_session->DiscardDone = true;
    }
    m_session->Notice->Post();
}
