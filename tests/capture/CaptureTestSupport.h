#pragma once

#include "Capture.h"
#include "CaptureLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <thread>

// The whole of a file, or an empty array when it cannot be read.
inline QByteArray ReadWhole(const QString &fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The local date and time of a tap time as ParseCaptureLog counts it, worked out by Qt's own
// time-zone code rather than the writer's.
inline std::int64_t LocalMsOf(TPortTap::TTime time) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time / 1000, Qt::LocalTime);
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
}

// Polls `done` until it holds or `bound` has passed; says whether it held.
inline bool WaitFor(const std::function<bool()> &done,
                    std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
