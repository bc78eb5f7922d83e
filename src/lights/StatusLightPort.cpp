#include "ComPort.h"
#include "StatusLightController.h"

// The controller's link to a port lives in its own unit, so the controller and its timing can be
// used and tested without a port.

TComPort *TStatusLightController::ComPort() const { return m_link.Port(); }

void TStatusLightController::SetComPort(TComPort *port) {
    if (!m_link.Relink(port)) {
        return;
    }
    if (port == nullptr) {
        SetPortAccess({});
        return;
    }
    m_link.AddHandler([this](std::uint16_t) { DataAvailable(); });
    m_link.Keep(
        connect(port, &TComPort::OpenChanged, this, &TStatusLightController::PortOpenChanged));
    // A port that goes away counts as closed; the guard reads as empty by then.
    m_link.Keep(connect(port, &QObject::destroyed, this, [this] { UpdateActive(); }));
    const QPointer<TComPort> guard(port);
    SetPortAccess({[guard] { return guard && guard->Open(); },
                   [guard] { return guard ? guard->LineStatus() : TLineStatus{}; }});
}
