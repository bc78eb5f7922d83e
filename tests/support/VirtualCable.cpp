/*
 * Imitates a serial cable that can be plugged in and pulled out, using a socat process that joins
 * a pseudo-terminal, reachable through a fixed link, to its own standard input and output. Write
 * and the two read methods are the far end of the line and go through those pipes. Bytes received
 * but not yet asked for wait in m_pending, which both read methods share and Plug() empties.
 */
#include "VirtualCable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

VirtualCable::VirtualCable(QString linkPath) : m_link(std::move(linkPath)) {}

VirtualCable::~VirtualCable() { Pull(); }

QString VirtualCable::Problem() {
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) {
        return QStringLiteral("socat is not installed (scripts/setup installs it)");
    }
    return {};
}

bool VirtualCable::Plug() {
    Pull();
    m_pending.clear();
    m_socat = std::make_unique<QProcess>();
    // Keeps socat's error messages out of the bytes that are read as line data.
    m_socat->setProcessChannelMode(QProcess::SeparateChannels);
    m_socat->setReadChannel(QProcess::StandardOutput);
    // raw and echo=0 make the pseudo-terminal pass every byte as it is, both ways.
    m_socat->start(QStringLiteral("socat"),
                   {QStringLiteral("PTY,link=%1,raw,echo=0").arg(m_link), QStringLiteral("STDIO")});
    if (!m_socat->waitForStarted(5000)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // The link is made last, once the pseudo-terminal is set up.
    while (!QFileInfo(m_link).exists()) {
        // Also stops waiting when socat has ended, since the link would then never come.
        if (timer.elapsed() > 10000 || m_socat->state() != QProcess::Running) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

void VirtualCable::Pull() {
    if (!m_socat) {
        return;
    }
    m_socat->terminate();
    if (!m_socat->waitForFinished(5000)) {
        m_socat->kill();
        m_socat->waitForFinished(5000);
    }
    m_socat.reset();
    QElapsedTimer timer;
    timer.start();
    // Asks for the link itself, because exists() follows it and is already false once the
    // pseudo-terminal is gone. The limit covers a killed socat, which cannot remove its link.
    while (QFileInfo(m_link).isSymLink() && timer.elapsed() < 5000) {
        QThread::msleep(10);
    }
}

bool VirtualCable::Plugged() const { return m_socat && m_socat->state() == QProcess::Running; }

// Resolves the link to the real device and looks for it among the targets of the process's open
// descriptors in /proc. A process whose descriptors cannot be listed counts as not holding it.
bool VirtualCable::HeldBy(qint64 pid) const {
    const QString device = QFileInfo(m_link).canonicalFilePath();
    if (!Plugged() || device.isEmpty()) {
        return false;
    }
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(name)) == device) {
            return true;
        }
    }
    return false;
}

void VirtualCable::Write(const QByteArray &bytes) {
    if (Plugged()) {
        m_socat->write(bytes);
        // QProcess only buffers a write; without an event loop, this wait is what passes the bytes
        // to socat.
        m_socat->waitForBytesWritten(5000);
    }
}

QByteArray VirtualCable::Read(int count, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (m_pending.size() < count && Plugged() && timer.elapsed() < timeout.count()) {
        // Bytes already buffered are taken first, as waitForReadyRead waits for new ones.
        if (m_socat->bytesAvailable() > 0 ||
            m_socat->waitForReadyRead(static_cast<int>(timeout.count() - timer.elapsed()))) {
            m_pending += m_socat->readAll();
        }
    }
    // Hands out at most count bytes and keeps the rest for the next call: of 10 bytes received, a
    // Read of 4 leaves 6. After a timeout the result may be shorter than count.
    const QByteArray out = m_pending.left(count);
    m_pending.remove(0, out.size());
    return out;
}

QByteArray VirtualCable::ReadAvailable(std::chrono::milliseconds timeout) {
    if (Plugged() && m_socat->waitForReadyRead(static_cast<int>(timeout.count()))) {
        m_pending += m_socat->readAll();
    }
    QByteArray out;
    // Returns everything held, including what an earlier Read left over, and leaves m_pending
    // empty.
    std::swap(out, m_pending);
    return out;
}
