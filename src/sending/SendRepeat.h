#pragma once

#include <functional>

// When a held Send button sends: at once on the press, a second later, then every half second
// until the release. The ticks come from a timer the owner keeps (the window's repeat timer);
// this decides what each press, tick and release does to it.
class TSendRepeat {
public:
    static constexpr int FirstDelayMs = 1000;
    static constexpr int NextDelayMs = 500;

    // The repeat timer: Start runs it with a new interval, counted from now, whether it ran or
    // not; Stop stops it.
    struct TTimer {
        std::function<void(int intervalMs)> Start;
        std::function<void()> Stop;
    };
    struct TSender {
        // Whether a mouse button is still held: a release can go elsewhere (an error box that
        // came up while Send was held takes it), and a tick without one ends the repetition.
        std::function<bool()> ButtonHeld;
        // Whether a tick may send now: not while an earlier send still waits for room.
        std::function<bool()> Ready;
        std::function<void()> Send;
    };

    TSendRepeat(TTimer timer, TSender sender);

    // Send was pressed: the timer waits a second, and the text goes at once.
    void Press();
    // Send was released, or something else ends the repetition.
    void Stop();
    // A tick of the timer.
    void Tick();

private:
    TTimer m_timer;
    TSender m_sender;
};
