#pragma once

#include "ComPort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

// Opens the port and waits for the outcome, as the window sees it when it comes: returns with
// the port open, or throws EComPortError with the reason. A local device is normally open when
// SetOpen returns; on a busy machine, or for a remote port, the outcome comes a little later.
inline void OpenNow(TComPort &port) {
    port.SetOpen(true);
    // The port's own time limits end every opening; this only bounds a broken one.
    const QDeadlineTimer deadline(30000);
    while (port.Opening() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!port.Open()) {
        throw EComPortError(port.LastOpenError().toStdString());
    }
}
