#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// What is kept of the port the user chose, to know that device again when it comes back.
struct TDeviceIdentity {
    // The map entry the user chose: a device path, a /dev/serial/by-id link or a remote URL.
    QString Entry;
    // The /dev/serial/by-id link of the device when it has a USB serial number, else empty. A
    // USB adapter may come back under another name (ttyUSB1 for ttyUSB0) and another adapter may
    // take the old name; the serial number in this link tells them apart.
    QString ById;

    // What to wait for: the by-id link when there is one, else the entry itself.
    QString Target() const { return ById.isEmpty() ? Entry : ById; }
    // What to open once the target is back: the device the by-id link leads to, else the entry.
    QString OpenPath() const;
};

// The identity of an entry that was just opened (its by-id link must be looked up while the
// device is there). The folders are parameters so that tests can give their own.
TDeviceIdentity IdentifyDevice(const QString &entry,
                               const QString &byIdFolder = QStringLiteral("/dev/serial/by-id"),
                               const QString &ttyClassFolder = QStringLiteral("/sys/class/tty"));

// Waits for a lost port's target to come back and says when a try to open it again is worth
// making: a local path is watched with inotify on the folders that lead to it (no polling), and
// the signal comes only while the path leads to a character device; any other target (a remote
// URL) is worth a try every half second. Signals come at most twice a second. When a try fails,
// the owner calls TryFailed and the wait goes on; a device that is present but cannot be opened
// yet (a permission set a moment later, another program probing it) is tried again each second.
class TPortReturnWatch : public QObject {
    Q_OBJECT

public:
    explicit TPortReturnWatch(const QString &target, QObject *parent = nullptr);
    ~TPortReturnWatch() override;

    QString Target() const { return m_target; }
    void TryFailed();

    static constexpr int MinimumTryInterval = 500; // milliseconds
    static constexpr int PresentRetryInterval = 1000;

signals:
    void MayBeBack();

private:
    bool IsLocal() const;
    void ArmWatches();
    void OnEvents();
    void Look();
    void ScheduleTry(int delay);
    void Try();

    QString m_target;
    int m_inotify = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QString> m_watches; // watch descriptor -> folder
    QTimer *m_tryTimer = nullptr;
    QElapsedTimer m_sinceTry;
};
