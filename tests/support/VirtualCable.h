#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>

// A serial device that can be pulled out and plugged back in: socat makes a pseudo-terminal and
// a link to it at a fixed path (the device the program opens); the far end of the line is
// socat's standard input and output. Pulling ends socat, which closes the line and removes the
// link; plugging in again starts a new socat with a new pseudo-terminal behind the same link.
class VirtualCable {
public:
    explicit VirtualCable(QString linkPath);
    ~VirtualCable();
    VirtualCable(const VirtualCable &) = delete;
    VirtualCable &operator=(const VirtualCable &) = delete;

    const QString &LinkPath() const { return m_link; }
    // Empty when socat is installed; otherwise why not (the test skips).
    static QString Problem();

    // Starts socat and waits for the link; false when it did not come.
    bool Plug();
    // Ends socat and waits until the link is gone.
    void Pull();
    bool Plugged() const;
    // Whether the process has the device behind the link open: the program's side of the line
    // as the system sees it, since socat keeps the pseudo-terminal's other side to itself.
    bool HeldBy(qint64 pid) const;

    // The far end writes bytes to the device, or reads what the device sent.
    void Write(const QByteArray &bytes);
    QByteArray Read(int count, std::chrono::milliseconds timeout);
    QByteArray ReadAvailable(std::chrono::milliseconds timeout);

private:
    QString m_link;
    std::unique_ptr<QProcess> m_socat;
    QByteArray m_pending;
};
