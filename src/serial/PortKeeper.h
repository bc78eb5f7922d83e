#pragma once

#include "PortReturn.h"

#include <QObject>
#include <QPointer>
#include <QString>

class TComPort;

// Keeps the port the user chose. The device of each opening the user makes is remembered (its
// by-id link is looked up at once: a USB adapter's is gone by the time its line is lost). When
// the line is lost, the keeper waits for that device to come back, without polling, and opens
// it again with the same number and line settings where it is now.
class TPortKeeper : public QObject {
    Q_OBJECT

public:
    explicit TPortKeeper(TComPort *port, QObject *parent = nullptr);

    // Whether it waits for a lost port's device to come back.
    bool Waiting() const { return m_watch != nullptr; }
    // Ends the wait (another choice, or the port closed by the user).
    void StopWaiting();
    // The device the port has, or had when its line was lost.
    QString OpenDevice() const { return m_openDevice; }

signals:
    // The port opened on the user's choice, or on the device that came back (`takenBack`).
    void Opened(bool takenBack);
    // An opening the user made failed later (a remote port's server did not answer); an opening
    // of the device that came back that fails is tried again without a word.
    void OpenFailed(const QString &reason);
    // The line was lost and the wait for the device began (when the device is known).
    void Lost(const QString &reason);

private:
    void PortOpened();
    void PortOpenFailed(const QString &reason);
    void LineLost(const QString &reason);
    void TryReopen();

    QPointer<TComPort> m_port;
    TDeviceIdentity m_chosen;
    QString m_openDevice;
    QPointer<TPortReturnWatch> m_watch;
};
