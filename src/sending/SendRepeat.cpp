/*
 * Restarts or stops the owner's timer on each press and tick, and sends in between.
 */
#include "SendRepeat.h"

#include <utility>

TSendRepeat::TSendRepeat(TTimer timer, TSender sender)
    : m_timer(std::move(timer)), m_sender(std::move(sender)) {}

void TSendRepeat::Press() {
    m_timer.Start(FirstDelayMs);
    m_sender.Send();
}

void TSendRepeat::Stop() { m_timer.Stop(); }

void TSendRepeat::Tick() {
    if (!m_sender.ButtonHeld()) {
        m_timer.Stop();
        return;
    }
    // Restarting before Send lets a Stop called during it hold.
    m_timer.Start(NextDelayMs);
    if (m_sender.Ready()) {
        m_sender.Send();
    }
}
