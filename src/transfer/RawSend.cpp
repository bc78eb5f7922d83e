#include "RawSend.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// Read from the file at a time: enough to fill any output queue in one go.
constexpr qsizetype ReadSize = 64 * 1024;
// The longest one turn of sending keeps the window's thread.
constexpr qint64 BusyLimitMs = 20;

} // namespace

TRawSend::TRawSend(QString path, TRawPacing pacing, TTransferLink link, QObject *parent)
    : TTransfer(std::move(link), parent), m_path(std::move(path)), m_pacing(std::move(pacing)) {
    m_name = QFileInfo(m_path).fileName();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!Running()) {
            return;
        }
        if (m_phase == TPhase::Waiting) {
            End(TEnd::Failed, QStringLiteral("the device did not answer line %1 within %2 ms")
                                  .arg(m_lines)
                                  .arg(m_pacing.TimeoutMs));
            return;
        }
        m_phase = TPhase::Sending;
        Step();
    });
}

std::size_t TRawSend::LineLength(const char *data, std::size_t size, bool more) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            return i + 1;
        }
        if (data[i] == '\r') {
            if (i + 1 < size) {
                return data[i + 1] == '\n' ? i + 2 : i + 1;
            }
            return more ? 0 : i + 1;
        }
    }
    return 0;
}

void TRawSend::Start() {
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        FailSoon(QStringLiteral("\"%1\" cannot be read: %2").arg(m_path, m_file.errorString()));
        return;
    }
    m_startFacts = SourceFacts(m_file.handle());
    m_total = m_startFacts.Size >= 0 ? m_startFacts.Size : m_file.size();
    Begin();
    m_since.start();
    Step();
}

void TRawSend::Cancel() {
    if (!Running()) {
        return;
    }
    m_timer->stop();
    m_link.Discard();
    End(TEnd::Cancelled);
}

void TRawSend::Pump() {
    if (Running() && (m_phase == TPhase::Sending || m_phase == TPhase::Draining)) {
        Step();
    }
}

qint64 TRawSend::Moved() const {
    const qint64 queued = m_link.Queued ? static_cast<qint64>(m_link.Queued()) : 0;
    return std::max<qint64>(0, m_moved - queued);
}

void TRawSend::Received(const char *data, std::size_t size) {
    if (!Running() || m_phase != TPhase::Waiting) {
        return;
    }
    // Only the tail that could start the prompt is kept between calls.
    m_heard.append(data, size);
    if (m_heard.find(m_pacing.Prompt) != std::string::npos) {
        m_heard.clear();
        m_timer->stop();
        m_phase = TPhase::Sending;
        Step();
        return;
    }
    const std::size_t keep = m_pacing.Prompt.empty() ? 0 : m_pacing.Prompt.size() - 1;
    if (m_heard.size() > keep) {
        m_heard.erase(0, m_heard.size() - keep);
    }
}

bool TRawSend::Fill() {
    if (m_at < m_buffer.size()) {
        return true;
    }
    if (m_atEnd) {
        return false;
    }
    m_buffer.resize(ReadSize);
    const qint64 n = m_file.read(m_buffer.data(), ReadSize);
    if (n < 0) {
        m_buffer.clear();
        m_link.Discard();
        End(TEnd::Failed,
            QStringLiteral("reading \"%1\" failed: %2").arg(m_path, m_file.errorString()));
        return false;
    }
    m_buffer.resize(n);
    m_at = 0;
    if (n == 0 || m_file.atEnd()) {
        m_atEnd = true;
    }
    return n > 0;
}

void TRawSend::WriteOut(std::size_t count) {
    m_link.Write(std::string_view(m_buffer.constData() + m_at, count));
    Advance(count);
}

void TRawSend::Advance(std::size_t count) {
    m_at += static_cast<qsizetype>(count);
    m_moved += static_cast<qint64>(count);
    emit Progress();
}

void TRawSend::PauseUntil(qint64 dueNs) {
    const qint64 now = m_since.nsecsElapsed();
    // Behind by more than a pause (the line or the machine was slower): start again from now.
    m_dueNs = dueNs < now - qint64(m_pacing.DelayMs) * 1000000 ? now : dueNs;
    m_phase = TPhase::Pausing;
    const qint64 leftNs = m_dueNs - now;
    m_timer->start(static_cast<int>(std::max<qint64>(0, (leftNs + 999999) / 1000000)));
}

void TRawSend::Step() {
    using TMode = TRawPacing::TMode;
    QElapsedTimer busy;
    busy.start();
    while (Running() && m_phase == TPhase::Sending) {
        if (busy.elapsed() >= BusyLimitMs) {
            // A line that keeps taking everything would keep the window from painting and
            // from seeing the user's keys: the rest goes on once the window had its turn.
            m_timer->start(0);
            return;
        }
        if (!Fill()) {
            if (!Running()) {
                return; // a read failed
            }
            m_phase = TPhase::Draining;
            break;
        }
        const char *data = m_buffer.constData() + m_at;
        const std::size_t left = static_cast<std::size_t>(m_buffer.size() - m_at);
        // Flat out fills the port's larger bulk queue, which has a room of its own.
        const std::size_t room = m_pacing.Mode == TMode::FlatOut
                                     ? left
                                     : static_cast<std::size_t>(std::max(0, m_link.FreeSpace()));
        if (room == 0) {
            return; // Pump comes when the port made room
        }
        switch (m_pacing.Mode) {
        case TMode::FlatOut: {
            // The port's thread writes it as the device takes it, the queue kept full.
            const std::size_t taken = m_link.WriteSome(std::string_view(data, left));
            Advance(taken);
            if (taken < left) {
                return; // the line is full: Pump comes when the port made room
            }
            break;
        }
        case TMode::ByteDelay:
            WriteOut(1);
            if (m_pacing.DelayMs > 0) {
                PauseUntil(m_dueNs + qint64(m_pacing.DelayMs) * 1000000);
            }
            break;
        case TMode::LineDelay:
        case TMode::WaitForText: {
            std::size_t line = LineLength(data, left, !m_atEnd);
            if (line == 0 && !m_atEnd && left < std::size_t(ReadSize)) {
                // The line goes on past the buffer: keep what is left and read on.
                m_buffer.remove(0, m_at);
                m_at = 0;
                const qsizetype kept = m_buffer.size();
                m_buffer.resize(kept + ReadSize);
                const qint64 n = m_file.read(m_buffer.data() + kept, ReadSize);
                if (n < 0) {
                    m_link.Discard();
                    End(TEnd::Failed, QStringLiteral("reading \"%1\" failed: %2")
                                          .arg(m_path, m_file.errorString()));
                    return;
                }
                m_buffer.resize(kept + n);
                if (n == 0 || m_file.atEnd()) {
                    m_atEnd = true;
                }
                continue;
            }
            const bool wholeLine = line != 0;
            if (!wholeLine) {
                line = left; // the last piece of the file, or a line longer than a read
            }
            const std::size_t take = std::min(room, line);
            WriteOut(take);
            if (take < line || !wholeLine) {
                break; // the rest of the line when there is room
            }
            ++m_lines;
            if (m_pacing.Mode == TMode::LineDelay) {
                if (m_pacing.DelayMs > 0) {
                    PauseUntil(m_dueNs + qint64(m_pacing.DelayMs) * 1000000);
                }
            } else {
                m_phase = TPhase::Waiting;
                m_heard.clear();
                m_timer->start(m_pacing.TimeoutMs);
            }
            break;
        }
        }
    }
    if (Running() && m_phase == TPhase::Draining && m_link.OutputEmpty()) {
        Finish();
    }
}

void TRawSend::Finish() {
    // A file cut short or rewritten while it went: what reached the line is neither the file
    // as it was nor as it is, and the user must hear it.
    m_warning = SourceChange(m_startFacts, m_file.handle(), m_path);
    m_file.close();
    End(TEnd::Done);
}
