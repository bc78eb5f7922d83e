/*
 * Collects what a view attaches to a port so that one Unlink undoes it; Relink comes first, since
 * it drops earlier additions.
 */
#include "PortLink.h"

#include "ComPort.h"

TComPort *TPortLink::Port() const { return static_cast<TComPort *>(m_port.data()); }

bool TPortLink::Relink(TComPort *port) {
    // Null never counts as already linked, so kept connections are cleared even after the port is
    // destroyed.
    if (port != nullptr && port == Port()) {
        return false;
    }
    Unlink();
    m_port = port;
    return true;
}

void TPortLink::Unlink() {
    for (const QMetaObject::Connection &connection : m_connections) {
        QObject::disconnect(connection);
    }
    m_connections.clear();
    if (TComPort *port = Port()) {
        for (const int handler : m_handlers) {
            port->RemoveTriggerAvailHandler(handler);
        }
    }
    m_handlers.clear();
    m_port = nullptr;
}

void TPortLink::AddHandler(std::function<void(std::uint16_t count)> handler) {
    // With no port linked, the handler is dropped silently.
    if (TComPort *port = Port()) {
        m_handlers.push_back(port->AddTriggerAvailHandler(std::move(handler)));
    }
}

void TPortLink::Keep(const QMetaObject::Connection &connection) {
    m_connections.push_back(connection);
}
