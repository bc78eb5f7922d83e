#pragma once

#include "LineStatus.h"

#include <array>
#include <cstddef>

// The eight lights of the lights row, in the order the controller links them.
enum class TLight { CTS, DSR, DCD, RING, TXD, RXD, ERR, BRK };
inline constexpr std::size_t LightCount = 8;

// When each status light is lit, from the port's line status read once per tick and the
// data-available events in between. A plain class with no timer of its own: whoever drives it
// calls Tick every TickMs milliseconds.
class TStatusLightTiming {
public:
    static constexpr int TickMs = 55;
    static constexpr int RingTicks = 8;
    static constexpr int ErrorTicks = 36;
    static constexpr int BreakTicks = 36;

    // Watching begins on an open port: the modem lines show at once, the other lights are out,
    // and the running totals of the status become the baseline for later ticks.
    void Start(const TLineStatus &status);
    // Watching ends: every light is out.
    void Stop();
    bool Running() const { return m_running; }

    // A data-available event: RXD lights at once, stays lit through the next tick and goes out
    // at the first later tick that sees no received byte waiting.
    void DataAvailable();
    void Tick(const TLineStatus &status);

    bool Lit(TLight light) const { return m_lit[static_cast<std::size_t>(light)]; }
    const std::array<bool, LightCount> &Lights() const { return m_lit; }

private:
    bool &LitRef(TLight light) { return m_lit[static_cast<std::size_t>(light)]; }
    // Lights a light for a number of ticks, or counts down one tick of a lit one.
    void Countdown(TLight light, bool event, int ticks, int &left);

    bool m_running = false;
    std::array<bool, LightCount> m_lit{};
    TLineStatus m_last;
    bool m_receivedSinceTick = false;
    int m_ringLeft = 0;
    int m_errorLeft = 0;
    int m_breakLeft = 0;
};
