#pragma once

#include "LineStatus.h"
#include "PortLink.h"
#include "StatusLight.h"
#include "StatusLightTiming.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>

class TComPort;

class QTimer;

// Drives the eight status lights from a port. Watching is a wish: the lights follow the line
// only while the controller is watching and the port is open; otherwise all eight are out and
// no timer runs. While watching an open port it reads the line status every tick and hears each
// data-available event of the port beside the window's own handler.
class TStatusLightController : public QObject {
    Q_OBJECT

public:
    // How the controller reads a port. The port connection fills it in; tests give a fake.
    struct TPortAccess {
        std::function<bool()> IsOpen;
        std::function<TLineStatus()> Status;
    };

    explicit TStatusLightController(QObject *parent = nullptr);
    ~TStatusLightController() override;

    bool Watching() const { return m_watching; }
    void SetWatching(bool watching);
    // Whether the lights follow a port now (watching, and the port is open).
    bool Active() const { return m_timing.Running(); }

    // The port to watch (not owned; nullptr for none).
    TComPort *ComPort() const;
    void SetComPort(TComPort *port);
    void SetPortAccess(TPortAccess access);

    // Links to the lights (not owned; a light that is destroyed drops out by itself).
    TStatusLight *Light(TLight light) const { return m_lights[static_cast<std::size_t>(light)]; }
    void SetLight(TLight light, TStatusLight *statusLight);
    TStatusLight *CTSLight() const { return Light(TLight::CTS); }
    void SetCTSLight(TStatusLight *light) { SetLight(TLight::CTS, light); }
    TStatusLight *DSRLight() const { return Light(TLight::DSR); }
    void SetDSRLight(TStatusLight *light) { SetLight(TLight::DSR, light); }
    TStatusLight *DCDLight() const { return Light(TLight::DCD); }
    void SetDCDLight(TStatusLight *light) { SetLight(TLight::DCD, light); }
    TStatusLight *RINGLight() const { return Light(TLight::RING); }
    void SetRINGLight(TStatusLight *light) { SetLight(TLight::RING, light); }
    TStatusLight *TXDLight() const { return Light(TLight::TXD); }
    void SetTXDLight(TStatusLight *light) { SetLight(TLight::TXD, light); }
    TStatusLight *RXDLight() const { return Light(TLight::RXD); }
    void SetRXDLight(TStatusLight *light) { SetLight(TLight::RXD, light); }
    TStatusLight *ERRORLight() const { return Light(TLight::ERR); }
    void SetERRORLight(TStatusLight *light) { SetLight(TLight::ERR, light); }
    TStatusLight *BREAKLight() const { return Light(TLight::BRK); }
    void SetBREAKLight(TStatusLight *light) { SetLight(TLight::BRK, light); }

    const TStatusLightTiming &Timing() const { return m_timing; }
    bool TimerActive() const;

    // What the port connection calls: the open state changed, a data-available event came.
    void PortOpenChanged(bool open);
    void DataAvailable();
    // One tick of the timer.
    void Tick();

private:
    void UpdateActive();
    void ShowLights();

    bool m_watching = false;
    TPortAccess m_access;
    TStatusLightTiming m_timing;
    QTimer *m_timer = nullptr;
    std::array<QPointer<TStatusLight>, LightCount> m_lights;
    TPortLink m_link;
};
