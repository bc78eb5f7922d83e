#include "ComPort.h"

#include "DeviceTransport.h"
#include "LineSettings.h"
#include "PortEntry.h"
#include "PortMap.h"
#include "PortSessionShared.h"
#include "PortSessionThread.h"
#include "SystemError.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// TComPort lives on its owner's thread (the user-interface thread): nothing here calls the
// device; requests go to the port's thread through the session, answers come back through it.

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t MaxEventCount = 8192;
// How long an opening may take before SetOpen returns without its outcome: one frame, so a
// local device is open on return and the window never misses a frame for a remote one.
constexpr auto OpeningFrame = std::chrono::milliseconds(16);
// What is still queued at closing goes out for at most this long.
constexpr auto CloseDrainTime = std::chrono::seconds(2);
// When the port object goes away, its threads get this long to finish closing (the drain above,
// a remote server's last commands) before they are left to end by themselves.
constexpr auto DestroyWait = std::chrono::seconds(4);
// How long the owner's thread waits before it looks again for bytes after it took all there
// were; short enough to be unnoticeable on screen.
constexpr auto PaceInterval = std::chrono::milliseconds(8);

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
    // A local device's session let go by the owner, still serving its line until the owner's
    // thread has finished what it is doing: opening the same device again in the meantime (the
    // port dialog reopens the port it shows) takes it back, so the device is not closed and
    // opened again, DTR and RTS stay as they are and nothing queued waits. It is stopped when
    // the owner's thread is back in its event loop, or when another opening comes first.
    std::shared_ptr<TPortSession> Parked;
    TLineSettings ParkedLine; // the settings asked of it last
    QTimer *ParkTimer = nullptr;

    // Data-available dispatch, on the owner's thread.
    struct THandler {
        int Id = 0;
        TTriggerAvailHandler Call;
    };
    std::vector<THandler> Handlers;
    int NextHandlerId = 1;
    bool Dispatching = false;
    std::size_t Cursor = 0;           // bytes the running handler has read
    std::uint64_t ReceivedAtLook = 0; // the session's ReceivedEver when DispatchOnce looked
    bool NestedEvent = false;         // an event came while a handler ran a nested event loop
    bool LostPending = false;         // the line went away while a handler ran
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
    void Stop(const std::shared_ptr<TPortSession> &session);
    void StopParked();
    bool TakeBackParked(const std::string &path);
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
        StopParked();
        LastOpenError = QString::fromUtf8(error.what());
        throw;
    }
    if (TakeBackParked(path)) {
        return;
    }
    // Any other opening closes the parked session first; one on the same device then waits
    // for it below.
    StopParked();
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
        std::thread([session] { TPortSessionThread(session).Run(); }).detach();
    } catch (const std::system_error &error) {
        LastOpenError = QString::fromStdString(path + ": cannot start the port's thread (" +
                                               error.what() + ")");
        throw EComPortError(LastOpenError.toStdString());
    }
    Session = session;
    State = TPortState::Opening;
    Device = path;
    ++Generation;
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
    bool lost = false;
    {
        std::lock_guard lock(session->Mutex);
        lost = session->Lost;
    }
    StopParked();
    if (wasOpen && !lost && !Destroying && !IsRemotePortEntry(session->Path)) {
        Parked = session;
        ParkedLine = Line;
        ParkTimer->start(0);
    } else {
        Stop(session);
    }
    if (emitClosed && wasOpen && !Destroying) {
        emit q->OpenChanged(false);
    }
}

// Tells a session's thread to send what is queued (for a while), lower DTR and RTS, close and
// write the log when due.
void TComPort::Private::Stop(const std::shared_ptr<TPortSession> &session) {
    {
        std::lock_guard lock(session->Mutex);
        session->StopRequested = true;
        session->StopDeadline = Clock::now() + CloseDrainTime;
        if (Log->Recording() && !LogHandedOver) {
            session->LogFile = QFile::encodeName(LogName).toStdString();
            LogHandedOver = true;
            Logging = false;
        }
    }
    session->Wake();
    Closing.push_back(session);
}

void TComPort::Private::StopParked() {
    ParkTimer->stop();
    if (const std::shared_ptr<TPortSession> session = std::exchange(Parked, nullptr)) {
        Stop(session);
    }
}

// Opening the device the parked session serves takes that session back: the port is open at
// once with the line as it was. False when there is none to take back, or its line went away
// meanwhile. For the diagnostic log this is a closing and an opening: the log is written now
// when it is due.
bool TComPort::Private::TakeBackParked(const std::string &path) {
    // Settings changed while the port was closed make it a real opening, as they always did.
    if (!Parked || Parked->Path != path || Line != ParkedLine) {
        return false;
    }
    const std::shared_ptr<TPortSession> session = Parked;
    bool avail = false;
    int pending = 0;
    {
        std::lock_guard lock(session->Mutex);
        if (session->Lost || session->Phase != TPortSession::TPhase::Open) {
            return false;
        }
        // Bytes that arrived meanwhile are dispatched as to any opening.
        avail = session->Received.Size() > 0;
        session->AvailPosted = avail;
        pending = static_cast<int>(session->LineResults.size());
        for (const TPortSession::TLineRequest &request : session->LineRequests) {
            pending += request.BreakLength == 0 ? 1 : 0;
        }
    }
    ParkTimer->stop();
    Parked = nullptr;
    Session = session;
    State = TPortState::Open;
    Device = path;
    ++Generation;
    PendingLineChanges = pending;
    LastOpenError.clear();
    Log->RecordEvent("closed and opened port " + std::to_string(ComNumber) + " (" + path +
                     ") again at once: the line was kept open, DTR and RTS as they were");
    if (Log->Recording() && !LogHandedOver) {
        {
            std::lock_guard lock(session->Mutex);
            session->LogFile = QFile::encodeName(LogName).toStdString();
        }
        LogHandedOver = true;
        Logging = false;
        session->Wake();
    }
    emit q->OpenChanged(true);
    if (avail) {
        PaceTimer->start(0);
    }
    // Room made, settings answered or a line lost meanwhile are looked at as usual.
    Notice->Post();
    return true;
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
    bool discarded = false;
    bool lost = false;
    QString reason;
    std::vector<TPortSession::TLineResult> results;
    {
        std::lock_guard lock(session->Mutex);
        avail = session->AvailPosted;
        space = std::exchange(session->SpaceFreed, false);
        discarded = std::exchange(session->DiscardDone, false);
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
    if (discarded && generation == Generation && !Destroying) {
        emit q->OutputDiscarded();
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
    // This dispatch is the look a pending paced one would have made: a notice that came first
    // must not leave the timer to ask the handlers again about the same bytes.
    PaceTimer->stop();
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
    d->ParkTimer = new QTimer(this);
    d->ParkTimer->setSingleShot(true);
    connect(d->ParkTimer, &QTimer::timeout, this, [this] { d->StopParked(); });
}

TComPort::~TComPort() {
    d->Destroying = true;
    d->LetGo(false);
    d->StopParked();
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

TParity TComPort::Parity() const { return d->Line.Parity; }
void TComPort::SetParity(TParity parity) {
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

TStopBits TComPort::StopBits() const { return d->Line.StopBits; }
void TComPort::SetStopBits(TStopBits bits) {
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
        // What the driver holds goes on the port's thread, which says when it has.
        session.DiscardDue = true;
    }
    session.Log->RecordEvent("output discarded: " + std::to_string(dropped) +
                             " queued bytes and what the system held");
    session.Wake();
    return dropped;
}

void TComPort::WriteString(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (!Open()) {
        throw EComPortError("WriteString: the port is not open");
    }
    if (QueueOutput(bytes, /*bulk=*/false) != bytes.size()) {
        throw EComPortError("WriteString: " + std::to_string(bytes.size()) +
                            " bytes do not fit into the " + std::to_string(FreeOutputSpace()) +
                            " free bytes of the output queue of " + d->Device);
    }
}

std::size_t TComPort::WriteSome(std::string_view bytes) {
    if (bytes.empty() || !Open()) {
        return 0;
    }
    return QueueOutput(bytes, /*bulk=*/true);
}

std::size_t TComPort::QueueOutput(std::string_view bytes, bool bulk) {
    TPortSession &session = *d->Session;
    bool wake = false;
    std::size_t taken = 0;
    {
        std::lock_guard lock(session.Mutex);
        const std::size_t queued = session.QueuedLocked();
        const std::size_t room = bulk ? BulkQueueSize : d->OutSize;
        const std::size_t free = queued >= room ? 0 : room - queued;
        if (!bulk && bytes.size() > free) {
            return 0;
        }
        // The bytes wait in the queue, as much as it has room for, and the port's thread writes
        // them: it alone uses the device. A queue that was empty wakes the thread, which then
        // waits for the device to take more and says when room was made.
        taken = std::min(bytes.size(), free);
        if (taken > 0) {
            wake = queued == 0;
            session.Output.CopyIn(bytes.data(), taken);
            session.Queued += taken;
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
        status.Lines = session.StatusLines;
        status.Counters = session.StatusCounters;
        // Bytes written after the thread last read the system's queue may still be in it.
        status.OutputEmpty = session.QueuedLocked() == 0 && session.StatusSystemQueued == 0 &&
                             session.WrittenAtStatus == session.Written;
        status.ReceivedWaiting = static_cast<std::uint32_t>(session.Received.Size());
    }
    status.BytesWritten = d->BytesWritten;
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
