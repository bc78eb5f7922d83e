#pragma once

#include "ByteRing.h"
#include "ComPort.h"
#include "DiagnosticLog.h"
#include "LineSettings.h"
#include "PortTap.h"
#include "PortTransport.h"
#include "PortWakeup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What one opening of a port shares between the owner's thread (TComPort) and the port's own
// thread (TPortSessionThread). Everything here is plain state behind the session's mutex and
// makes no system call beyond posting to an event descriptor; the device itself is the port's
// thread's alone.

// The received-bytes buffer has a fixed size: 1 MiB holds 2.6 seconds of the fastest real line
// (4 Mbit/s, 400 kB/s), so a window busy for a couple of seconds loses nothing. When it is full
// the port's thread stops reading the device: a pseudo-terminal then holds its writer back, a
// remote server is held back by the connection, and a UART's driver counts what the hardware
// could not keep.
inline constexpr std::size_t ReceiveBufferSize = 1u << 20;
// Reading resumes once the window has taken this much out of a full buffer, so that a flood is
// read in large blocks rather than one small read per event the window handles.
inline constexpr std::size_t ReceiveResumeFree = 64u << 10;
// WriteSome queues up to BulkQueueSize bytes; the room that makes is told once the queue has
// drained to half, so a bulk sender is woken once per half queue instead of once per write the
// device took.
inline constexpr std::size_t BulkQueueSize = 65535;
inline constexpr std::size_t SpaceNoticeLevel = BulkQueueSize / 2;
// The output ring is allocated at its largest, so OutSize may change while the port is open. It
// also holds, next to a full queue, the bytes a discard left to the thread that is writing them
// (at most a bulk queue), so the queue's whole room is there again right after a discard.
inline constexpr std::size_t OutputRingSize = BulkQueueSize + 65535;

// One opening of the port: the I/O thread that opens, serves and closes the device, and what it

// Calls go one at a time, under the slot's own lock, never under the session's.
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

// One opening of the port: the I/O thread that opens, serves and closes the device, and what it
// shares with the owner's thread. The thread and the owner each hold it; a session the owner
// let go finishes closing by itself.
struct TPortSession {
    ~TPortSession();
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
    TLineSettings InForce;
    // The owner's requests.
    bool StopRequested = false;
    std::chrono::steady_clock::time_point StopDeadline;
    // Where to write the log (empty: not this session's task): once closed, or at once when the
    // owner took the session back while it was not stopped yet.
    std::string LogFile;
    std::deque<TLineRequest> LineRequests;
    std::vector<TControlRequest> ControlRequests;
    // The output queue was thrown away; what the device's driver holds is to go too.
    bool DiscardDue = false;
    // Answers to the owner.
    std::vector<TLineResult> LineResults;
    bool DiscardDone = false; // the driver's bytes were thrown away as asked
    // The line as the port's thread read it last, at the lights' cadence: modem lines, counters
    // since the opening, and what the system still held of the WrittenAtStatus bytes written
    // by then (bytes written since may still be in the system too).
    TModemLines StatusLines;
    TLineCounters StatusCounters;
    std::size_t StatusSystemQueued = 0;
    std::uint64_t WrittenAtStatus = 0;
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
    std::uint64_t Queued = 0;  // bytes ever queued for sending, written straight on included
    std::uint64_t Handed = 0;  // bytes ever handed to the transport, or discarded
    std::uint64_t Written = 0; // bytes ever taken by the transport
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
