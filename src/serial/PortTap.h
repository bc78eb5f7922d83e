#pragma once

#include "LineSettingsValues.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Sees everything a port moves, with the time it moved, on the thread that moves it: the port's
// I/O thread for bytes read and for bytes it hands to the line, the owner's thread for bytes
// the owner hands to the line directly. Calls come one at a time, perhaps while the port holds
// a lock of its own: a tap must return quickly (copy and go) and must not call the port.
class TPortTap {
public:
    // Microseconds since the Unix epoch (UTC), from the system clock.
    using TTime = std::int64_t;

    enum class TDirection : std::uint8_t { Received, Sent };
    enum class TEvent : std::uint8_t {
        Opened,          // `line` holds the settings it opened with
        SettingsChanged, // `line` holds the settings now in force
        Closed,
        Lost, // the line went away; `text` holds the reason
        Back, // the device that went away was opened again
        Note, // anything else worth a line of its own
    };

    virtual ~TPortTap() = default;

    // `size` bytes were read from the line, or handed to it, at `time`.
    virtual void Bytes(TDirection direction, TTime time, const std::uint8_t *data,
                       std::size_t size) = 0;
    // A port event, with a text for the reader (the port, its device, a reason).
    virtual void Event(TEvent event, TTime time, const std::string &text,
                       const TLineSettings &line) = 0;
    // True while the tap is too far behind to be handed more received bytes: the port then stops
    // reading the device, as it does when its own buffer is full (a pseudo-terminal or a remote
    // server is held back; a UART's driver counts what the hardware could not keep), and looks
    // again a little later. Called often, from the port's I/O thread: it must be cheap.
    virtual bool Behind() const { return false; }

    // The time now, as a tap is given it.
    static TTime Now();
};
