#pragma once

#include "ComPort.h"
#include "LineSettings.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// What the port needs of its owner while a transport waits for a far end.
struct TTransportHooks {
    // Runs the owner's events (paints, timers; no user input) until `done` holds or the time is
    // up; returns whether it held. Never called on the port's I/O thread.
    std::function<bool(const std::function<bool()> &done, std::chrono::milliseconds timeout)> Wait;
    // Tells the port's I/O thread to look again at what the transport wants to send.
    std::function<void()> WakeIo;
};

// Where a port's bytes come from and go to: a local character device or a remote port. The
// port keeps the receive buffer, the output queue, the I/O thread and the dispatch; the
// transport does the device-specific part. Open, ApplyLine and Close run on the owner's thread;
// Read, Write and Flush on the I/O thread, Write also on the owner's thread while nothing is
// queued (the port keeps those apart); the line readings on any thread.
class TPortTransport {
public:
    virtual ~TPortTransport() = default;

    // Opens the device and programs `line`, DTR and RTS raised, no flow control. Throws
    // EComPortError naming the device and the reason; nothing stays open then.
    virtual void Open(const TLineSettings &line) = 0;
    // Programs `next` on the open line; `current` is what is in force. A value the device does
    // not keep throws EComPortError with `current` in force again.
    virtual void ApplyLine(const TLineSettings &current, const TLineSettings &next) = 0;
    // Lowers DTR and RTS and closes. Never throws.
    virtual void Close() = 0;

    // The device path or URL, as errors and the log name it.
    virtual const std::string &Name() const = 0;
    // A note for the log on what kind of device this is (may be empty).
    virtual std::string Kind() const = 0;

    // The descriptor the I/O thread waits on.
    virtual int PollFd() const = 0;
    // Reads data bytes: the count, 0 when nothing is there now, or -1 when the line is gone
    // (with the reason).
    virtual long Read(char *buffer, std::size_t size, std::string &reason) = 0;
    // Writes data bytes: the count taken, 0 when none can be taken now, or -1 when the line is
    // gone.
    virtual long Write(const char *data, std::size_t size, std::string &reason) = 0;
    // Bytes of the transport's own (protocol replies, commands) wait to go out.
    virtual bool PendingOutput() const { return false; }
    // Sends what PendingOutput reported; false when the line is gone.
    virtual bool Flush(std::string &reason) {
        (void)reason;
        return true;
    }

    // How long the I/O thread lets input gather after a read before it looks again. A stream
    // that arrives in many small pieces (a network server forwards each read of its device as
    // one segment) then costs one wake-up and one read per pause rather than per piece; the
    // first byte after a quiet spell is never held back.
    virtual std::chrono::microseconds ReadBatchPause() const {
        return std::chrono::microseconds(0);
    }

    // Each returns false when the device has no such facility.
    virtual bool ReadModemLines(TModemLines &lines) = 0;
    virtual bool ReadCounters(TLineCounters &counters) = 0;
    // Bytes handed on by us that have not left the system yet (driver or socket queue).
    virtual std::size_t SystemQueued() = 0;
};
