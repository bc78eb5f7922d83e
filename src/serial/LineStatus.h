#pragma once

#include <cstdint>

// What the port tells of its line, as plain values: the status lights read them on each tick
// without knowing the port.

// The modem input lines of an open device.
struct TModemLines {
    bool CTS = false;
    bool DSR = false;
    bool DCD = false;
    bool RI = false;
};

// Running totals of line events since the device was opened.
struct TLineCounters {
    std::uint32_t Ring = 0;       // ring-indicator pulses that ended
    std::uint32_t Break = 0;      // breaks received
    std::uint32_t Frame = 0;      // framing errors
    std::uint32_t Parity = 0;     // parity errors
    std::uint32_t Overrun = 0;    // UART overruns
    std::uint32_t BufOverrun = 0; // driver buffer overruns
};

// What the status lights read of the port on each tick; counters are running totals.
struct TLineStatus {
    TModemLines Lines;
    TLineCounters Counters;
    std::uint64_t BytesWritten = 0; // bytes accepted by WriteString
    bool OutputEmpty = true;        // nothing queued by us and nothing left in the driver
    std::uint32_t ReceivedWaiting = 0;
};
