#include "ComPort.h"
#include "Terminal.h"

#include <exception>
#include <string_view>

// The pane's link to a port lives in its own unit, so the pane and its screen can be used and
// tested without the serial layer.

TComPort *TTerminal::ComPort() const { return m_port.data(); }

void TTerminal::SetComPort(TComPort *port) {
    if (port != nullptr && port == m_port.data()) {
        return;
    }
    if (m_disconnectPort) {
        m_disconnectPort();
        m_disconnectPort = nullptr;
    }
    m_port = port;
    if (port == nullptr) {
        return;
    }

    // Every data-available handler reads the same bytes from the same start, so the pane takes
    // all of them for itself while the window's handler takes its own copy.
    const int handler = port->AddTriggerAvailHandler([this](std::uint16_t count) {
        if (!m_port) {
            return;
        }
        if (m_readBuffer.size() < count) {
            m_readBuffer.resize(count);
        }
        m_port->ReadBytes(m_readBuffer.data(), count);
        Feed(m_readBuffer.data(), count);
    });

    const QPointer<TComPort> guard(port);
    const QMetaObject::Connection typed =
        connect(this, &TTerminal::KeysTyped, port, [this, guard](const QByteArray &bytes) {
            // Keys typed while the port is closed, or while its output queue has no room for
            // them, are dropped.
            if (!guard || !guard->Open() ||
                static_cast<qsizetype>(guard->FreeOutputSpace()) < bytes.size()) {
                return;
            }
            try {
                guard->WriteString(std::string_view(bytes.constData(), bytes.size()));
            } catch (const std::exception &error) {
                emit Failure(QString::fromLocal8Bit(error.what()));
            }
        });

    m_disconnectPort = [guard, handler, typed] {
        QObject::disconnect(typed);
        if (guard) {
            guard->RemoveTriggerAvailHandler(handler);
        }
    };
}
