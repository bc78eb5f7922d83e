/*
 * Tests the on and off rules of the lights as scripts: a case names one light, the status at the
 * start and a list of steps, and the runner feeds these to a fresh TStatusLightTiming and checks
 * that light after each tick or event. Time is nothing but the number of Tick calls, so a
 * countdown can be checked to the exact tick. The counters in a status are running totals, and it
 * is their rise since the status before that lights a light. A second test covers stopping and
 * starting again.
 */
#include "StatusLightTiming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a script: a data-available event, or `repeat` ticks that each read `status`;
// `lit` is the light's state expected after every one of those ticks.
struct Step {
    // A Data step calls DataAvailable, which takes no status, so the status of such a step is not
    // used.
    enum Kind { Tick, Data } kind;
    TLineStatus status;
    int repeat;
    bool lit;
};

// lit comes before repeat here, unlike in Step, so that a single tick can leave the count out.
Step TickWith(TLineStatus status, bool lit, int repeat = 1) {
    return {Step::Tick, status, repeat, lit};
}
Step DataEvent(bool lit) { return {Step::Data, {}, 1, lit}; }

// The number is the total so far, not the pulses of one tick: Ring(1) on several ticks running is
// one pulse, and Ring(2) after it is a second. The other fields keep their defaults, so a case
// changes only what its rule is about.
TLineStatus Ring(std::uint32_t pulses) {
    TLineStatus s;
    s.Counters.Ring = pulses;
    return s;
}
TLineStatus Breaks(std::uint32_t breaks) {
    TLineStatus s;
    s.Counters.Break = breaks;
    return s;
}
// bytes is the total ever written, while outputEmpty tells whether the queue has drained at this
// tick. TXD needs both: a rise lights it, and an empty queue without a new rise puts it out.
TLineStatus Written(std::uint64_t bytes, bool outputEmpty) {
    TLineStatus s;
    s.BytesWritten = bytes;
    s.OutputEmpty = outputEmpty;
    return s;
}
// A level and not a total: the bytes that are waiting to be read at this tick.
TLineStatus Waiting(std::uint32_t bytes) {
    TLineStatus s;
    s.ReceivedWaiting = bytes;
    return s;
}
// This helper and the three after it each raise a single error total, so that a case shows its
// kind of error lighting ERR alone.
TLineStatus Frame(std::uint32_t n) {
    TLineStatus s;
    s.Counters.Frame = n;
    return s;
}
TLineStatus Parity(std::uint32_t n) {
    TLineStatus s;
    s.Counters.Parity = n;
    return s;
}
TLineStatus Overrun(std::uint32_t n) {
    TLineStatus s;
    s.Counters.Overrun = n;
    return s;
}
TLineStatus BufOverrun(std::uint32_t n) {
    TLineStatus s;
    s.Counters.BufOverrun = n;
    return s;
}
// Modem lines are levels too, so their lights copy them at the start and at each tick, with no
// countdown.
TLineStatus Lines(bool cts, bool dsr, bool dcd) {
    TLineStatus s;
    s.Lines.CTS = cts;
    s.Lines.DSR = dsr;
    s.Lines.DCD = dcd;
    return s;
}

// Only the named light is checked, so a case says nothing about what its steps do to the others.
struct Case {
    const char *name;
    TLight light;
    TLineStatus atStart;
    bool litAtStart;
    std::vector<Step> steps;
};

std::vector<Case> Cases() {
    const TLineStatus idle;
    // Countdowns start at the tick that sees the rise. For RING, Ring(1) lights it, 7 more ticks
    // keep it lit and the 8th puts it out; ERR and BRK do the same with 35 and the 36th. In the
    // second-pulse case the first pulse is seen at tick 1 and alone would end at tick 9, but the
    // second at tick 6 restarts the count, so the light stays on through tick 13 and is out at 14.
    // After a total falls from 4 to 0, a 1 lights RING, since totals are compared with the last
    // one seen.
    return {
        {"CTS shows at once and follows its line",
         TLight::CTS,
         Lines(true, false, false),
         true,
         {TickWith(Lines(true, false, false), true), TickWith(Lines(false, true, true), false),
          TickWith(Lines(true, false, false), true)}},
        {"DSR shows at once and follows its line",
         TLight::DSR,
         Lines(false, true, false),
         true,
         {TickWith(Lines(false, false, false), false), TickWith(Lines(true, true, true), true)}},
        {"DCD dark at start follows its line",
         TLight::DCD,
         Lines(true, true, false),
         false,
         {TickWith(Lines(false, false, true), true), TickWith(Lines(true, true, false), false)}},
        {"RING lights when a pulse ends and goes out 8 ticks later",
         TLight::RING,
         idle,
         false,
         {TickWith(idle, false, 3), TickWith(Ring(1), true), TickWith(Ring(1), true, 7),
          TickWith(Ring(1), false), TickWith(Ring(1), false, 5)}},
        {"RING counts its 8 ticks again from a second pulse",
         TLight::RING,
         idle,
         false,
         {TickWith(Ring(1), true), TickWith(Ring(1), true, 4), TickWith(Ring(2), true),
          TickWith(Ring(2), true, 7), TickWith(Ring(2), false)}},
        {"ERR lights on a framing error and goes out 36 ticks later",
         TLight::ERR,
         idle,
         false,
         {TickWith(Frame(1), true), TickWith(Frame(1), true, 35), TickWith(Frame(1), false)}},
        {"ERR lights on a parity error",
         TLight::ERR,
         idle,
         false,
         {TickWith(Parity(2), true), TickWith(Parity(2), true, 35), TickWith(Parity(2), false)}},
        {"ERR lights on a UART overrun",
         TLight::ERR,
         idle,
         false,
         {TickWith(Overrun(1), true), TickWith(Overrun(1), true, 35), TickWith(Overrun(1), false)}},
        {"ERR lights on a driver buffer overrun",
         TLight::ERR,
         idle,
         false,
         {TickWith(BufOverrun(1), true), TickWith(BufOverrun(1), true, 35),
          TickWith(BufOverrun(1), false)}},
        {"ERR ignores breaks and ring pulses",
         TLight::ERR,
         idle,
         false,
         {TickWith(Breaks(1), false), TickWith(Ring(1), false)}},
        {"BRK lights on a break and goes out 36 ticks later",
         TLight::BRK,
         idle,
         false,
         {TickWith(idle, false), TickWith(Breaks(1), true), TickWith(Breaks(1), true, 35),
          TickWith(Breaks(1), false)}},
        {"BRK ignores line errors", TLight::BRK, idle, false, {TickWith(Frame(3), false)}},
        {"totals that were already counted at start light nothing",
         TLight::BRK,
         Breaks(5),
         false,
         {TickWith(Breaks(5), false, 3), TickWith(Breaks(6), true)}},
        {"a total that went down lights nothing",
         TLight::RING,
         Ring(4),
         false,
         {TickWith(Ring(0), false), TickWith(Ring(1), true)}},
        {"TXD lights when bytes are written and goes out once the queue is empty",
         TLight::TXD,
         idle,
         false,
         {TickWith(Written(10, false), true), TickWith(Written(10, false), true, 4),
          TickWith(Written(10, true), false)}},
        {"TXD shows a write that drained before the tick for one tick",
         TLight::TXD,
         idle,
         false,
         {TickWith(Written(3, true), true), TickWith(Written(3, true), false)}},
        {"TXD stays lit while writes keep coming",
         TLight::TXD,
         idle,
         false,
         {TickWith(Written(3, true), true), TickWith(Written(6, true), true),
          TickWith(Written(9, true), true), TickWith(Written(9, true), false)}},
        {"RXD lights at once on a data-available event",
         TLight::RXD,
         idle,
         false,
         {DataEvent(true), TickWith(Waiting(0), true), TickWith(Waiting(0), false)}},
        {"RXD stays lit while received bytes wait",
         TLight::RXD,
         idle,
         false,
         {DataEvent(true), TickWith(Waiting(50), true), TickWith(Waiting(50), true, 3),
          TickWith(Waiting(0), false)}},
        {"RXD ignores waiting bytes without an event",
         TLight::RXD,
         idle,
         false,
         {TickWith(Waiting(10), false)}},
    };
}

TEST(StatusLightTiming, EachLightsOnAndOffRule) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so no countdown or total carries over from the one before.
        TStatusLightTiming timing;
        // The totals given here are the base for later rises: after a start at Breaks(5) another 5
        // lights nothing, and 6 does.
        timing.Start(c.atStart);
        EXPECT_EQ(timing.Lit(c.light), c.litAtStart) << "at start";
        int tick = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            // The state is checked inside the repeat loop, so a light that goes out too early
            // fails at that very tick and not just at the end of the run.
            for (int n = 0; n < step.repeat; ++n) {
                if (step.kind == Step::Data) {
                    timing.DataAvailable();
                } else {
                    timing.Tick(step.status);
                    // Data events do not move the tick count, which serves only to place a failure
                    // in time.
                    ++tick;
                }
                // Later steps build on this one, so the test stops at the first wrong state.
                ASSERT_EQ(timing.Lit(c.light), step.lit)
                    << "step " << i << ", tick " << tick << " after the start";
            }
        }
    }
}

TEST(StatusLightTiming, StoppingPutsEveryLightOutAndIgnoresEvents) {
    // Together with one data event this status gives each light its reason to be lit. Its ones
    // count as rises because the start below takes a status with zero totals.
    TLineStatus busy = Lines(true, true, true);
    busy.Counters.Ring = 1;
    busy.Counters.Break = 1;
    busy.Counters.Frame = 1;
    busy.BytesWritten = 5;
    busy.OutputEmpty = false;

    TStatusLightTiming timing;
    timing.Start(TLineStatus{});
    // RXD is lit by the event alone, so it has to come before the tick. That tick finds no bytes
    // waiting but still leaves RXD lit, since it is the first after the event.
    timing.DataAvailable();
    timing.Tick(busy);
    for (std::size_t i = 0; i < LightCount; ++i) {
        // Guards the checks after Stop: a light that had not been lit would prove nothing by being
        // dark.
        ASSERT_TRUE(timing.Lights()[i]) << "light " << i << " should be lit before stopping";
    }

    timing.Stop();
    EXPECT_FALSE(timing.Running());
    timing.DataAvailable();
    // A new rise, so that a timing still running after Stop would have a reason to light BRK.
    busy.Counters.Break = 2;
    timing.Tick(busy);
    for (std::size_t i = 0; i < LightCount; ++i) {
        EXPECT_FALSE(timing.Lights()[i]) << "light " << i;
    }

    // Starting again begins from the new totals with no countdown left over.
    timing.Start(busy);
    // CTS is a level and shows at once, while the Break total of 2 is now the base and no rise.
    // RING had its countdown still running when Stop came, so its being dark shows that the
    // countdown was dropped.
    EXPECT_TRUE(timing.Lit(TLight::CTS));
    EXPECT_FALSE(timing.Lit(TLight::BRK));
    EXPECT_FALSE(timing.Lit(TLight::RING));
    EXPECT_FALSE(timing.Lit(TLight::RXD));
}

} // namespace
