/*
 * Connects a transfer and a port in both directions. LinkToPort wraps the port in callbacks
 * through which the transfer queues its output, and TTransferBinding turns the port's signals and
 * incoming bytes into calls on the transfer. Both sides hold the port through a QPointer, so it
 * may be destroyed while a link or a binding still exists.
 */
#include "PortTransfer.h"

#include "ComPort.h"

#include <QTimer>

TTransferLink LinkToPort(TComPort *port, std::function<void(std::string_view bytes)> show) {
    const QPointer<TComPort> guard(port);
    TTransferLink link;
    link.FreeSpace = [guard] { return guard && guard->Open() ? int(guard->FreeOutputSpace()) : 0; };
    // A destroyed port counts as empty, while a closed one is still asked for its queue.
    link.OutputEmpty = [guard] { return !guard || guard->QueuedOutput() == 0; };
    link.WriteSome = [guard, show](std::string_view bytes) -> std::size_t {
        if (!guard || !guard->Open() || bytes.empty()) {
            return 0;
        }
        // Only the part taken is shown: when 60 of 100 bytes fit, `show` gets the first 60 and the
        // caller must offer the other 40 again.
        const std::size_t taken = guard->WriteSome(bytes);
        if (taken > 0 && show) {
            show(bytes.substr(0, taken));
        }
        return taken;
    };
    link.Write = [guard, show = std::move(show)](std::string_view bytes) {
        if (!guard || !guard->Open() || bytes.empty()) {
            return;
        }
        if (show) {
            show(bytes);
        }
        guard->WriteString(bytes);
    };
    link.Queued = [guard]() -> std::size_t { return guard ? guard->QueuedOutput() : 0; };
    link.Discard = [guard] {
        if (guard) {
            guard->DiscardOutput();
        }
    };
    return link;
}

TTransferBinding::TTransferBinding(TComPort *port, TTransfer *transfer, QObject *parent)
    : QObject(parent), m_port(port), m_transfer(transfer) {
    connect(port, &TComPort::OutputSpaceFreed, this, [this] {
        if (m_transfer) {
            m_transfer->Pump();
        }
    });
    connect(port, &TComPort::LineLost, this, [this](const QString &reason) {
        if (m_transfer) {
            m_transfer->LineGone(QStringLiteral("the line was lost: %1").arg(reason));
        }
    });
    connect(port, &TComPort::OpenChanged, this, [this](bool open) {
        // A lost line closes the port first and tells why right after: the closing is told
        // once that had its turn.
        if (!open) {
            // With `this` as context, the delayed call is dropped if the binding is destroyed
            // first.
            QTimer::singleShot(0, this, [this] {
                if (m_transfer) {
                    m_transfer->LineGone(QStringLiteral("the port was closed"));
                }
            });
        }
    });
    // This handler is no Qt connection, so nothing disconnects it automatically; the destructor
    // needs the number to remove it before the captured `this` dangles.
    m_handler = port->AddTriggerAvailHandler([this](std::uint16_t count) {
        if (!m_port || !m_transfer) {
            return;
        }
        m_buffer.resize(count);
        m_port->ReadBytes(m_buffer.data(), count);
        m_transfer->Received(m_buffer.data(), count);
    });
}

TTransferBinding::~TTransferBinding() {
    if (m_port && m_handler >= 0) {
        m_port->RemoveTriggerAvailHandler(m_handler);
    }
}
