#include "StatusLightTiming.h"

namespace {

bool ErrorsGrew(const TLineStatus &before, const TLineStatus &now) {
    const TLineCounters &a = before.Counters;
    const TLineCounters &b = now.Counters;
    return b.Frame > a.Frame || b.Parity > a.Parity || b.Overrun > a.Overrun ||
           b.BufOverrun > a.BufOverrun;
}

} // namespace

void TStatusLightTiming::Start(const TLineStatus &status) {
    m_running = true;
    m_lit.fill(false);
    m_ringLeft = m_errorLeft = m_breakLeft = 0;
    m_receivedSinceTick = false;
    m_last = status;
    LitRef(TLight::CTS) = status.Lines.CTS;
    LitRef(TLight::DSR) = status.Lines.DSR;
    LitRef(TLight::DCD) = status.Lines.DCD;
}

void TStatusLightTiming::Stop() {
    m_running = false;
    m_lit.fill(false);
    m_ringLeft = m_errorLeft = m_breakLeft = 0;
    m_receivedSinceTick = false;
}

void TStatusLightTiming::DataAvailable() {
    if (!m_running) {
        return;
    }
    LitRef(TLight::RXD) = true;
    m_receivedSinceTick = true;
}

void TStatusLightTiming::Countdown(TLight light, bool event, int ticks, int &left) {
    if (event) {
        LitRef(light) = true;
        left = ticks;
    } else if (left > 0 && --left == 0) {
        LitRef(light) = false;
    }
}

void TStatusLightTiming::Tick(const TLineStatus &status) {
    if (!m_running) {
        return;
    }
    LitRef(TLight::CTS) = status.Lines.CTS;
    LitRef(TLight::DSR) = status.Lines.DSR;
    LitRef(TLight::DCD) = status.Lines.DCD;

    // Counters are running totals; only growth since the last tick is an event. A total that
    // went down (the device was reopened) becomes the new baseline without lighting anything.
    Countdown(TLight::RING, status.Counters.Ring > m_last.Counters.Ring, RingTicks, m_ringLeft);
    Countdown(TLight::ERR, ErrorsGrew(m_last, status), ErrorTicks, m_errorLeft);
    Countdown(TLight::BRK, status.Counters.Break > m_last.Counters.Break, BreakTicks, m_breakLeft);

    // Writes and received data that came since the last tick keep their light on through this
    // tick even if the queue has already drained, so every flash is visible for a tick.
    if (status.BytesWritten > m_last.BytesWritten) {
        LitRef(TLight::TXD) = true;
    } else if (status.OutputEmpty) {
        LitRef(TLight::TXD) = false;
    }
    if (m_receivedSinceTick) {
        m_receivedSinceTick = false;
    } else if (status.ReceivedWaiting == 0) {
        LitRef(TLight::RXD) = false;
    }
    m_last = status;
}
