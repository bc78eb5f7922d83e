#pragma once

#include "ComPort.h"
#include "LineSettings.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// What a transport needs of the port's I/O thread while it waits for a far end.
struct TTransportHooks {
    // A descriptor that becomes readable when the owner asks the thread for something (to stop,
    // among others); a wait includes it so that it ends at once. The transport reads it empty.
    int WakeFd = -1;
    // Whether the owner gave up on the opening; a wait that sees it ends with EComPortError.
    std::function<bool()> Cancelled;
};

// How far a change of line settings has come.
enum class TLineProgress : std::uint8_t { Done, Waiting };

// Where a port's bytes come from and go to: a local character device or a remote port. The
// port keeps the receive buffer, the output queue, the I/O thread and the dispatch; the
// transport does the device-specific part. Every member runs on the port's I/O thread, its only
// user, and never under the port's lock.
class TPortTransport {
public:
    virtual ~TPortTransport() = default;

    // Opens the device and programs `line`, DTR and RTS raised, no flow control. May wait for a
    // far end, within its own time limits, and ends early when the hooks say the opening was
    // cancelled. Throws EComPortError naming the device and the reason; nothing stays open then.
    virtual void Open(const TLineSettings &line) = 0;
    // Starts programming `next` on the open line, where `current` is in force; only the values
    // that differ go out. Done: finished, with `refusal` empty when the device kept everything,
    // else the reason, and `current` in force again. Waiting: PollLine tells the rest; the
    // thread goes on reading and writing meanwhile.
    virtual TLineProgress BeginLine(const TLineSettings &current, const TLineSettings &next,
                                    std::string &refusal) = 0;
    virtual TLineProgress PollLine(std::string &refusal) {
        (void)refusal;
        return TLineProgress::Done;
    }
    // While a change is Waiting: when PollLine is due to give up.
    virtual std::chrono::steady_clock::time_point LineDeadline() const {
        return std::chrono::steady_clock::time_point{};
    }
    // Whether new settings wait until the system has sent what it holds (a UART's driver queue),
    // or only until our own queue has been handed on (a remote server gets the settings in the
    // same stream, after the data).
    virtual bool SettingsWaitForSystemQueue() const { return true; }
    // Lowers DTR and RTS and closes. Never throws; any wait is short.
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
    // The far end asked us to hold our data back for now; bytes stay queued meanwhile.
    virtual bool WriteHeld() const { return false; }
    // Bytes of the transport's own (protocol replies, commands) wait to go out.
    virtual bool PendingOutput() const { return false; }
    // Throws away what the system holds for sending and has not put on the line yet (a
    // device's driver buffer). What a network transport has sent is gone and stays sent.
    virtual void DiscardOutput() {}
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

    // Raises or lowers DTR or RTS at once. False with the reason when the device refused (one
    // without modem lines, such as a pseudo-terminal, says so).
    virtual bool SetControlLine(TControlLine line, bool raised, std::string &failure) = 0;
    // Puts the line into the break state or takes it out of it, at once.
    virtual bool SetBreak(bool on, std::string &failure) = 0;
    // Whether the port's thread is to hold output back while CTS reads low under hardware flow
    // control. A local device's driver does so too where it can; a line device that stands in
    // for one (tests) relies on this. A remote server does it at its end.
    virtual bool HoldsOutputForCts() const { return false; }

    // Each returns false when the device has no such facility.
    virtual bool ReadModemLines(TModemLines &lines) = 0;
    virtual bool ReadCounters(TLineCounters &counters) = 0;
    // Bytes handed on by us that have not left the system yet (driver or socket queue).
    virtual std::size_t SystemQueued() = 0;
};
