#include "ComPort.h"

#include "ByteRing.h"
#include "DeviceTransport.h"
#include "DiagnosticLog.h"
#include "LineSettings.h"
#include "PortMap.h"
#include "PortTransport.h"
#include "Rfc2217Transport.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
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
// A pause holds the writer back once more gathers than a pseudo-terminal keeps (64 KiB), and a
// flood also hands over small pieces now and then. Input that came faster than
// FloodBytesPerGather per interval over the last RateWindow is therefore read as it comes.
constexpr std::size_t FloodBytesPerGather = 32u << 10;
constexpr auto RateWindow = std::chrono::milliseconds(50);
// The output ring is allocated at its largest, so OutSize may change while the port is open.
constexpr std::size_t OutputRingSize = 65535;
constexpr std::size_t MaxEventCount = 8192;
constexpr auto CloseDrainTime = std::chrono::seconds(2);
constexpr auto SettingsDrainTime = std::chrono::seconds(2);
// How long the owner's thread waits before it looks again for bytes after it took all there
// were; short enough to be unnoticeable on screen.
constexpr auto PaceInterval = std::chrono::milliseconds(8);
// How often a wait for a remote server looks whether it is over.
constexpr auto WaitTick = std::chrono::milliseconds(5);

std::string SystemReason(int error) { return std::strerror(error); }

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

} // namespace

struct TComPort::Private {
    explicit Private(TComPort *owner) : q(owner) {}

    TComPort *q;

    // Properties, touched on the owner's thread only.
    std::uint16_t ComNumber = 0;
    TLineSettings Line;
    std::uint16_t InSize = 4096;
    std::uint16_t OutSize = 4096;
    bool AutoOpen = true;
    bool Logging = false;
    std::uint32_t LogSize = 10000;
    QString LogName = QStringLiteral("APRO.LOG");
    bool Tracing = false;
    QString TraceName = QStringLiteral("APRO.TRC");
    QString LastOpenError;
    QString ReopenEntry; // set only while Reopen opens the port
    std::shared_ptr<TLineDevice> LineDevice = SystemLineDevice();

    // The open device. Set before the I/O thread starts and cleared after it ended, so the
    // thread reads them without the lock. Fd is the transport's descriptor, >= 0 while open.
    std::unique_ptr<TPortTransport> Transport;
    int Fd = -1;
    int WakeFd = -1;
    std::string Device;
    std::uint64_t Session = 0; // tells events of an earlier opening from the current one
    std::thread IoThread;
    TLineCounters CounterBase;
    bool Destroying = false;

    // A remote port waits for its server with the owner's events running (no user input), so
    // the window keeps painting. Meanwhile the port's own notices are held back and the port
    // refuses to be opened, closed or set up again.
    int Waiting = 0;
    bool HeldNotice = false;
    bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout);
    void RefuseWhileWaiting(const char *what) const;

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
    bool NestedEvent = false; // an event came while a handler ran a nested event loop
    bool LostPending = false; // the line went away while a handler ran
    QString LostReason;
    std::uint64_t BytesWritten = 0;

    // Shared with the I/O thread, under Mutex.
    std::mutex Mutex;
    std::condition_variable OutputDrained;
    TByteRing Received;
    TByteRing Output;
    // Received bytes our own code dropped. Nothing drops any (a full buffer stops reading
    // instead); the count stays so that the lights and the log would show it if it ever grew.
    std::uint64_t LostBytes = 0;
    // The receive buffer was full, so the thread stopped reading; the owner's thread clears it
    // and wakes the thread when it has taken ReceiveResumeFree bytes out.
    bool InputPaused = false;
    bool AvailPosted = false; // a data-available dispatch is due (told or queued)
    bool SpaceFreed = false;  // the thread handed queued bytes to the driver
    bool ThreadLost = false;  // the thread ended because the line went away
    std::string ThreadLostReason;
    bool Stopping = false;
    Clock::time_point StopDeadline;

    TDiagnosticLog Log;
    bool LogWritten = false; // the log was written; logging stays off for the rest of the run

    // Owner's thread.
    void OpenDevice();
    void CloseDevice();
    void ApplyLine(const TLineSettings &next);
    void DispatchAvail(std::uint64_t session);
    std::size_t DispatchOnce();
    void HandleLineLost(std::uint64_t session, const QString &reason);
    void Wake();
    bool ConsumeReceived(std::size_t count);
    [[noreturn]] void Fail(const std::string &text);
    void StartLogIfDue();
    void WriteLogIfDue();

    // I/O thread.
    void IoLoop();
    bool ReadDevice(std::string &reason, bool &notify, std::size_t &got);
    void Notify();
    bool WriteDevice(std::string &reason);
    void PostLineLost(const std::string &reason);

    // The I/O thread tells the owner's thread through an eventfd watched by a socket notifier,
    // never through the toolkit's cross-thread event queue: everything it hands over stays
    // under Mutex, and the notifier runs on the owner's thread.
    int NotifyFd = -1;
    QSocketNotifier *Notifier = nullptr;
    void OnNotify();
    // Starts the next dispatch: at once (a zero timer runs after the events already waiting,
    // paints included, and costs no wake-up of the event loop) or after PaceInterval.
    QTimer *PaceTimer = nullptr;
};

void TComPort::Private::Fail(const std::string &text) { throw EComPortError(text); }

void TComPort::Private::Wake() {
    const std::uint64_t one = 1;
    while (::write(WakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Takes bytes out of the receive buffer; the caller holds Mutex. Returns whether the port's
// thread is to be woken because it stopped reading on a full buffer and there is room again.
bool TComPort::Private::ConsumeReceived(std::size_t count) {
    Received.Consume(count);
    if (InputPaused && Received.Free() >= ReceiveResumeFree) {
        InputPaused = false;
        return true;
    }
    return false;
}

void TComPort::Private::StartLogIfDue() {
    if (Logging && !LogWritten && !Log.Recording()) {
        Log.Start(LogSize);
    }
}

void TComPort::Private::WriteLogIfDue() {
    if (!Log.Recording() || LogWritten) {
        return;
    }
    if (!Log.Empty()) {
        const std::string failure = Log.WriteFile(QFile::encodeName(LogName).toStdString());
        if (!failure.empty()) {
            qWarning("Diagnostic log not written: %s", failure.c_str());
        }
        LogWritten = true;
        Logging = false;
    }
    Log.Stop();
}

bool TComPort::Private::WaitFor(const std::function<bool()> &done,
                                std::chrono::milliseconds timeout) {
    if (done()) {
        return true;
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    bool held = false;
    ++Waiting;
    {
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(WaitTick);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (done()) {
                held = true;
                loop.quit();
            } else if (Clock::now() >= deadline) {
                loop.quit();
            }
        });
        tick.start();
        // A program that quits meanwhile ends this loop too; the wait then counts as failed.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    --Waiting;
    if (Waiting == 0 && std::exchange(HeldNotice, false)) {
        // The notices held back are looked at again once the events run normally.
        Notify();
    }
    return held;
}

void TComPort::Private::RefuseWhileWaiting(const char *what) const {
    if (Waiting > 0) {
        throw EComPortError(std::string("Cannot ") + what + " port " + std::to_string(ComNumber) +
                            " now: it is waiting for its server");
    }
}

void TComPort::Private::OpenDevice() {
    const std::string problem = LineSettingsProblem(Line);
    if (!problem.empty()) {
        Fail("Cannot open port " + std::to_string(ComNumber) + ": " + problem);
    }
    if (NotifyFd < 0) {
        Fail("Cannot open port " + std::to_string(ComNumber) +
             ": no event descriptor for the port's thread");
    }
    if (ComNumber == 0) {
        Fail("Cannot open a port: no port number was chosen (port number 0)");
    }
    const TPortMap map = ReopenEntry.isEmpty() ? CurrentPortMap() : TPortMap{};
    const std::optional<TPortEntry> entry =
        ReopenEntry.isEmpty() ? PortMapEntry(map, ComNumber) : TPortEntry{ReopenEntry, ReopenEntry};
    if (!entry) {
        if (ComNumber <= map.size()) {
            Fail("Cannot open port " + std::to_string(ComNumber) +
                 ": its place in the port list is empty (no device is named for it)");
        }
        Fail("Cannot open port " + std::to_string(ComNumber) + ": no device has that number (" +
             std::to_string(map.size()) + (map.size() == 1 ? " port is" : " ports are") +
             " listed)");
    }
    const std::string path = EncodeDevicePath(entry->Device).toStdString();

    std::unique_ptr<TPortTransport> transport;
    if (HasRemotePortScheme(path)) {
        TTransportHooks hooks;
        hooks.Wait = [this](const std::function<bool()> &done, std::chrono::milliseconds timeout) {
            return WaitFor(done, timeout);
        };
        hooks.WakeIo = [this] {
            if (WakeFd >= 0) {
                Wake();
            }
        };
        transport = std::make_unique<TRfc2217Transport>(path, std::move(hooks));
    } else {
        transport = std::make_unique<TDeviceTransport>(path, LineDevice);
    }
    transport->Open(Line);

    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const int error = errno;
        transport->Close();
        Fail(path + ": cannot create the wake-up event (" + SystemReason(error) + ")");
    }
    Transport = std::move(transport);
    Fd = Transport->PollFd();
    Device = path;
    WakeFd = wakeFd;
    CounterBase = {};
    Transport->ReadCounters(CounterBase);
    LoggedStatus = {};
    BytesWritten = 0;
    {
        std::lock_guard lock(Mutex);
        Received.Reset(ReceiveBufferSize);
        Output.Reset(OutputRingSize);
        LostBytes = 0;
        InputPaused = false;
        AvailPosted = false;
        SpaceFreed = false;
        ThreadLost = false;
        ThreadLostReason.clear();
        Stopping = false;
    }
    StartLogIfDue();
    const std::string kind = Transport->Kind();
    Log.RecordEvent("opened port " + std::to_string(ComNumber) + " (" + Device + "), " +
                    DescribeSettings(Line) + (kind.empty() ? "" : ", " + kind));
    ++Session;
    try {
        IoThread = std::thread([this] { IoLoop(); });
    } catch (const std::system_error &error) {
        {
            std::lock_guard lock(Mutex);
            Received.Release();
            Output.Release();
        }
        Transport->Close();
        Transport.reset();
        ::close(WakeFd);
        Fd = -1;
        WakeFd = -1;
        Device.clear();
        Fail(path + ": cannot start the port's thread (" + error.what() + ")");
    }
}

void TComPort::Private::ApplyLine(const TLineSettings &next) {
    const std::string problem = LineSettingsProblem(next);
    if (!problem.empty()) {
        Fail("Line settings refused: " + problem);
    }
    if (Fd < 0) {
        Line = next;
        return;
    }
    RefuseWhileWaiting("set up");
    {
        // The bytes already queued go out at the settings they were written for.
        std::unique_lock lock(Mutex);
        OutputDrained.wait_for(lock, SettingsDrainTime, [this] { return Output.Size() == 0; });
    }
    try {
        Transport->ApplyLine(Line, next);
    } catch (const EComPortError &error) {
        Log.RecordEvent(std::string("settings refused: ") + error.what());
        throw;
    }
    Line = next;
    Log.RecordEvent("settings " + DescribeSettings(Line));
}

void TComPort::Private::CloseDevice() {
    if (Fd < 0) {
        return;
    }
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
        StopDeadline = Clock::now() + CloseDrainTime;
    }
    Wake();
    if (IoThread.joinable()) {
        IoThread.join();
    }
    std::size_t discarded = 0;
    {
        std::lock_guard lock(Mutex);
        discarded = Output.Size();
        Received.Release();
        Output.Release();
    }
    if (discarded > 0) {
        Log.RecordEvent("closing: " + std::to_string(discarded) +
                        " queued bytes could not be sent and were discarded");
    }
    Transport->Close();
    Transport.reset();
    ::close(WakeFd);
    Log.RecordEvent("closed port " + std::to_string(ComNumber) + " (" + Device + ")");
    Fd = -1;
    WakeFd = -1;
    Device.clear();
    ++Session;
    PaceTimer->stop();
    Dispatching = false;
    Cursor = 0;
    NestedEvent = false;
    LostPending = false;
    WriteLogIfDue();
    OutputDrained.notify_all();
}

// The I/O thread: waits on the device and the wake-up event, reads whatever arrives into the
// receive ring and hands queued output to the driver. It never waits for the owner's thread:
// while the ring is full it simply does not ask the device for input, and the owner's thread
// wakes it when it has taken bytes out.
void TComPort::Private::IoLoop() {
    std::string reason;
    Clock::time_point gatherUntil;
    // How fast input came over the last rate window: a flood is not paused for.
    Clock::time_point rateSince = Clock::now();
    std::size_t rateBytes = 0;
    bool flood = false;
    for (;;) {
        bool wantOutput = false;
        bool wantInput = false;
        bool stopping = false;
        Clock::time_point deadline;
        {
            std::lock_guard lock(Mutex);
            wantOutput = Output.Size() > 0 || Transport->PendingOutput();
            wantInput = !InputPaused;
            stopping = Stopping;
            deadline = StopDeadline;
        }
        int timeout = -1;
        if (stopping) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (!wantOutput || left.count() <= 0) {
                return;
            }
            timeout = static_cast<int>(left.count()) + 1;
        }
        if (const Clock::time_point now = Clock::now(); wantInput && now < gatherUntil) {
            wantInput = false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(gatherUntil - now);
            const int gather = static_cast<int>(left.count());
            timeout = timeout < 0 ? gather : std::min(timeout, gather);
        }
        // With input paused and nothing to send the device is not watched at all (poll skips a
        // negative descriptor). A hang-up is reported whatever is asked for; it ends the thread
        // below, and what the buffer holds still reaches the window.
        const short wanted =
            static_cast<short>((wantInput ? POLLIN : 0) | (wantOutput ? POLLOUT : 0));
        pollfd fds[2] = {{wanted != 0 ? Fd : -1, wanted, 0}, {WakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            PostLineLost("waiting on the device failed (" + SystemReason(errno) + ")");
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            while (::read(WakeFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        const short events = fds[0].revents;
        if (events & POLLNVAL) {
            PostLineLost("the device is no longer open");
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
                Transport->ReadBatchPause(),
                !flood && got < GatherBytes ? GatherInterval : std::chrono::microseconds(0));
            if (pause.count() > 0) {
                gatherUntil = Clock::now() + pause;
            }
            if (notify) {
                Notify();
            }
            if (!alive) {
                PostLineLost(reason);
                return;
            }
            // Everything readable was taken above (a hang-up flushes what the driver still held,
            // so a full buffer loses nothing by ending now); a hang-up or error that remains
            // would make every further poll return at once.
            if (events & (POLLHUP | POLLERR)) {
                PostLineLost((events & POLLHUP) ? "the device hung up"
                                                : "the device reported an error");
                return;
            }
        }
        if (events & POLLOUT) {
            if (!Transport->Flush(reason) || !WriteDevice(reason)) {
                PostLineLost(reason);
                return;
            }
        }
    }
}

// Reads what the device has, until it has nothing more or the buffer is full; `got` counts the
// bytes. Returns false when the line is gone, with the reason. `notify` tells that the owner's
// thread is to be told of new bytes.
bool TComPort::Private::ReadDevice(std::string &reason, bool &notify, std::size_t &got) {
    for (;;) {
        TByteRing::TSpan span;
        {
            std::lock_guard lock(Mutex);
            span = Received.FreeSpan();
            if (span.Size == 0) {
                // Full: what the device still holds stays there until the window takes bytes.
                InputPaused = true;
                return true;
            }
        }
        const long n = Transport->Read(span.Data, span.Size, reason);
        if (n > 0) {
            Log.RecordBytes(TDiagnosticLog::TDirection::Read, span.Data,
                            static_cast<std::size_t>(n));
            std::lock_guard lock(Mutex);
            Received.Commit(static_cast<std::size_t>(n));
            got += static_cast<std::size_t>(n);
            if (!AvailPosted && Received.Size() > 0) {
                AvailPosted = true;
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

bool TComPort::Private::WriteDevice(std::string &reason) {
    for (;;) {
        TByteRing::TSpan span;
        {
            std::lock_guard lock(Mutex);
            span = Output.FilledSpan();
        }
        if (span.Size == 0) {
            return true;
        }
        const long n = Transport->Write(span.Data, span.Size, reason);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        Log.RecordBytes(TDiagnosticLog::TDirection::Written, span.Data,
                        static_cast<std::size_t>(n));
        bool post = false;
        {
            std::lock_guard lock(Mutex);
            Output.Consume(static_cast<std::size_t>(n));
            if (!SpaceFreed) {
                SpaceFreed = true;
                post = true;
            }
            if (Output.Size() == 0) {
                OutputDrained.notify_all();
            }
        }
        if (post) {
            Notify();
        }
    }
}

void TComPort::Private::Notify() {
    const std::uint64_t one = 1;
    while (::write(NotifyFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TComPort::Private::PostLineLost(const std::string &reason) {
    Log.RecordEvent("line lost: " + reason);
    {
        std::lock_guard lock(Mutex);
        ThreadLost = true;
        ThreadLostReason = Device + ": " + reason;
    }
    Notify();
}

void TComPort::Private::OnNotify() {
    std::uint64_t count = 0;
    while (::read(NotifyFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    if (Fd < 0) {
        return;
    }
    if (Waiting > 0) {
        HeldNotice = true;
        return;
    }
    bool avail = false;
    bool space = false;
    bool lost = false;
    QString reason;
    {
        std::lock_guard lock(Mutex);
        avail = AvailPosted;
        space = std::exchange(SpaceFreed, false);
        lost = std::exchange(ThreadLost, false);
        reason = QString::fromStdString(ThreadLostReason);
    }
    const std::uint64_t session = Session;
    if (space && !Destroying) {
        emit q->OutputSpaceFreed();
    }
    if (avail && session == Session) {
        DispatchAvail(session);
    }
    if (lost && session == Session) {
        HandleLineLost(session, reason);
    }
}

std::size_t TComPort::Private::DispatchOnce() {
    std::size_t count = 0;
    {
        std::lock_guard lock(Mutex);
        count = std::min(Received.Size(), MaxEventCount);
    }
    if (count == 0) {
        return 0;
    }
    const std::uint64_t session = Session;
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
            if (session == Session) {
                emit q->HandlerFailed(QString::fromUtf8(error.what()));
            }
        } catch (...) {
            if (session == Session) {
                emit q->HandlerFailed(QStringLiteral("unknown failure in a data handler"));
            }
        }
        if (session != Session) {
            // A handler closed the port; nothing is left to consume.
            return 0;
        }
        mostRead = std::max(mostRead, Cursor);
    }
    Dispatching = false;
    Cursor = 0;
    bool wake = false;
    {
        std::lock_guard lock(Mutex);
        wake = ConsumeReceived(mostRead);
    }
    if (wake) {
        Wake();
    }
    return mostRead;
}

void TComPort::Private::DispatchAvail(std::uint64_t session) {
    if (session != Session || Fd < 0) {
        return;
    }
    if (Waiting > 0) {
        HeldNotice = true;
        return;
    }
    if (Dispatching) {
        // A handler runs a nested event loop; the running dispatch picks this up when done.
        NestedEvent = true;
        return;
    }
    const std::size_t consumed = DispatchOnce();
    if (session != Session) {
        return;
    }
    const bool nested = std::exchange(NestedEvent, false);
    if (LostPending) {
        LostPending = false;
        HandleLineLost(session, LostReason);
        return;
    }
    // AvailPosted stays set while a dispatch is due, so the I/O thread does not tell again.
    // While handlers make progress and bytes remain, another event follows; it is queued, so
    // the window paints in between. When the handlers took everything, more is likely on its
    // way: the next look comes from the pace timer, so that under a flood this thread is woken
    // once per tick instead of once per block the device hands over. Handlers that read
    // nothing are asked again only when new bytes arrive, so an idle reader does not spin; the
    // decision is taken under the lock, so bytes that arrive meanwhile are never left untold.
    bool post = false;
    bool pace = false;
    {
        std::lock_guard lock(Mutex);
        if (Received.Size() > 0 && (consumed > 0 || nested)) {
            post = true;
        } else if (consumed > 0) {
            pace = true;
        } else {
            AvailPosted = false;
        }
    }
    if (post) {
        PaceTimer->start(0);
    } else if (pace) {
        PaceTimer->start(PaceInterval);
    }
}

void TComPort::Private::HandleLineLost(std::uint64_t session, const QString &reason) {
    if (session != Session || Fd < 0) {
        return;
    }
    if (Dispatching) {
        LostPending = true;
        LostReason = reason;
        return;
    }
    // What arrived before the line went away still reaches the handlers.
    while (DispatchOnce() > 0 && session == Session) {
    }
    if (session != Session) {
        return;
    }
    CloseDevice();
    if (Destroying) {
        return;
    }
    emit q->OpenChanged(false);
    emit q->LineLost(reason);
}

TComPort::TComPort(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this)) {
    d->NotifyFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->NotifyFd >= 0) {
        d->Notifier = new QSocketNotifier(d->NotifyFd, QSocketNotifier::Read, this);
        connect(d->Notifier, &QSocketNotifier::activated, this, [this] { d->OnNotify(); });
    }
    d->PaceTimer = new QTimer(this);
    d->PaceTimer->setSingleShot(true);
    d->PaceTimer->setTimerType(Qt::PreciseTimer);
    connect(d->PaceTimer, &QTimer::timeout, this, [this] { d->DispatchAvail(d->Session); });
}

TComPort::~TComPort() {
    d->Destroying = true;
    d->CloseDevice();
    delete d->Notifier;
    d->Notifier = nullptr;
    if (d->NotifyFd >= 0) {
        ::close(d->NotifyFd);
    }
}

std::uint16_t TComPort::ComNumber() const { return d->ComNumber; }
void TComPort::SetComNumber(std::uint16_t number) { d->ComNumber = number; }

std::int32_t TComPort::Baud() const { return d->Line.Baud; }
void TComPort::SetBaud(std::int32_t baud) {
    TLineSettings next = d->Line;
    next.Baud = baud;
    d->ApplyLine(next);
}

int TComPort::Parity() const { return d->Line.Parity; }
void TComPort::SetParity(int parity) {
    TLineSettings next = d->Line;
    next.Parity = parity;
    d->ApplyLine(next);
}

std::uint16_t TComPort::DataBits() const { return d->Line.DataBits; }
void TComPort::SetDataBits(std::uint16_t bits) {
    TLineSettings next = d->Line;
    next.DataBits = bits;
    d->ApplyLine(next);
}

std::uint16_t TComPort::StopBits() const { return d->Line.StopBits; }
void TComPort::SetStopBits(std::uint16_t bits) {
    TLineSettings next = d->Line;
    next.StopBits = bits;
    d->ApplyLine(next);
}

std::uint16_t TComPort::InSize() const { return d->InSize; }
void TComPort::SetInSize(std::uint16_t size) { d->InSize = size; }
std::uint16_t TComPort::OutSize() const { return d->OutSize; }
void TComPort::SetOutSize(std::uint16_t size) { d->OutSize = size; }

bool TComPort::AutoOpen() const { return d->AutoOpen; }
void TComPort::SetAutoOpen(bool autoOpen) { d->AutoOpen = autoOpen; }

bool TComPort::Open() const { return d->Fd >= 0; }

void TComPort::SetOpen(bool open) {
    if (open == Open()) {
        return;
    }
    d->RefuseWhileWaiting(open ? "open" : "close");
    if (open) {
        try {
            d->OpenDevice();
        } catch (const EComPortError &error) {
            d->LastOpenError = QString::fromUtf8(error.what());
            throw;
        }
        d->LastOpenError.clear();
        emit OpenChanged(true);
    } else {
        d->CloseDevice();
        emit OpenChanged(false);
    }
}

void TComPort::Reopen(const QString &entry) {
    if (Open()) {
        return;
    }
    if (entry.isEmpty()) {
        throw EComPortError("Cannot open port " + std::to_string(d->ComNumber) +
                            " again: no device was given");
    }
    d->ReopenEntry = entry;
    try {
        SetOpen(true);
    } catch (...) {
        d->ReopenEntry.clear();
        throw;
    }
    d->ReopenEntry.clear();
}

bool TComPort::Logging() const { return d->Logging; }
void TComPort::SetLogging(bool logging) {
    if (logging == d->Logging) {
        return;
    }
    d->Logging = logging;
    if (!logging) {
        d->Log.Stop();
    } else if (Open()) {
        d->StartLogIfDue();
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

QString TComPort::DeviceName() const { return QString::fromStdString(d->Device); }
QString TComPort::LastOpenError() const { return d->LastOpenError; }

int TComPort::AddTriggerAvailHandler(TTriggerAvailHandler handler) {
    const int id = d->NextHandlerId++;
    d->Handlers.push_back({id, std::move(handler)});
    return id;
}

void TComPort::RemoveTriggerAvailHandler(int id) {
    std::erase_if(d->Handlers, [id](const Private::THandler &h) { return h.Id == id; });
}

void TComPort::ReadBytes(void *buffer, std::uint16_t n) {
    if (!Open()) {
        throw EComPortError("ReadBytes: the port is not open");
    }
    std::lock_guard lock(d->Mutex);
    const std::size_t start = d->Dispatching ? d->Cursor : 0;
    const std::size_t waiting = d->Received.Size() - start;
    if (n > waiting) {
        throw EComPortError("ReadBytes: " + std::to_string(n) + " bytes asked, " +
                            std::to_string(waiting) + " waiting on " + d->Device);
    }
    if (n == 0) {
        return;
    }
    d->Received.CopyOut(start, buffer, n);
    if (d->Dispatching) {
        d->Cursor += n;
    } else if (d->ConsumeReceived(n)) {
        d->Wake();
    }
}

std::uint16_t TComPort::FreeOutputSpace() const {
    if (!Open()) {
        return d->OutSize;
    }
    std::lock_guard lock(d->Mutex);
    const std::size_t queued = d->Output.Size();
    return queued >= d->OutSize ? 0 : static_cast<std::uint16_t>(d->OutSize - queued);
}

void TComPort::WriteString(std::string_view s) {
    if (s.empty()) {
        return;
    }
    if (!Open()) {
        throw EComPortError("WriteString: the port is not open");
    }
    bool wake = false;
    {
        std::lock_guard lock(d->Mutex);
        const std::size_t queued = d->Output.Size();
        const std::size_t free = queued >= d->OutSize ? 0 : d->OutSize - queued;
        if (s.size() > free) {
            throw EComPortError("WriteString: " + std::to_string(s.size()) +
                                " bytes do not fit into the " + std::to_string(free) +
                                " free bytes of the output queue of " + d->Device);
        }
        if (queued == 0) {
            // Nothing waits before these bytes, so hand what the device takes now straight to
            // it: a wake of the I/O thread and a notice back for every block would cost more
            // than the write itself. The lock keeps the order with the thread's own writes,
            // which only start on a queue that is not empty. Whatever the device does not take
            // (a full driver buffer, or an error the thread will report) is queued.
            std::string reason;
            while (!s.empty()) {
                const long n = d->Transport->Write(s.data(), s.size(), reason);
                if (n <= 0) {
                    break;
                }
                d->Log.RecordBytes(TDiagnosticLog::TDirection::Written, s.data(),
                                   static_cast<std::size_t>(n));
                d->BytesWritten += static_cast<std::size_t>(n);
                s.remove_prefix(static_cast<std::size_t>(n));
            }
            if (s.empty()) {
                return;
            }
        }
        wake = queued == 0;
        d->Output.CopyIn(s.data(), s.size());
    }
    d->BytesWritten += s.size();
    // A non-empty queue means the I/O thread already waits for the device to take more.
    if (wake) {
        d->Wake();
    }
}

TLineStatus TComPort::LineStatus() const {
    TLineStatus status;
    if (!Open()) {
        return status;
    }
    TModemLines lines;
    if (d->Transport->ReadModemLines(lines)) {
        status.Lines = lines;
    }
    TLineCounters counters;
    if (d->Transport->ReadCounters(counters)) {
        status.Counters = CounterDelta(counters, d->CounterBase);
    }
    std::size_t queued = 0;
    {
        std::lock_guard lock(d->Mutex);
        status.LostBytes = d->LostBytes;
        queued = d->Output.Size();
        status.ReceivedWaiting = static_cast<std::uint32_t>(d->Received.Size());
    }
    status.OutputEmpty = queued == 0 && d->Transport->SystemQueued() == 0;
    status.BytesWritten = d->BytesWritten;

    if (d->Log.Recording()) {
        const TLineStatus &was = d->LoggedStatus;
        const TModemLines &l = status.Lines;
        const TLineCounters &c = status.Counters;
        const TModemLines &wl = was.Lines;
        const TLineCounters &wc = was.Counters;
        if (l.CTS != wl.CTS || l.DSR != wl.DSR || l.DCD != wl.DCD || l.RI != wl.RI) {
            d->Log.RecordEvent(std::string("modem lines CTS ") + (l.CTS ? "1" : "0") + " DSR " +
                               (l.DSR ? "1" : "0") + " DCD " + (l.DCD ? "1" : "0") + " RI " +
                               (l.RI ? "1" : "0"));
        }
        if (c.Ring != wc.Ring || c.Break != wc.Break || c.Frame != wc.Frame ||
            c.Parity != wc.Parity || c.Overrun != wc.Overrun || c.BufOverrun != wc.BufOverrun ||
            status.LostBytes != was.LostBytes) {
            d->Log.RecordEvent(
                "line events: rings " + std::to_string(c.Ring) + ", breaks " +
                std::to_string(c.Break) + ", framing errors " + std::to_string(c.Frame) +
                ", parity errors " + std::to_string(c.Parity) + ", overruns " +
                std::to_string(c.Overrun) + ", buffer overruns " + std::to_string(c.BufOverrun) +
                ", bytes lost " + std::to_string(status.LostBytes));
        }
    }
    d->LoggedStatus = status;
    return status;
}

void TComPort::SetLineDevice(std::shared_ptr<TLineDevice> device) {
    d->LineDevice = std::move(device);
}
