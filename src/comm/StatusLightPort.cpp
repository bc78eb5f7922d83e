#include "ComPort.h"
#include "StatusLightController.h"

// The controller's link to a port lives in its own unit, so the controller and its timing can be
// used and tested without the serial layer.

TComPort *TStatusLightController::ComPort() const { return m_port.data(); }

void TStatusLightController::SetComPort(TComPort *port) {
    if (port != nullptr && port == m_port.data()) {
        return;
    }
    if (m_disconnectPort) {
        m_disconnectPort();
        m_disconnectPort = nullptr;
    }
    m_port = port;
    if (port == nullptr) {
        SetPortAccess({});
        return;
    }

    const QPointer<TComPort> guard(port);
    const int handler = port->AddTriggerAvailHandler([this](std::uint16_t) { DataAvailable(); });
    const QMetaObject::Connection opened =
        connect(port, &TComPort::OpenChanged, this, &TStatusLightController::PortOpenChanged);
    // A port that goes away counts as closed; the guard reads as empty by then.
    const QMetaObject::Connection destroyed =
        connect(port, &QObject::destroyed, this, [this] { UpdateActive(); });
    m_disconnectPort = [guard, handler, opened, destroyed] {
        QObject::disconnect(opened);
        QObject::disconnect(destroyed);
        if (guard) {
            guard->RemoveTriggerAvailHandler(handler);
        }
    };
    SetPortAccess({[guard] { return guard && guard->Open(); },
                   [guard] { return guard ? guard->LineStatus() : TLineStatus{}; }});
}
