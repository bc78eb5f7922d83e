/*
 * Shared helpers that let a test drive the event-based port as if its calls were blocking.
 * WaitUntil pumps the event loop until a condition holds, and ApplyNow builds on it to turn the
 * port's signals into a return or an exception. The fixture ties a pseudo-terminal to port 1 and
 * gathers what arrives there.
 */
#include "PortTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>

#include <random>
#include <thread>

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of zero.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ApplyNow(TComPort &port, const TLineSettings &line) {
    // Taken before the request, which may change both state and settings. A closed port or
    // unchanged settings bring no wait.
    const bool answered = port.State() != TPortState::Closed && line != port.LineSettings();
    QString refusal;
    bool done = false;
    const QMetaObject::Connection applied =
        QObject::connect(&port, &TComPort::LineSettingsApplied, [&] { done = true; });
    const QMetaObject::Connection refused =
        QObject::connect(&port, &TComPort::LineSettingsRefused, [&](const QString &reason) {
            refusal = reason;
            done = true;
        });
    port.SetLineSettings(line);
    if (answered) {
        // A port that closes meanwhile also ends the wait.
        WaitUntil([&] { return done || port.State() == TPortState::Closed; },
                  std::chrono::seconds(30));
    }
    // The handlers refer to local variables, so they must be gone before this function returns or
    // throws.
    QObject::disconnect(applied);
    QObject::disconnect(refused);
    if (!refusal.isEmpty()) {
        throw EComPortError(refusal.toStdString());
    }
}

TLineSettings WithBaud(const TComPort &port, std::int32_t baud) {
    TLineSettings line = port.LineSettings();
    line.Baud = baud;
    return line;
}

TLineSettings WithStopBits(const TComPort &port, TStopBits stopBits) {
    TLineSettings line = port.LineSettings();
    line.StopBits = stopBits;
    return line;
}

int OpenFdCount() {
    // The System filter brings in pipes, sockets and devices, which Files alone would leave out.
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

QByteArray RandomBytes(std::size_t count, unsigned seed) {
    // The same seed gives the same bytes, so a failure can be repeated.
    std::mt19937 random(seed);
    QByteArray bytes(static_cast<qsizetype>(count), '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[static_cast<qsizetype>(i)] = static_cast<char>(random() & 0xFF);
    }
    // Make sure every value occurs, whatever the seed gave.
    for (int value = 0; value < 256 && static_cast<std::size_t>(value) < count; ++value) {
        // A count of 256 or more starts with 0 to 255 in order; a count of 10 gives just 0 to 9.
        bytes[value] = static_cast<char>(value);
    }
    return bytes;
}

// `ports` takes its path from `pty`, which must therefore be declared first.
PortFixture::PortFixture() : ports(QStringList{QString::fromStdString(pty.devicePath())}) {}

void PortFixture::OpenAndCollect() {
    port->SetComNumber(1);
    OpenNow(*port);
    port->AddTriggerAvailHandler([this](std::uint16_t count) {
        QByteArray block(count, '\0');
        port->ReadBytes(block.data(), count);
        received += block;
    });
}
