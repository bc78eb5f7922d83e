#include "ComPort.h"
#include "Terminal.h"

#include <exception>
#include <string_view>

// The pane's link to a port lives in its own unit, so the pane and its screen can be used and
// tested without a port.

TComPort *TTerminal::ComPort() const { return m_link.Port(); }

void TTerminal::SetComPort(TComPort *port) {
    if (!m_link.Relink(port) || port == nullptr) {
        return;
    }
    // Every data-available handler reads the same bytes from the same start, so the pane takes
    // all of them for itself while the window's handler takes its own copy.
    m_link.AddHandler([this](std::uint16_t count) {
        TComPort *linked = m_link.Port();
        if (!linked) {
            return;
        }
        if (m_readBuffer.size() < count) {
            m_readBuffer.resize(count);
        }
        linked->ReadBytes(m_readBuffer.data(), count);
        Feed(m_readBuffer.data(), count);
    });

    const QPointer<TComPort> guard(port);
    m_link.Keep(connect(this, &TTerminal::KeysTyped, port, [this, guard](const QByteArray &bytes) {
        // Keys typed while the port is closed, or while its output queue has no room for them,
        // are dropped.
        if (!guard || !guard->Open() ||
            static_cast<qsizetype>(guard->FreeOutputSpace()) < bytes.size()) {
            return;
        }
        try {
            // On the board just before they go, as every other sent byte.
            emit KeysSent(bytes);
            guard->WriteString(std::string_view(bytes.constData(), bytes.size()));
        } catch (const std::exception &error) {
            emit Failure(QString::fromLocal8Bit(error.what()));
        }
    }));
}
