#pragma once

#include <array>
#include <cstdint>
#include <string>

// Parity as the port stores it.
enum TParity : int {
    ParityNone = 0,
    ParityOdd = 1,
    ParityEven = 2,
    ParityMark = 3,
    ParitySpace = 4
};
// Stop bits as the port stores them; one and a half is 5.
enum TStopBits : std::uint16_t { StopBitsOne = 1, StopBitsTwo = 2, StopBitsOneAndHalf = 5 };

// The line settings of a port in the program's own encoding.
struct TLineSettings {
    std::int32_t Baud = 19200;
    TParity Parity = ParityNone;
    std::uint16_t DataBits = 8; // 5..8
    TStopBits StopBits = StopBitsOne;
    // RTS/CTS flow control: the driver holds output while CTS is low and drives RTS itself.
    bool HardwareFlow = false;

    bool operator==(const TLineSettings &) const = default;
};

// The names the status line and messages give the stored values, indexed by them.
inline constexpr std::array<const char *, 5> ParityNames = {"none", "odd", "even", "mark", "space"};
inline constexpr std::array<const char *, 6> StopBitNames = {"", "1", "2", "", "", "1.5"};
// The name of a stored value; empty for a value that is not one.
const char *ParityName(int parity);
const char *StopBitsName(int stopBits);

// The text the log and errors use for line settings, e.g. "9600 baud, 8 data bits, none
// parity, 1 stop bits"; ", hardware flow control" follows when that is on.
std::string DescribeSettings(const TLineSettings &line);
