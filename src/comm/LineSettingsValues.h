#pragma once

#include <cstdint>

// The line settings of a port in the program's own encoding.
struct TLineSettings {
    std::int32_t Baud = 19200;
    int Parity = 0;             // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint16_t DataBits = 8; // 5..8
    std::uint16_t StopBits = 1; // 1, 2, or 5 for one and a half

    bool operator==(const TLineSettings &) const = default;
};
