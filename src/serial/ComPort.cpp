#include "ComPort.h"

#include "ByteRing.h"
#include "DeviceTransport.h"
#include "DiagnosticLog.h"
#include "LineSettings.h"
#include "PortEntry.h"
#include "PortMap.h"
#include "PortTap.h"
#include "PortTransport.h"
#include "Rfc2217Transport.h"
#include "SystemError.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The received-bytes buffer has a fixed size: 1 MiB holds 2.6 seconds of the fastest real line
// (4 Mbit/s, 400 kB/s), so a window busy for a couple of seconds loses nothing. When it is full
// the port's thread stops reading the device: a pseudo-terminal then holds its writer back, a
// remote server is held back by the connection, and a UART's driver counts what the hardware
// could not keep.
constexpr std::size_t ReceiveBufferSize = 1u << 20;
// Reading resumes once the window has taken this much out of a full buffer, so that a flood is
// read in large blocks rather than one small read per event the window handles.
constexpr std::size_t ReceiveResumeFree = 64u << 10;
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
// WriteSome queues up to BulkQueueSize bytes; the room that makes is told once the queue has
// drained to half, so a bulk sender is woken once per half queue instead of once per write the
// device took.
constexpr std::size_t BulkQueueSize = 65535;
constexpr std::size_t SpaceNoticeLevel = BulkQueueSize / 2;
// The output ring is allocated at its largest, so OutSize may change while the port is open. It
// also holds, next to a full queue, the bytes a discard left to the thread that is writing them
// (at most a bulk queue), so the queue's whole room is there again right after a discard.
constexpr std::size_t OutputRingSize = BulkQueueSize + 65535;
constexpr std::size_t MaxEventCount = 8192;
// How long an opening may take before SetOpen returns without its outcome: one frame, so a
// local device is open on return and the window never misses a frame for a remote one.
constexpr auto OpeningFrame = std::chrono::milliseconds(16);
// What is still queued at closing goes out for at most this long.
constexpr auto CloseDrainTime = std::chrono::seconds(2);
// When the port object goes away, its threads get this long to finish closing (the drain above,
// a remote server's last commands) before they are left to end by themselves.
constexpr auto DestroyWait = std::chrono::seconds(4);
// New line settings wait for the driver to send what it holds; past twice the time the bytes
// take at the line rate, and a second more, they are programmed anyway (a peer that reads
// nothing would otherwise hold them back for ever).
constexpr auto SettingsDrainSlack = std::chrono::seconds(1);
// How long the owner's thread waits before it looks again for bytes after it took all there
// were; short enough to be unnoticeable on screen.
constexpr auto PaceInterval = std::chrono::milliseconds(8);
// Under hardware flow control with CTS low, how often the port's thread looks at CTS again: a
// change of a modem line wakes nothing that it waits on.
constexpr auto CtsLookInterval = std::chrono::milliseconds(5);
// While a tap (a capture) is too far behind, how often the port's thread asks it again.
constexpr auto TapLookInterval = std::chrono::milliseconds(5);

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

void PostEvent(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TakeEvents(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

} // namespace

// The descriptor through which a port's threads tell the owner's thread to look at their
// sessions. The threads share it, so one that outlives its port still writes to a descriptor of
// its own.
struct TPortNotice {
    int Fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~TPortNotice() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    void Post() const { PostEvent(Fd); }
};

// One opening of the port: the I/O thread that opens, serves and closes the device, and what it
// shares with the owner's thread. The thread and the owner each hold it; a session the owner
// let go finishes closing by itself.
// A port's tap, shared with its sessions: the owner may set another one while a session runs.
// Calls go one at a time, under the slot's own lock; the owner's thread may hold the session's lock
// around it (a direct write), never the other way round.
struct TTapSlot {
    std::mutex Mutex;
    std::shared_ptr<TPortTap> Tap;
    // Read without the lock to decide how the I/O thread paces its reads.
    std::atomic<bool> Set{false};

    void Bytes(TPortTap::TDirection direction, TPortTap::TTime time, const void *data,
               std::size_t size) {
        if (!Set.load(std::memory_order_relaxed)) {
            return;
        }
        std::lock_guard lock(Mutex);
        if (Tap) {
            Tap->Bytes(direction, time, static_cast<const std::uint8_t *>(data), size);
        }
    }
    bool Behind() {
        if (!Set.load(std::memory_order_relaxed)) {
            return false;
        }
        std::lock_guard lock(Mutex);
        return Tap && Tap->Behind();
    }
    void Event(TPortTap::TEvent event, const std::string &text, const TLineSettings &line) {
        if (!Set.load(std::memory_order_relaxed)) {
            return;
        }
        std::lock_guard lock(Mutex);
        if (Tap) {
            Tap->Event(event, TPortTap::Now(), text, line);
        }
    }
};

struct TPortSession {
    ~TPortSession() {
        if (WakeFd >= 0) {
            ::close(WakeFd);
        }
    }
    void Wake() const { PostEvent(WakeFd); }

    // Set before the thread starts, then only read.
    std::uint16_t ComNumber = 0;
    std::string Path;
    TLineSettings Line; // what the opening programs
    std::shared_ptr<TLineDevice> LineDevice;
    std::shared_ptr<TPortNotice> Notice;
    std::shared_ptr<TDiagnosticLog> Log;
    std::shared_ptr<TTapSlot> Tap;
    int WakeFd = -1;
    // A session that is still closing, perhaps on the same device; the thread waits for it to
    // finish before it opens anything. Touched by the thread only.
    std::shared_ptr<TPortSession> Previous;

    // Made and used by the I/O thread. The owner's thread reads the line through it, and writes
    // to it while nothing is queued, only under Mutex and while Phase is Open.
    std::unique_ptr<TPortTransport> Transport;

    enum class TPhase : std::uint8_t { Opening, Open, Ended };
    struct TLineRequest {
        TLineSettings Next;
        std::uint64_t Mark = 0; // the bytes queued before it, counted as Queued counts
        int BreakLength = 0;    // milliseconds: a break instead of new settings
    };
    // DTR or RTS raised or lowered, or pulsed; these go out at once, not after queued bytes.
    struct TControlRequest {
        TControlLine Line = TControlLine::Dtr;
        bool Raised = true;
        bool Pulse = false;
    };
    struct TLineResult {
        TLineSettings Next;
        std::string Refusal; // empty when the settings are in force
    };

    std::mutex Mutex;
    std::condition_variable Changed; // Phase and Finished
    TPhase Phase = TPhase::Opening;
    bool Finished = false;
    std::string OpenError;
    TLineCounters CounterBase;
    TLineSettings InForce;
    // The owner's requests.
    bool StopRequested = false;
    Clock::time_point StopDeadline;
    std::string LogFile; // where to write the log once closed (empty: not this session's task)
    std::deque<TLineRequest> LineRequests;
    std::vector<TControlRequest> ControlRequests;
    // Answers to the owner.
    std::vector<TLineResult> LineResults;
    // The data path.
    TByteRing Received;
    TByteRing Output;
    // When the bytes in the receive ring were read: each read's end, counted in bytes ever
    // received, with its time. Marks of bytes taken out are dropped, so there are never more
    // than the ring holds bytes.
    struct TReadMark {
        std::uint64_t End = 0;
        TPortTap::TTime Time = 0;
    };
    std::deque<TReadMark> ReadMarks;
    std::uint64_t ReceivedEver = 0;
    std::uint64_t TakenEver = 0;
    std::uint64_t Queued = 0; // bytes ever queued for sending, written straight on included
    std::uint64_t Handed = 0; // bytes ever handed to the transport
    // The thread is writing the first WritingSize queued bytes outside the lock. They stay in
    // the queue until it is done, so nothing queued meanwhile is put where they are; a discard
    // meanwhile (counted in Discards) drops everything after them and leaves them to the thread.
    bool Writing = false;
    std::size_t WritingSize = 0;
    std::uint64_t Discards = 0;
    // Of the queued bytes, those a discard left to the thread: they are no longer counted as
    // queued, and leave the ring when its write returns.
    std::size_t Abandoned = 0;
    std::size_t QueuedLocked() const { return Output.Size() - Abandoned; }
    // The receive buffer was full, so the thread stopped reading; the owner's thread clears it
    // and wakes the thread when it has taken ReceiveResumeFree bytes out.
    bool InputPaused = false;
    bool AvailPosted = false;  // a data-available dispatch is due (told or queued)
    bool HalfFullTold = false; // the owner was told that the buffer passed half full
    bool SpaceFreed = false;   // the thread handed queued bytes to the driver
    bool Lost = false;         // the line went away
    bool LostTold = false;     // the owner has taken the loss
    std::string LostReason;
};

namespace {

// Everything the port's I/O thread does, from opening to closing.
class TSessionThread {
public:
    explicit TSessionThread(std::shared_ptr<TPortSession> session) : s(std::move(session)) {}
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
    void Finish();

    std::shared_ptr<TPortSession> s;
};

bool TSessionThread::Cancelled() {
    std::lock_guard lock(s->Mutex);
    return s->StopRequested;
}

// Waits for the session before this one to let go of its device; false when this one was
// stopped first.
bool TSessionThread::WaitForPrevious() {
    const std::shared_ptr<TPortSession> previous = std::exchange(s->Previous, nullptr);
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
void TSessionThread::WaitForStop() {
    for (;;) {
        if (Cancelled()) {
            return;
        }
        pollfd wake{s->WakeFd, POLLIN, 0};
        if (::poll(&wake, 1, -1) > 0) {
            TakeEvents(s->WakeFd);
        }
    }
}

void TSessionThread::Finish() {
    std::string logFile;
    {
        std::lock_guard lock(s->Mutex);
        logFile = s->LogFile;
    }
    if (!logFile.empty()) {
        if (!s->Log->Empty()) {
            const std::string failure = s->Log->WriteFile(logFile);
            if (!failure.empty()) {
                qWarning("Diagnostic log not written: %s", failure.c_str());
            }
        }
        s->Log->Stop();
    }
    {
        std::lock_guard lock(s->Mutex);
        s->Phase = TPortSession::TPhase::Ended;
        s->Finished = true;
        s->Received.Release();
        s->Output.Release();
        // Nobody wakes a finished session: the owner's last wake-up, the stop, was posted under
        // this lock.
        ::close(s->WakeFd);
        s->WakeFd = -1;
    }
    s->Changed.notify_all();
    s->Notice->Post();
}

void TSessionThread::Run() {
    std::unique_ptr<TPortTransport> transport;
    std::string failure;
    if (!WaitForPrevious()) {
        failure = s->Path + ": the opening was cancelled";
    } else {
        TTransportHooks hooks;
        hooks.WakeFd = s->WakeFd;
        // The transport lives as long as the session, so the session is what it asks.
        hooks.Cancelled = [session = s.get()] {
            std::lock_guard lock(session->Mutex);
            return session->StopRequested;
        };
        if (IsRemotePortEntry(s->Path)) {
            transport = std::make_unique<TRfc2217Transport>(s->Path, std::move(hooks));
        } else {
            transport = std::make_unique<TDeviceTransport>(s->Path, s->LineDevice);
        }
        try {
            transport->Open(s->Line);
        } catch (const EComPortError &error) {
            failure = error.what();
        } catch (const std::exception &error) {
            failure = s->Path + ": " + error.what();
        }
    }
    if (!failure.empty()) {
        {
            std::lock_guard lock(s->Mutex);
            s->OpenError = failure;
            s->Phase = TPortSession::TPhase::Ended;
        }
        s->Changed.notify_all();
        s->Notice->Post();
        WaitForStop();
        Finish();
        return;
    }

    TLineCounters base;
    transport->ReadCounters(base);
    const std::string kind = transport->Kind();
    {
        std::lock_guard lock(s->Mutex);
        s->Transport = std::move(transport);
        s->CounterBase = base;
        s->InForce = s->Line;
        s->Phase = TPortSession::TPhase::Open;
    }
    s->Log->RecordEvent("opened port " + std::to_string(s->ComNumber) + " (" + s->Path + "), " +
                        DescribeSettings(s->Line) + (kind.empty() ? "" : ", " + kind));
    s->Tap->Event(TPortTap::TEvent::Opened,
                  "port " + std::to_string(s->ComNumber) + " (" + s->Path + "), " +
                      DescribeSettings(s->Line) + (kind.empty() ? "" : ", " + kind),
                  s->Line);
    s->Changed.notify_all();
    s->Notice->Post();

    Serve();

    bool lost = false;
    std::size_t discarded = 0;
    {
        std::lock_guard lock(s->Mutex);
        // From here on the owner's thread no longer touches the transport.
        s->Phase = TPortSession::TPhase::Ended;
        lost = s->Lost;
        discarded = s->Output.Size();
    }
    if (discarded > 0 && !lost) {
        s->Log->RecordEvent("closing: " + std::to_string(discarded) +
                            " queued bytes could not be sent and were discarded");
    }
    s->Transport->Close();
    s->Log->RecordEvent("closed port " + std::to_string(s->ComNumber) + " (" + s->Path + ")");
    if (!lost) {
        s->Tap->Event(TPortTap::TEvent::Closed,
                      "port " + std::to_string(s->ComNumber) + " (" + s->Path + ")", s->Line);
    }
    if (lost) {
        WaitForStop();
    }
    Finish();
}

void TSessionThread::FinishLine(const TLineSettings &next, const std::string &refusal) {
    {
        std::lock_guard lock(s->Mutex);
        if (refusal.empty()) {
            s->InForce = next;
        }
        s->LineRequests.pop_front();
        s->LineResults.push_back({next, refusal});
    }
    s->Log->RecordEvent(refusal.empty() ? "settings " + DescribeSettings(next)
                                        : "settings refused: " + refusal);
    if (refusal.empty()) {
        s->Tap->Event(TPortTap::TEvent::SettingsChanged, DescribeSettings(next), next);
    }
    s->Notice->Post();
}

void TSessionThread::SetControlLine(TControlLine line, bool raised, const std::string &why) {
    std::string failure;
    if (s->Transport->SetControlLine(line, raised, failure)) {
        s->Log->RecordEvent(std::string(ControlLineName(line)) + (raised ? " raised" : " lowered") +
                            why);
    } else {
        s->Log->RecordEvent(std::string(ControlLineName(line)) + " could not be " +
                            (raised ? "raised" : "lowered") + ": " + failure);
    }
}

void TSessionThread::SetBreak(bool on, const std::string &what) {
    std::string failure;
    if (s->Transport->SetBreak(on, failure)) {
        s->Log->RecordEvent(what);
    } else {
        s->Log->RecordEvent(what + " failed: " + failure);
    }
}

void TSessionThread::PostLost(const std::string &reason) {
    s->Log->RecordEvent("line lost: " + reason);
    s->Tap->Event(TPortTap::TEvent::Lost,
                  "port " + std::to_string(s->ComNumber) + " (" + s->Path + "): " + reason,
                  s->Line);
    {
        std::lock_guard lock(s->Mutex);
        s->Lost = true;
        s->LostReason = s->Path + ": " + reason;
    }
    s->Notice->Post();
}

// Waits on the device and the wake-up event, reads whatever arrives into the receive ring,
// hands queued output to the driver and programs new line settings once the bytes queued before
// them have gone out. It never waits for the owner's thread: while the ring is full it simply
// does not ask the device for input, and the owner's thread wakes it when it has taken bytes out.
// Returns when the owner stopped the session (after the drain) or the line was lost.
void TSessionThread::Serve() {
    TPortTransport &transport = *s->Transport;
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
    for (;;) {
        bool wantOutput = false;
        bool wantInput = false;
        bool stopping = false;
        bool lineDue = false;
        bool queueHanded = false;
        bool hardwareFlow = false;
        bool dataOut = false;
        int breakLength = 0;
        std::uint64_t writeLimit = UINT64_MAX;
        TLineSettings next;
        TLineSettings inForce;
        Clock::time_point deadline;
        controls.clear();
        {
            std::lock_guard lock(s->Mutex);
            stopping = s->StopRequested;
            deadline = s->StopDeadline;
            controls.swap(s->ControlRequests);
            if (!stopping && !s->LineRequests.empty()) {
                lineDue = true;
                next = s->LineRequests.front().Next;
                breakLength = s->LineRequests.front().BreakLength;
                inForce = s->InForce;
                // Bytes queued after a change or break wait until it is made; a remote port's
                // change under way lets the bytes after it go, up to the next request.
                writeLimit = WriteLimitLocked(lineBegun);
                queueHanded = !lineBegun && s->Handed >= writeLimit;
            }
            hardwareFlow = s->InForce.HardwareFlow;
            dataOut = s->Output.Size() > 0 && s->Handed < writeLimit && !transport.WriteHeld();
            wantInput = !s->InputPaused;
        }
        int timeout = -1;
        const auto limitTimeout = [&timeout](Clock::time_point until) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            const int ms = static_cast<int>(std::max<long long>(0, left.count()));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };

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
            s->Log->RecordEvent(ctsHeld ? "output held: CTS is low (hardware flow control)"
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
                std::lock_guard lock(s->Mutex);
                s->LineRequests.pop_front();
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
                    s->Log->RecordEvent(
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
        if (wantInput && s->Tap->Behind()) {
            wantInput = false;
            limitTimeout(Clock::now() + TapLookInterval);
        }
        // With input paused and nothing to send the device is not watched at all (poll skips a
        // negative descriptor). A hang-up is reported whatever is asked for; it ends the thread
        // below, and what the buffer holds still reaches the window.
        const short wanted =
            static_cast<short>((wantInput ? POLLIN : 0) | (wantOutput ? POLLOUT : 0));
        pollfd fds[2] = {{wanted != 0 ? fd : -1, wanted, 0}, {s->WakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            PostLost("waiting on the device failed (" + SystemReason(errno) + ")");
            return;
        }
        if (fds[1].revents & POLLIN) {
            TakeEvents(s->WakeFd);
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
                    ? (s->Tap->Set.load(std::memory_order_relaxed) ? TappedGatherInterval
                                                                   : GatherInterval)
                    : std::chrono::microseconds(0));
            if (pause.count() > 0) {
                gatherUntil = Clock::now() + pause;
            }
            if (notify) {
                s->Notice->Post();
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
bool TSessionThread::ReadDevice(std::string &reason, bool &notify, std::size_t &got) {
    for (;;) {
        TByteRing::TSpan span;
        {
            std::lock_guard lock(s->Mutex);
            span = s->Received.FreeSpan();
            if (span.Size == 0) {
                // Full: what the device still holds stays there until the window takes bytes.
                s->InputPaused = true;
                return true;
            }
        }
        const long n = s->Transport->Read(span.Data, span.Size, reason);
        if (n > 0) {
            const TPortTap::TTime time = TPortTap::Now();
            s->Log->RecordBytes(TDiagnosticLog::TDirection::Read, span.Data,
                                static_cast<std::size_t>(n));
            s->Tap->Bytes(TPortTap::TDirection::Received, time, span.Data,
                          static_cast<std::size_t>(n));
            std::lock_guard lock(s->Mutex);
            s->Received.Commit(static_cast<std::size_t>(n));
            s->ReceivedEver += static_cast<std::size_t>(n);
            s->ReadMarks.push_back({s->ReceivedEver, time});
            got += static_cast<std::size_t>(n);
            if (!s->AvailPosted && s->Received.Size() > 0) {
                s->AvailPosted = true;
                notify = true;
            }
            // The owner's thread may be pacing its looks; a buffer filling past half is worth
            // a look now, before the writer has to be held back.
            if (!s->HalfFullTold && s->Received.Size() >= ReceiveBufferSize / 2) {
                s->HalfFullTold = true;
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
std::uint64_t TSessionThread::WriteLimitLocked(bool lineBegun) const {
    const std::size_t first = lineBegun ? 1 : 0;
    if (s->StopRequested || s->LineRequests.size() <= first) {
        return UINT64_MAX;
    }
    return s->LineRequests[first].Mark;
}

// Hands queued bytes to the device, never past a change or break asked for meanwhile: the limit
// is looked at again before every piece.
bool TSessionThread::WriteDevice(std::string &reason, bool lineBegun) {
    for (;;) {
        TByteRing::TSpan span;
        std::uint64_t discards = 0;
        {
            std::lock_guard lock(s->Mutex);
            const std::uint64_t limit = WriteLimitLocked(lineBegun);
            span = s->Output.FilledSpan();
            if (limit != UINT64_MAX) {
                span.Size = static_cast<std::size_t>(
                    std::min<std::uint64_t>(span.Size, limit > s->Handed ? limit - s->Handed : 0));
            }
            s->Writing = span.Size > 0;
            s->WritingSize = span.Size;
            discards = s->Discards;
        }
        if (span.Size == 0) {
            return true;
        }
        const long n = s->Transport->Write(span.Data, span.Size, reason);
        if (n > 0) {
            s->Log->RecordBytes(TDiagnosticLog::TDirection::Written, span.Data,
                                static_cast<std::size_t>(n));
            s->Tap->Bytes(TPortTap::TDirection::Sent, TPortTap::Now(), span.Data,
                          static_cast<std::size_t>(n));
        }
        bool post = false;
        {
            std::lock_guard lock(s->Mutex);
            s->Writing = false;
            if (s->Discards != discards) {
                // A discard came meanwhile: all of these bytes go, whether the device took them
                // or not, and what reached the driver after it threw away what it held is
                // thrown away now.
                s->Output.Consume(span.Size);
                s->Abandoned = 0;
                s->Handed += span.Size;
                if (n > 0 && s->Phase == TPortSession::TPhase::Open) {
                    s->Transport->DiscardOutput();
                }
            } else if (n > 0) {
                s->Output.Consume(static_cast<std::size_t>(n));
                s->Handed += static_cast<std::size_t>(n);
            }
            if ((n > 0 || s->Discards != discards) && !s->SpaceFreed &&
                s->Output.Size() <= SpaceNoticeLevel) {
                s->SpaceFreed = true;
                post = true;
            }
        }
        if (post) {
            s->Notice->Post();
        }
        if (n <= 0) {
            return n == 0;
        }
    }
}

} // namespace

struct TComPort::Private {
    explicit Private(TComPort *owner) : q(owner) {}

    TComPort *q;

    // Properties, touched on the owner's thread only.
    std::uint16_t ComNumber = 0;
    TLineSettings Line; // the settings asked for last
    std::uint16_t InSize = 4096;
    std::uint16_t OutSize = 4096;
    bool AutoOpen = true;
    bool Logging = false;
    std::uint32_t LogSize = 10000;
    QString LogName = QStringLiteral("APRO.LOG");
    bool Tracing = false;
    QString TraceName = QStringLiteral("APRO.TRC");
    QString LastOpenError;
    std::shared_ptr<TLineDevice> LineDevice = SystemLineDevice();

    // The session of the port that is open or opening, and sessions let go that are still
    // closing (the next opening waits for the last of them).
    TPortState State = TPortState::Closed;
    std::shared_ptr<TPortSession> Session;
    std::vector<std::shared_ptr<TPortSession>> Closing;
    std::uint64_t Generation = 0; // tells events of an earlier opening from the current one
    std::string Device;           // the entry opened, or being opened
    // DTR and RTS as the user wants them; every opening raises both.
    std::array<bool, 2> ControlLines{true, true};
    int PendingLineChanges = 0; // asked of the current session and not answered yet
    bool Destroying = false;

    // What the last LineStatus saw, to log changes.
    TLineStatus LoggedStatus;

    // Data-available dispatch, on the owner's thread.
    struct THandler {
        int Id = 0;
        TTriggerAvailHandler Call;
    };
    std::vector<THandler> Handlers;
    int NextHandlerId = 1;
    bool Dispatching = false;
    std::size_t Cursor = 0;   // bytes the running handler has read
    std::uint64_t ReceivedAtLook = 0; // the session's ReceivedEver when DispatchOnce looked
    bool NestedEvent = false; // an event came while a handler ran a nested event loop
    bool LostPending = false; // the line went away while a handler ran
    QString LostReason;
    std::uint64_t BytesWritten = 0;

    std::shared_ptr<TDiagnosticLog> Log = std::make_shared<TDiagnosticLog>();
    std::shared_ptr<TTapSlot> Tap = std::make_shared<TTapSlot>();
    bool LogHandedOver = false; // a closing session writes the log; logging is over for the run

    // The port's threads tell the owner's thread through an eventfd watched by a socket
    // notifier, never through the toolkit's cross-thread event queue: everything they hand over
    // stays under the session's lock, and the notifier runs on the owner's thread.
    std::shared_ptr<TPortNotice> Notice = std::make_shared<TPortNotice>();
    QSocketNotifier *Notifier = nullptr;
    // Starts the next dispatch: at once (a zero timer runs after the events already waiting,
    // paints included, and costs no wake-up of the event loop) or after PaceInterval.
    QTimer *PaceTimer = nullptr;

    [[noreturn]] void Fail(const std::string &text) { throw EComPortError(text); }
    std::string EntryFor(const QString &reopenEntry);
    void StartOpening(const QString &reopenEntry);
    void SettleOpening(bool throwOnFailure);
    void LetGo(bool emitClosed);
    void RequestLine(const TLineSettings &next);
    void RequestControl(TControlLine line, bool raised, bool pulse);
    void OnNotify();
    void TakeLineResults(std::vector<TPortSession::TLineResult> results);
    void DispatchAvail(std::uint64_t generation);
    std::size_t DispatchOnce();
    void HandleLineLost(std::uint64_t generation, const QString &reason);
    bool ConsumeReceived(std::size_t count);
};

std::string TComPort::Private::EntryFor(const QString &reopenEntry) {
    const std::string problem = LineSettingsProblem(Line);
    if (!problem.empty()) {
        Fail("Cannot open port " + std::to_string(ComNumber) + ": " + problem);
    }
    if (Notice->Fd < 0) {
        Fail("Cannot open port " + std::to_string(ComNumber) +
             ": no event descriptor for the port's thread");
    }
    if (ComNumber == 0) {
        Fail("Cannot open a port: no port number was chosen (port number 0)");
    }
    const TPortMap map = reopenEntry.isEmpty() ? CurrentPortMap() : TPortMap{};
    const std::optional<TPortEntry> entry =
        reopenEntry.isEmpty() ? PortMapEntry(map, ComNumber) : TPortEntry{reopenEntry, reopenEntry};
    if (!entry) {
        if (ComNumber <= map.size()) {
            Fail("Cannot open port " + std::to_string(ComNumber) +
                 ": its place in the port list is empty (no device is named for it)");
        }
        Fail("Cannot open port " + std::to_string(ComNumber) + ": no device has that number (" +
             std::to_string(map.size()) + (map.size() == 1 ? " port is" : " ports are") +
             " listed)");
    }
    return EncodeDevicePath(entry->Device).toStdString();
}

void TComPort::Private::StartOpening(const QString &reopenEntry) {
    std::string path;
    try {
        path = EntryFor(reopenEntry);
    } catch (const EComPortError &error) {
        LastOpenError = QString::fromUtf8(error.what());
        throw;
    }
    auto session = std::make_shared<TPortSession>();
    session->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session->WakeFd < 0) {
        const int error = errno;
        LastOpenError = QString::fromStdString(path + ": cannot create the wake-up event (" +
                                               SystemReason(error) + ")");
        throw EComPortError(LastOpenError.toStdString());
    }
    session->ComNumber = ComNumber;
    session->Path = path;
    session->Line = Line;
    session->LineDevice = LineDevice;
    session->Notice = Notice;
    session->Log = Log;
    session->Tap = Tap;
    std::erase_if(Closing, [](const std::shared_ptr<TPortSession> &closing) {
        std::lock_guard lock(closing->Mutex);
        return closing->Finished;
    });
    // Another session still closing the same device holds it until it is done; this one opens
    // after it. Other devices need no wait.
    for (auto closing = Closing.rbegin(); closing != Closing.rend(); ++closing) {
        if ((*closing)->Path == path) {
            session->Previous = *closing;
            break;
        }
    }
    session->Received.Reset(ReceiveBufferSize);
    session->Output.Reset(OutputRingSize);
    if (Logging && !LogHandedOver && !Log->Recording()) {
        Log->Start(LogSize);
    }
    try {
        std::thread([session] { TSessionThread(session).Run(); }).detach();
    } catch (const std::system_error &error) {
        LastOpenError = QString::fromStdString(path + ": cannot start the port's thread (" +
                                               error.what() + ")");
        throw EComPortError(LastOpenError.toStdString());
    }
    Session = session;
    State = TPortState::Opening;
    Device = path;
    ++Generation;
    LoggedStatus = {};
    BytesWritten = 0;
    PendingLineChanges = 0;
    LastOpenError.clear();
    const std::array<bool, 2> controlLinesBefore = std::exchange(ControlLines, {true, true});
    if (controlLinesBefore != ControlLines) {
        emit q->ControlLinesChanged();
    }
    // A remote port needs a server's answers, which never come within a frame.
    if (!IsRemotePortEntry(path)) {
        std::unique_lock lock(session->Mutex);
        session->Changed.wait_for(lock, OpeningFrame,
                                  [&] { return session->Phase != TPortSession::TPhase::Opening; });
    }
    SettleOpening(true);
}

// Takes the outcome of the current opening when there is one: the port is open, or it failed
// (thrown when `throwOnFailure`, else told by OpenFailed).
void TComPort::Private::SettleOpening(bool throwOnFailure) {
    if (State != TPortState::Opening || !Session) {
        return;
    }
    TPortSession::TPhase phase;
    std::string failure;
    {
        std::lock_guard lock(Session->Mutex);
        phase = Session->Phase;
        failure = Session->OpenError;
    }
    if (phase == TPortSession::TPhase::Opening) {
        return;
    }
    if (phase == TPortSession::TPhase::Open) {
        State = TPortState::Open;
        emit q->OpenChanged(true);
        return;
    }
    if (failure.empty()) {
        failure = Device + ": the port closed while it was being opened";
    }
    LastOpenError = QString::fromStdString(failure);
    const std::shared_ptr<TPortSession> failed = Session;
    LetGo(false);
    {
        // Its thread has nothing left to do but finish; that takes a moment, and then nothing
        // of the failed opening stays open.
        std::unique_lock lock(failed->Mutex);
        failed->Changed.wait_for(lock, OpeningFrame, [&] { return failed->Finished; });
    }
    if (throwOnFailure) {
        throw EComPortError(failure);
    }
    if (!Destroying) {
        emit q->OpenFailed(LastOpenError);
    }
}

// Lets the current session go: the owner sees the port closed at once, and the session's thread
// sends what is queued (for a while), lowers DTR and RTS, closes and writes the log when due.
void TComPort::Private::LetGo(bool emitClosed) {
    const std::shared_ptr<TPortSession> session = std::exchange(Session, nullptr);
    if (!session) {
        return;
    }
    const bool wasOpen = State == TPortState::Open;
    State = TPortState::Closed;
    Device.clear();
    ++Generation;
    PaceTimer->stop();
    Dispatching = false;
    Cursor = 0;
    NestedEvent = false;
    LostPending = false;
    PendingLineChanges = 0;
    {
        std::lock_guard lock(session->Mutex);
        session->StopRequested = true;
        session->StopDeadline = Clock::now() + CloseDrainTime;
        if (Log->Recording() && !LogHandedOver) {
            session->LogFile = QFile::encodeName(LogName).toStdString();
            LogHandedOver = true;
            Logging = false;
        }
        session->Wake();
    }
    Closing.push_back(session);
    if (emitClosed && wasOpen && !Destroying) {
        emit q->OpenChanged(false);
    }
}

void TComPort::Private::RequestLine(const TLineSettings &next) {
    const std::string problem = LineSettingsProblem(next);
    if (!problem.empty()) {
        Fail("Line settings refused: " + problem);
    }
    if (next == Line) {
        return;
    }
    Line = next;
    if (!Session) {
        return;
    }
    {
        std::lock_guard lock(Session->Mutex);
        Session->LineRequests.push_back({next, Session->Queued});
    }
    ++PendingLineChanges;
    Session->Wake();
}

void TComPort::Private::RequestControl(TControlLine line, bool raised, bool pulse) {
    if (!Session) {
        return;
    }
    {
        std::lock_guard lock(Session->Mutex);
        Session->ControlRequests.push_back({line, raised, pulse});
    }
    Session->Wake();
    // A pulse leaves the line up.
    bool &wanted = ControlLines[static_cast<std::size_t>(line)];
    const bool before = std::exchange(wanted, raised || pulse);
    if (before != wanted) {
        emit q->ControlLinesChanged();
    }
}

void TComPort::Private::TakeLineResults(std::vector<TPortSession::TLineResult> results) {
    const std::uint64_t generation = Generation;
    for (const TPortSession::TLineResult &result : results) {
        PendingLineChanges = std::max(0, PendingLineChanges - 1);
        if (!result.Refusal.empty()) {
            // Later changes still on their way start from what is in force now.
            if (PendingLineChanges == 0) {
                std::lock_guard lock(Session->Mutex);
                Line = Session->InForce;
            }
            emit q->LineSettingsRefused(QString::fromStdString(result.Refusal));
        } else if (PendingLineChanges == 0) {
            emit q->LineSettingsApplied();
        }
        if (generation != Generation) {
            return;
        }
    }
}

bool TComPort::Private::ConsumeReceived(std::size_t count) {
    Session->Received.Consume(count);
    Session->TakenEver += count;
    while (!Session->ReadMarks.empty() && Session->ReadMarks.front().End <= Session->TakenEver) {
        Session->ReadMarks.pop_front();
    }
    if (Session->Received.Size() < ReceiveBufferSize / 2) {
        Session->HalfFullTold = false;
    }
    if (Session->InputPaused && Session->Received.Free() >= ReceiveResumeFree) {
        Session->InputPaused = false;
        return true;
    }
    return false;
}

void TComPort::Private::OnNotify() {
    TakeEvents(Notice->Fd);
    std::erase_if(Closing, [](const std::shared_ptr<TPortSession> &closing) {
        std::lock_guard lock(closing->Mutex);
        return closing->Finished;
    });
    if (!Session) {
        return;
    }
    const std::uint64_t generation = Generation;
    if (State == TPortState::Opening) {
        SettleOpening(false);
        if (generation != Generation || State != TPortState::Open) {
            return;
        }
    }
    const std::shared_ptr<TPortSession> session = Session;
    bool avail = false;
    bool space = false;
    bool lost = false;
    QString reason;
    std::vector<TPortSession::TLineResult> results;
    {
        std::lock_guard lock(session->Mutex);
        avail = session->AvailPosted;
        space = std::exchange(session->SpaceFreed, false);
        lost = session->Lost && !session->LostTold;
        session->LostTold = session->Lost;
        reason = QString::fromStdString(session->LostReason);
        results.swap(session->LineResults);
    }
    if (!results.empty()) {
        TakeLineResults(std::move(results));
    }
    if (space && generation == Generation && !Destroying) {
        emit q->OutputSpaceFreed();
    }
    if (avail && generation == Generation) {
        DispatchAvail(generation);
    }
    if (lost && generation == Generation) {
        HandleLineLost(generation, reason);
    }
}

std::size_t TComPort::Private::DispatchOnce() {
    std::size_t count = 0;
    {
        std::lock_guard lock(Session->Mutex);
        count = std::min(Session->Received.Size(), MaxEventCount);
        ReceivedAtLook = Session->ReceivedEver;
    }
    if (count == 0) {
        return 0;
    }
    const std::uint64_t generation = Generation;
    std::vector<int> ids;
    ids.reserve(Handlers.size());
    for (const THandler &handler : Handlers) {
        ids.push_back(handler.Id);
    }
    Dispatching = true;
    std::size_t mostRead = 0;
    for (const int id : ids) {
        const auto it = std::find_if(Handlers.begin(), Handlers.end(),
                                     [id](const THandler &h) { return h.Id == id; });
        if (it == Handlers.end()) {
            continue;
        }
        const TTriggerAvailHandler call = it->Call;
        Cursor = 0;
        try {
            call(static_cast<std::uint16_t>(count));
        } catch (const std::exception &error) {
            if (generation == Generation) {
                emit q->HandlerFailed(QString::fromUtf8(error.what()));
            }
        } catch (...) {
            if (generation == Generation) {
                emit q->HandlerFailed(QStringLiteral("unknown failure in a data handler"));
            }
        }
        if (generation != Generation) {
            // A handler closed the port; nothing is left to consume.
            return 0;
        }
        mostRead = std::max(mostRead, Cursor);
    }
    Dispatching = false;
    Cursor = 0;
    bool wake = false;
    {
        std::lock_guard lock(Session->Mutex);
        wake = ConsumeReceived(mostRead);
    }
    if (wake) {
        Session->Wake();
    }
    return mostRead;
}

void TComPort::Private::DispatchAvail(std::uint64_t generation) {
    if (generation != Generation || State != TPortState::Open) {
        return;
    }
    if (Dispatching) {
        // A handler runs a nested event loop; the running dispatch picks this up when done.
        NestedEvent = true;
        return;
    }
    const std::size_t consumed = DispatchOnce();
    if (generation != Generation) {
        return;
    }
    const bool nested = std::exchange(NestedEvent, false);
    if (LostPending) {
        LostPending = false;
        HandleLineLost(generation, LostReason);
        return;
    }
    // AvailPosted stays set while a dispatch is due, so the I/O thread does not tell again.
    // While handlers make progress and bytes remain, another event follows; it is queued, so
    // the window paints in between. When the handlers took everything, more is likely on its
    // way: the next look comes from the pace timer, so that under a flood this thread is woken
    // once per tick instead of once per block the device hands over. Handlers that read
    // nothing are asked again only when new bytes arrive, so an idle reader does not spin. The
    // I/O thread does not tell of bytes while a dispatch is due, so bytes that arrived after the
    // handlers were asked (counted by ReceivedEver) always get another dispatch: the decision is
    // taken under the lock, and they are never left untold.
    bool post = false;
    bool pace = false;
    {
        std::lock_guard lock(Session->Mutex);
        const bool arrived = Session->ReceivedEver != ReceivedAtLook;
        if (Session->Received.Size() > 0 && (consumed > 0 || nested || arrived)) {
            post = true;
        } else if (consumed > 0) {
            pace = true;
        } else {
            Session->AvailPosted = false;
        }
    }
    if (post) {
        PaceTimer->start(0);
    } else if (pace) {
        PaceTimer->start(PaceInterval);
    }
}

void TComPort::Private::HandleLineLost(std::uint64_t generation, const QString &reason) {
    if (generation != Generation || State != TPortState::Open) {
        return;
    }
    if (Dispatching) {
        LostPending = true;
        LostReason = reason;
        return;
    }
    // What arrived before the line went away still reaches the handlers.
    while (DispatchOnce() > 0 && generation == Generation) {
    }
    if (generation != Generation) {
        return;
    }
    LetGo(false);
    if (Destroying) {
        return;
    }
    emit q->OpenChanged(false);
    emit q->LineLost(reason);
}

TComPort::TComPort(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this)) {
    if (d->Notice->Fd >= 0) {
        d->Notifier = new QSocketNotifier(d->Notice->Fd, QSocketNotifier::Read, this);
        connect(d->Notifier, &QSocketNotifier::activated, this, [this] { d->OnNotify(); });
    }
    d->PaceTimer = new QTimer(this);
    d->PaceTimer->setSingleShot(true);
    d->PaceTimer->setTimerType(Qt::PreciseTimer);
    connect(d->PaceTimer, &QTimer::timeout, this, [this] { d->DispatchAvail(d->Generation); });
}

TComPort::~TComPort() {
    d->Destroying = true;
    d->LetGo(false);
    // Each thread gets a bounded while to send what is queued, lower DTR and RTS and write the
    // log; one that takes longer finishes on its own, holding only its session.
    const Clock::time_point deadline = Clock::now() + DestroyWait;
    for (const std::shared_ptr<TPortSession> &session : d->Closing) {
        std::unique_lock lock(session->Mutex);
        session->Changed.wait_until(lock, deadline, [&] { return session->Finished; });
    }
    delete d->Notifier;
    d->Notifier = nullptr;
}

std::uint16_t TComPort::ComNumber() const { return d->ComNumber; }
void TComPort::SetComNumber(std::uint16_t number) { d->ComNumber = number; }

std::int32_t TComPort::Baud() const { return d->Line.Baud; }
void TComPort::SetBaud(std::int32_t baud) {
    TLineSettings next = d->Line;
    next.Baud = baud;
    d->RequestLine(next);
}

int TComPort::Parity() const { return d->Line.Parity; }
void TComPort::SetParity(int parity) {
    TLineSettings next = d->Line;
    next.Parity = parity;
    d->RequestLine(next);
}

std::uint16_t TComPort::DataBits() const { return d->Line.DataBits; }
void TComPort::SetDataBits(std::uint16_t bits) {
    TLineSettings next = d->Line;
    next.DataBits = bits;
    d->RequestLine(next);
}

std::uint16_t TComPort::StopBits() const { return d->Line.StopBits; }
void TComPort::SetStopBits(std::uint16_t bits) {
    TLineSettings next = d->Line;
    next.StopBits = bits;
    d->RequestLine(next);
}

TLineSettings TComPort::LineSettings() const { return d->Line; }
void TComPort::SetLineSettings(const TLineSettings &line) { d->RequestLine(line); }

std::uint16_t TComPort::InSize() const { return d->InSize; }
void TComPort::SetInSize(std::uint16_t size) { d->InSize = size; }
std::uint16_t TComPort::OutSize() const { return d->OutSize; }
void TComPort::SetOutSize(std::uint16_t size) { d->OutSize = size; }

bool TComPort::AutoOpen() const { return d->AutoOpen; }
void TComPort::SetAutoOpen(bool autoOpen) { d->AutoOpen = autoOpen; }

bool TComPort::Open() const { return d->State == TPortState::Open; }
TPortState TComPort::State() const { return d->State; }

void TComPort::SetOpen(bool open) {
    if (open) {
        if (d->State == TPortState::Closed) {
            d->StartOpening(QString());
        }
    } else {
        d->LetGo(true);
    }
}

void TComPort::Reopen(const QString &entry) {
    if (d->State != TPortState::Closed) {
        return;
    }
    if (entry.isEmpty()) {
        throw EComPortError("Cannot open port " + std::to_string(d->ComNumber) +
                            " again: no device was given");
    }
    d->StartOpening(entry);
}

QString TComPort::Entry() const { return QString::fromStdString(d->Device); }

bool TComPort::Logging() const { return d->Logging; }
void TComPort::SetLogging(bool logging) {
    if (logging == d->Logging) {
        return;
    }
    d->Logging = logging;
    if (!logging) {
        d->Log->Stop();
    } else if (d->Session && !d->LogHandedOver && !d->Log->Recording()) {
        d->Log->Start(d->LogSize);
    }
}

std::uint32_t TComPort::LogSize() const { return d->LogSize; }
void TComPort::SetLogSize(std::uint32_t size) { d->LogSize = size; }
QString TComPort::LogName() const { return d->LogName; }
void TComPort::SetLogName(const QString &name) { d->LogName = name; }
bool TComPort::Tracing() const { return d->Tracing; }
void TComPort::SetTracing(bool tracing) { d->Tracing = tracing; }
QString TComPort::TraceName() const { return d->TraceName; }
void TComPort::SetTraceName(const QString &name) { d->TraceName = name; }

QString TComPort::DeviceName() const {
    return Open() ? QString::fromStdString(d->Device) : QString();
}
QString TComPort::LastOpenError() const { return d->LastOpenError; }

int TComPort::AddTriggerAvailHandler(TTriggerAvailHandler handler) {
    const int id = d->NextHandlerId++;
    d->Handlers.push_back({id, std::move(handler)});
    return id;
}

void TComPort::RemoveTriggerAvailHandler(int id) {
    std::erase_if(d->Handlers, [id](const Private::THandler &h) { return h.Id == id; });
}

void TComPort::ReadBytes(void *buffer, std::uint16_t n) { ReadBytes(buffer, n, nullptr); }

void TComPort::ReadBytes(void *buffer, std::uint16_t n, std::vector<TReadBlock> &blocks) {
    ReadBytes(buffer, n, &blocks);
}

void TComPort::SetTap(std::shared_ptr<TPortTap> tap) {
    std::lock_guard lock(d->Tap->Mutex);
    d->Tap->Set.store(tap != nullptr, std::memory_order_relaxed);
    d->Tap->Tap = std::move(tap);
}

void TComPort::ReadBytes(void *buffer, std::uint16_t n, std::vector<TReadBlock> *blocks) {
    if (blocks) {
        blocks->clear();
    }
    if (!Open()) {
        throw EComPortError("ReadBytes: the port is not open");
    }
    TPortSession &session = *d->Session;
    bool wake = false;
    {
        std::lock_guard lock(session.Mutex);
        const std::size_t start = d->Dispatching ? d->Cursor : 0;
        const std::size_t waiting = session.Received.Size() - start;
        if (n > waiting) {
            throw EComPortError("ReadBytes: " + std::to_string(n) + " bytes asked, " +
                                std::to_string(waiting) + " waiting on " + d->Device);
        }
        if (n == 0) {
            return;
        }
        session.Received.CopyOut(start, buffer, n);
        if (blocks) {
            // The reads these bytes came in, in order; the first and last may be partly here.
            const std::uint64_t first = session.TakenEver + start;
            const std::uint64_t end = first + n;
            std::uint64_t at = first;
            for (const TPortSession::TReadMark &mark : session.ReadMarks) {
                if (mark.End <= at) {
                    continue;
                }
                const std::uint64_t until = std::min(mark.End, end);
                blocks->push_back({static_cast<std::uint16_t>(until - at), mark.Time});
                at = until;
                if (at == end) {
                    break;
                }
            }
        }
        if (d->Dispatching) {
            d->Cursor += n;
        } else {
            wake = d->ConsumeReceived(n);
        }
    }
    if (wake) {
        session.Wake();
    }
}

std::uint16_t TComPort::FreeOutputSpace() const {
    if (!Open()) {
        return d->OutSize;
    }
    std::lock_guard lock(d->Session->Mutex);
    const std::size_t queued = d->Session->QueuedLocked();
    return queued >= d->OutSize ? 0 : static_cast<std::uint16_t>(d->OutSize - queued);
}

std::size_t TComPort::QueuedOutput() const {
    if (!Open()) {
        return 0;
    }
    std::lock_guard lock(d->Session->Mutex);
    return d->Session->QueuedLocked();
}

std::size_t TComPort::DiscardOutput() {
    if (!Open()) {
        return 0;
    }
    TPortSession &session = *d->Session;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(session.Mutex);
        dropped = session.Output.Size();
        // The bytes the thread is writing now are its own to take out (see WriteDevice).
        const std::size_t kept = session.Writing ? std::min(session.WritingSize, dropped) : 0;
        if (kept > 0) {
            session.Output.DropNewest(dropped - kept);
            session.Abandoned = kept;
        } else {
            session.Output.Consume(dropped);
        }
        ++session.Discards;
        // Counted as handed: marks of settings changes queued behind them are reached.
        session.Handed += dropped - kept;
        if (session.Phase == TPortSession::TPhase::Open && session.Transport) {
            session.Transport->DiscardOutput();
        }
    }
    session.Log->RecordEvent("output discarded: " + std::to_string(dropped) +
                             " queued bytes and what the system held");
    session.Wake();
    return dropped;
}

void TComPort::WriteString(std::string_view s) {
    if (s.empty()) {
        return;
    }
    if (!Open()) {
        throw EComPortError("WriteString: the port is not open");
    }
    if (Hand(s, /*bulk=*/false) != s.size()) {
        throw EComPortError("WriteString: " + std::to_string(s.size()) +
                            " bytes do not fit into the " + std::to_string(FreeOutputSpace()) +
                            " free bytes of the output queue of " + d->Device);
    }
}

std::size_t TComPort::WriteSome(std::string_view s) {
    if (s.empty() || !Open()) {
        return 0;
    }
    return Hand(s, /*bulk=*/true);
}

std::size_t TComPort::Hand(std::string_view s, bool bulk) {
    TPortSession &session = *d->Session;
    bool wake = false;
    std::size_t taken = 0;
    {
        std::lock_guard lock(session.Mutex);
        const std::size_t queued = session.QueuedLocked();
        const std::size_t room = bulk ? BulkQueueSize : d->OutSize;
        const std::size_t free = queued >= room ? 0 : room - queued;
        if (!bulk && s.size() > free) {
            return 0;
        }
        // Under hardware flow control the port's thread looks at CTS before every write. A bulk
        // sender's bytes all go through the thread, which writes them in the device's own time
        // while the owner's thread is free for the window.
        if (!bulk && session.Output.Size() == 0 && session.LineRequests.empty() &&
            !d->Line.HardwareFlow && !session.InForce.HardwareFlow &&
            session.Phase == TPortSession::TPhase::Open) {
            // Nothing waits before these bytes, so hand what the device takes now straight to
            // it: a wake of the I/O thread and a notice back for every block would cost more
            // than the write itself. The lock keeps the order with the thread's own writes,
            // which only start on a queue that is not empty. Whatever the device does not take
            // (a full driver buffer, or an error the thread will report) is queued.
            std::string reason;
            while (taken < s.size()) {
                const long n =
                    session.Transport->Write(s.data() + taken, s.size() - taken, reason);
                if (n <= 0) {
                    break;
                }
                session.Log->RecordBytes(TDiagnosticLog::TDirection::Written, s.data() + taken,
                                         static_cast<std::size_t>(n));
                session.Tap->Bytes(TPortTap::TDirection::Sent, TPortTap::Now(), s.data() + taken,
                                   static_cast<std::size_t>(n));
                session.Queued += static_cast<std::size_t>(n);
                session.Handed += static_cast<std::size_t>(n);
                taken += static_cast<std::size_t>(n);
            }
        }
        // The rest waits in the queue, as much as it has room for; a queue that was empty wakes
        // the thread, which then waits for the device to take more and says when room was made.
        const std::size_t queue = std::min(s.size() - taken, free);
        if (queue > 0) {
            wake = queued == 0;
            session.Output.CopyIn(s.data() + taken, queue);
            session.Queued += queue;
            taken += queue;
        }
    }
    d->BytesWritten += taken;
    if (wake) {
        session.Wake();
    }
    return taken;
}

TLineStatus TComPort::LineStatus() const {
    TLineStatus status;
    if (!Open()) {
        return status;
    }
    TPortSession &session = *d->Session;
    {
        std::lock_guard lock(session.Mutex);
        if (session.Phase == TPortSession::TPhase::Open) {
            TModemLines lines;
            if (session.Transport->ReadModemLines(lines)) {
                status.Lines = lines;
            }
            TLineCounters counters;
            if (session.Transport->ReadCounters(counters)) {
                status.Counters = CounterDelta(counters, session.CounterBase);
            }
            status.OutputEmpty =
                session.Output.Size() == 0 && session.Transport->SystemQueued() == 0;
        } else {
            status.OutputEmpty = session.Output.Size() == 0;
        }
        status.ReceivedWaiting = static_cast<std::uint32_t>(session.Received.Size());
    }
    status.BytesWritten = d->BytesWritten;

    if (d->Log->Recording()) {
        const TLineStatus &was = d->LoggedStatus;
        const TModemLines &l = status.Lines;
        const TLineCounters &c = status.Counters;
        const TModemLines &wl = was.Lines;
        const TLineCounters &wc = was.Counters;
        if (l.CTS != wl.CTS || l.DSR != wl.DSR || l.DCD != wl.DCD || l.RI != wl.RI) {
            d->Log->RecordEvent(std::string("modem lines CTS ") + (l.CTS ? "1" : "0") + " DSR " +
                                (l.DSR ? "1" : "0") + " DCD " + (l.DCD ? "1" : "0") + " RI " +
                                (l.RI ? "1" : "0"));
        }
        if (c.Ring != wc.Ring || c.Break != wc.Break || c.Frame != wc.Frame ||
            c.Parity != wc.Parity || c.Overrun != wc.Overrun || c.BufOverrun != wc.BufOverrun) {
            d->Log->RecordEvent(
                "line events: rings " + std::to_string(c.Ring) + ", breaks " +
                std::to_string(c.Break) + ", framing errors " + std::to_string(c.Frame) +
                ", parity errors " + std::to_string(c.Parity) + ", overruns " +
                std::to_string(c.Overrun) + ", buffer overruns " + std::to_string(c.BufOverrun));
        }
    }
    d->LoggedStatus = status;
    return status;
}

bool TComPort::Dtr() const { return d->ControlLines[0]; }
void TComPort::SetDtr(bool raised) { d->RequestControl(TControlLine::Dtr, raised, false); }
bool TComPort::Rts() const { return d->ControlLines[1]; }
void TComPort::SetRts(bool raised) { d->RequestControl(TControlLine::Rts, raised, false); }
void TComPort::Pulse(TControlLine line) { d->RequestControl(line, true, true); }

void TComPort::SendBreak(int milliseconds) {
    if (milliseconds < MinBreakLength || milliseconds > MaxBreakLength) {
        throw EComPortError("A break of " + std::to_string(milliseconds) +
                            " ms cannot be sent: the length must be " +
                            std::to_string(MinBreakLength) + " to " +
                            std::to_string(MaxBreakLength) + " ms");
    }
    if (!d->Session) {
        return;
    }
    {
        std::lock_guard lock(d->Session->Mutex);
        d->Session->LineRequests.push_back({d->Line, d->Session->Queued, milliseconds});
    }
    d->Session->Wake();
}

void TComPort::SetLineDevice(std::shared_ptr<TLineDevice> device) {
    d->LineDevice = std::move(device);
}
