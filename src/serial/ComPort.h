#pragma once

#include "LineSettingsValues.h"
#include "LineStatus.h"
#include "PortTap.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

// A failure of the serial layer. The text names the device and the system's reason.
class EComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The two modem output lines the user drives by hand.
enum class TControlLine : std::uint8_t { Dtr, Rts };

// Access to the modem lines and line counters of an open device. The real one uses
// TIOCMGET, TIOCGICOUNT, TIOCMBIS/TIOCMBIC and TIOCSBRK/TIOCCBRK; tests put a scripted fake in
// its place. Only the port's thread calls it.
class TLineDevice {
public:
    virtual ~TLineDevice() = default;
    // Each returns false when the device has no such facility (pseudo-terminals).
    virtual bool ReadModemLines(int fd, TModemLines &lines) = 0;
    virtual bool ReadCounters(int fd, TLineCounters &counters) = 0;
    // Raises (true) or lowers (false) DTR and RTS together. Returns false with errno set when
    // the device refuses; devices without modem lines answer ENOTTY or EINVAL.
    virtual bool SetDtrRts(int fd, bool raised) = 0;
    // Raises or lowers one of them; false with errno set as above.
    virtual bool SetControlLine(int fd, TControlLine line, bool raised) = 0;
    // Puts the line into the break state (true) or takes it out of it; false with errno set.
    virtual bool SetBreak(int fd, bool on) = 0;
};

// Where a port is between closed and open: a remote port may take seconds to connect.
enum class TPortState : std::uint8_t { Closed, Opening, Open };

// The serial port the main window talks to. Every member is called on the thread that owns
// the object (the user-interface thread) and returns within a frame: one background thread per
// opening is the only user of the device and does every device and socket call (opening,
// programming the line, modem lines and counters, breaks, reading, writing, flushing, closing)
// and never waits for the owner's thread. The owner posts requests and reads what the thread
// publishes; results that take longer come as signals.
class TComPort : public QObject {
    Q_OBJECT

public:
    explicit TComPort(QObject *parent = nullptr);
    ~TComPort() override;

    std::uint16_t ComNumber() const;
    void SetComNumber(std::uint16_t number);

    // Line settings. A value that no line can carry throws EComPortError at once. Otherwise the
    // value is stored (the getters return it from now on) and, on an open or opening port, goes
    // to the port's thread, which programs it after the bytes already queued have gone out. A
    // value the device does not keep is reported by LineSettingsRefused, and the settings in
    // force before stay (the getters return them again).
    std::int32_t Baud() const;
    void SetBaud(std::int32_t baud);
    TParity Parity() const;
    void SetParity(TParity parity);
    std::uint16_t DataBits() const; // 5..8
    void SetDataBits(std::uint16_t bits);
    TStopBits StopBits() const;
    void SetStopBits(TStopBits bits);
    // All four at once, as one change: only the values that differ from the stored ones go out.
    TLineSettings LineSettings() const;
    void SetLineSettings(const TLineSettings &line);

    std::uint16_t InSize() const;
    void SetInSize(std::uint16_t size);
    std::uint16_t OutSize() const;
    void SetOutSize(std::uint16_t size);

    bool AutoOpen() const;
    void SetAutoOpen(bool autoOpen);

    // SetOpen(true) starts an opening on the port's thread and waits at most a frame for it: a
    // local device is then open on return, and a failure found by then throws EComPortError
    // with the port closed. An opening that takes longer (a remote server) leaves the port
    // Opening; OpenChanged(true) or OpenFailed tells the outcome. SetOpen(false) closes at once
    // as far as the owner sees (an opening is cancelled); lowering DTR and RTS, sending what is
    // still queued (for at most two seconds) and closing the device go on on the port's thread,
    // once the owner's thread is back in its event loop: a local device opened again before that
    // (the port dialog reopens the port it shows) is taken back as it was, open on return with
    // DTR, RTS and the queued bytes unchanged. Setting the value the port already has does
    // nothing.
    bool Open() const;
    TPortState State() const;
    bool Opening() const { return State() == TPortState::Opening; }
    void SetOpen(bool open);
    // Opens a closed port on `entry` (a device path, or another entry of the port map's kind)
    // instead of the port map's entry for ComNumber: a device that came back after its line was
    // lost is opened where it is now. Otherwise exactly as SetOpen(true), failures included.
    void Reopen(const QString &entry);
    // The entry the port was opened on, or is opening (empty when closed).
    QString Entry() const;

    bool Logging() const;
    void SetLogging(bool logging);
    std::uint32_t LogSize() const;
    void SetLogSize(std::uint32_t size);
    QString LogName() const;
    void SetLogName(const QString &name);
    bool Tracing() const;
    void SetTracing(bool tracing);
    QString TraceName() const;
    void SetTraceName(const QString &name);

    // Device path of the open port (empty when closed).
    QString DeviceName() const;
    // The text of the last failed opening (empty after a successful one and while opening).
    QString LastOpenError() const;

    // Data-available handlers, called in the order they were added, each with the same count
    // and reading from the same start. Returns an id for RemoveTriggerAvailHandler.
    using TTriggerAvailHandler = std::function<void(std::uint16_t count)>;
    int AddTriggerAvailHandler(TTriggerAvailHandler handler);
    void RemoveTriggerAvailHandler(int id);

    // Copies exactly n waiting bytes of the current event and consumes them; throws and
    // consumes nothing when fewer are waiting or the port is closed.
    void ReadBytes(void *buffer, std::uint16_t n);
    // The same, and the reads the bytes came in: how many of them each read gave and when it
    // was made (the port's thread takes the time as the read returns), in order.
    struct TReadBlock {
        std::uint16_t Size = 0;
        TPortTap::TTime Time = 0;
    };
    void ReadBytes(void *buffer, std::uint16_t n, std::vector<TReadBlock> &blocks);

    // Everything the port moves from now on, and its openings, closings, changes of settings
    // and losses, are also handed to `tap` (nullptr: to nobody), on the thread that moves them.
    void SetTap(std::shared_ptr<TPortTap> tap);
    // OutSize minus the bytes queued and not yet handed to the system; OutSize when closed.
    std::uint16_t FreeOutputSpace() const;
    // The bytes queued and not yet handed to the system (a bulk sender's may be more than
    // OutSize); 0 when closed.
    std::size_t QueuedOutput() const;
    // Queues all of `bytes`, or throws (port closed, or more bytes than FreeOutputSpace) and queues
    // nothing. Empty bytes do nothing.
    void WriteString(std::string_view bytes);
    // For a bulk sender (a file going out flat out): queues as much of `bytes` as the bulk queue
    // holds (64 KiB, more than OutSize) and returns how much that was (0 when closed or
    // full). The port's thread writes it as the device takes it, in order after everything
    // handed over before; OutputSpaceFreed follows once the queue drained to half. While more
    // than OutSize is queued, FreeOutputSpace is 0, so WriteString waits behind it.
    std::size_t WriteSome(std::string_view bytes);

    // Throws away every byte queued and not yet on the line: the output queue at once, and what
    // the device's driver still holds on the port's thread, after which OutputDiscarded comes
    // (a remote server keeps what already reached it). Settings changes that waited for those
    // bytes go ahead. Returns how many queued bytes were dropped (the driver's are not
    // counted); 0 on a closed port.
    std::size_t DiscardOutput();

    // The line as the port's thread last read it (it does so at the lights' tick, and at once
    // after DTR or RTS changed), with the data path's counts as they are now. Never asks the
    // device: a slow adapter cannot hold up the caller.
    TLineStatus LineStatus() const;

    // DTR and RTS as the user wants them. Every opening raises both (taking a local device back,
    // as SetOpen tells, is no opening); a change holds until the port closes. On an open port the
    // port's thread sets the line at once; on a closed one nothing changes, as the next opening
    // raises both.
    bool Dtr() const;
    void SetDtr(bool raised);
    bool Rts() const;
    void SetRts(bool raised);
    // Lowers the line for PulseLength and raises it again, timed on the port's thread (the
    // common reset of a board). The line is up afterwards whatever it was before. Nothing on a
    // closed port.
    static constexpr int PulseLength = 100;
    void Pulse(TControlLine line);
    // Holds the line in the break state for `milliseconds` (MinBreakLength..MaxBreakLength),
    // timed on the port's thread. The break starts once the bytes queued before it have gone
    // out; bytes queued after it wait until it ends. Throws EComPortError for a length out of
    // range; nothing on a closed port.
    static constexpr int MinBreakLength = 10;
    static constexpr int MaxBreakLength = 10000;
    void SendBreak(int milliseconds);
    // Hardware flow control (RTS/CTS) is a line setting (TLineSettings::HardwareFlow): it goes
    // out with SetLineSettings like the others.
    bool HardwareFlow() const { return LineSettings().HardwareFlow; }

    // Replaces the access to modem lines and counters (tests); takes effect at the next open.
    void SetLineDevice(std::shared_ptr<TLineDevice> device);

signals:
    // An opening that outlasted SetOpen failed (the reason is LastOpenError too); the port is
    // closed.
    void OpenFailed(const QString &reason);
    // Line settings asked for were programmed and are in force now.
    void LineSettingsApplied();
    // The device did not keep line settings asked for; the settings before them are in force.
    void LineSettingsRefused(const QString &reason);
    // Handler exceptions are caught by the dispatch and reported here; the port stays open.
    void HandlerFailed(const QString &message);
    // The device went away (hang-up, I/O error). Emitted once, after the port has closed.
    void LineLost(const QString &reason);
    // Queued output was handed to the system, so FreeOutputSpace grew.
    void OutputSpaceFreed();
    // What the device's driver held for sending when DiscardOutput was called is thrown away.
    void OutputDiscarded();
    // The open state changed (opened, closed, or closed because the line was lost); an opening
    // that failed is told by OpenFailed instead.
    void OpenChanged(bool open);
    // Dtr() or Rts() changed (by the user, or back to raised by an opening).
    void ControlLinesChanged();

private:
    // Puts `bytes` into the output queue for the port's thread to write (all of it or nothing),
    // or for a `bulk` sender as much as the bulk queue holds.
    std::size_t QueueOutput(std::string_view bytes, bool bulk);
    void ReadBytes(void *buffer, std::uint16_t n, std::vector<TReadBlock> *blocks);

    struct Private;
    std::unique_ptr<Private> d;
};
