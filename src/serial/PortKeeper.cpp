#include "PortKeeper.h"

#include "ComPort.h"

#include <exception>

TPortKeeper::TPortKeeper(TComPort *port, QObject *parent) : QObject(parent), m_port(port) {
    connect(port, &TComPort::OpenChanged, this, [this](bool open) {
        if (open) {
            PortOpened();
        }
    });
    connect(port, &TComPort::OpenFailed, this, &TPortKeeper::PortOpenFailed);
    connect(port, &TComPort::LineLost, this, &TPortKeeper::LineLost);
}

void TPortKeeper::PortOpened() {
    m_openDevice = m_port->DeviceName();
    if (Waiting()) {
        StopWaiting();
        emit Opened(true);
        return;
    }
    m_chosen = IdentifyDevice(m_openDevice);
    emit Opened(false);
}

void TPortKeeper::PortOpenFailed(const QString &reason) {
    if (Waiting()) {
        m_watch->TryFailed();
        return;
    }
    emit OpenFailed(reason);
}

void TPortKeeper::LineLost(const QString &reason) {
    StopWaiting();
    if (!m_chosen.Entry.isEmpty()) {
        m_watch = new TPortReturnWatch(m_chosen.Target(), this);
        connect(m_watch, &TPortReturnWatch::MayBeBack, this, &TPortKeeper::TryReopen);
    }
    emit Lost(reason);
}

void TPortKeeper::StopWaiting() {
    if (m_watch) {
        // It may be the watch whose signal is being handled.
        m_watch->disconnect(this);
        m_watch->deleteLater();
        m_watch = nullptr;
    }
}

// The same device is back: opened again as the user opened it, only at the place the device is
// now. The outcome comes to PortOpened or PortOpenFailed, at once for a local device, later for a
// remote one.
void TPortKeeper::TryReopen() {
    if (!m_watch || !m_port || m_port->State() != TPortState::Closed) {
        return;
    }
    try {
        m_port->Reopen(m_chosen.OpenPath());
    } catch (const std::exception &) {
        if (m_watch) {
            m_watch->TryFailed();
        }
    }
}
