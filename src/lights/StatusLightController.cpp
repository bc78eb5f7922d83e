/*
 * Passes data events and timer ticks to m_timing, which holds the state of the lights, and then
 * copies that state to the widgets. A change of watching, port access or open state goes through
 * UpdateActive, which alone starts and stops the timing and the timer, both together. Ticks and
 * data events that come while the timing is stopped are dropped.
 */
#include "StatusLightController.h"

#include <QTimer>

#include <utility>

TStatusLightController::TStatusLightController(QObject *parent) : QObject(parent) {
    m_timer = new QTimer(this);
    m_timer->setInterval(TStatusLightTiming::TickMs);
    connect(m_timer, &QTimer::timeout, this, &TStatusLightController::Tick);
}

TStatusLightController::~TStatusLightController() { m_link.Unlink(); }

void TStatusLightController::SetWatching(bool watching) {
    m_watching = watching;
    UpdateActive();
}

void TStatusLightController::SetPortAccess(TPortAccess access) {
    m_access = std::move(access);
    UpdateActive();
}

void TStatusLightController::SetLight(TLight light, TStatusLight *statusLight) {
    m_lights[static_cast<std::size_t>(light)] = statusLight;
    // A light linked while a port is being followed shows the current state at once, not at the
    // next tick.
    if (statusLight != nullptr) {
        statusLight->SetLit(m_timing.Lit(light));
    }
}

bool TStatusLightController::TimerActive() const { return m_timer->isActive(); }

// The argument is not used: UpdateActive asks IsOpen afresh.
void TStatusLightController::PortOpenChanged(bool) { UpdateActive(); }

void TStatusLightController::DataAvailable() {
    if (!m_timing.Running()) {
        return;
    }
    m_timing.DataAvailable();
    ShowLights();
}

void TStatusLightController::Tick() {
    if (!m_timing.Running() || !m_access.Status) {
        return;
    }
    m_timing.Tick(m_access.Status());
    ShowLights();
}

void TStatusLightController::UpdateActive() {
    const bool open = m_access.IsOpen && m_access.IsOpen();
    const bool active = m_watching && open && m_access.Status;
    // Only a change starts or stops anything, so a repeated call while running does not begin the
    // timer's interval again.
    if (active && !m_timing.Running()) {
        // The modem lines show at once on opening, not a tick later.
        m_timing.Start(m_access.Status());
        m_timer->start();
    } else if (!active && m_timing.Running()) {
        m_timing.Stop();
        m_timer->stop();
    }
    ShowLights();
}

void TStatusLightController::ShowLights() {
    for (std::size_t i = 0; i < LightCount; ++i) {
        if (m_lights[i]) {
            m_lights[i]->SetLit(m_timing.Lights()[i]);
        }
    }
}
