/*
 * Keeps the running and ended flags of a transfer, so that whichever path ends it first decides
 * the one Finished signal.
 */
#include "Transfer.h"

#include <QTimer>

TTransfer::TTransfer(TTransferLink link, QObject *parent)
    : QObject(parent), m_link(std::move(link)) {}

void TTransfer::Begin() {
    m_running = true;
    m_clock.start();
}

void TTransfer::LineGone(const QString &reason) {
    if (m_running) {
        End(TEnd::Failed, reason);
    }
}

void TTransfer::End(TEnd end, const QString &reason) {
    if (m_ended) {
        return;
    }
    // Set before the signal, so a handler that calls End again changes nothing.
    m_ended = true;
    m_running = false;
    emit Finished(end, reason);
}

void TTransfer::FailSoon(const QString &reason) {
    QTimer::singleShot(0, this, [this, reason] { End(TEnd::Failed, reason); });
}
