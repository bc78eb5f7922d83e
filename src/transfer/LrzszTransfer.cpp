#include "LrzszTransfer.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Read from the program at a time, at most.
constexpr int ReadPiece = 16 * 1024;
// The cancel the protocols share: CAN ten times, then as many backspaces to clear them from a
// far end that is not in a transfer (any more).
const QByteArray CancelSequence = QByteArray(10, '\x18') + QByteArray(10, '\x08');

QString ProgramName(TFileProtocol protocol, TLrzszTransfer::TWay way) {
    const bool send = way == TLrzszTransfer::TWay::Send;
    switch (protocol) {
    case TFileProtocol::Xmodem:
    case TFileProtocol::Xmodem1K:
        return send ? QStringLiteral("sx") : QStringLiteral("rx");
    case TFileProtocol::Ymodem:
        return send ? QStringLiteral("sb") : QStringLiteral("rb");
    case TFileProtocol::Zmodem:
        break;
    }
    return send ? QStringLiteral("sz") : QStringLiteral("rz");
}

} // namespace

TLrzszTransfer::TLrzszTransfer(TFileProtocol protocol, TWay way, QString path, TTransferLink link,
                               QObject *parent)
    : TTransfer(std::move(link), parent), m_protocol(protocol), m_way(way),
      m_path(std::move(path)) {
    m_name = QFileInfo(m_path).fileName();
    if (m_way == TWay::Receive &&
        (m_protocol == TFileProtocol::Ymodem || m_protocol == TFileProtocol::Zmodem)) {
        m_names = std::make_unique<TIncomingNames>(m_protocol == TFileProtocol::Ymodem
                                                       ? TIncomingNames::TProtocol::Ymodem
                                                       : TIncomingNames::TProtocol::Zmodem);
        m_name.clear(); // told by the sender
    }
    if (m_way == TWay::Receive && m_protocol != TFileProtocol::Zmodem) {
        m_blocks = std::make_unique<TXmodemBlocks>(m_protocol == TFileProtocol::Ymodem);
    }
    m_silence = new QTimer(this);
    m_silence->setSingleShot(true);
    connect(m_silence, &QTimer::timeout, this, [this] {
        if (Running() && m_failure.isEmpty() && !m_cancelled) {
            m_failure = QStringLiteral("the far end stopped answering: nothing came for %1 s")
                            .arg(m_silenceLimitMs / 1000.0);
            EndProcess();
        }
    });
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            // It did not stop in time.
            m_process->kill();
        }
    });
}

TLrzszTransfer::~TLrzszTransfer() {
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

QString TLrzszTransfer::FindProgram(const QString &name) {
    return QStandardPaths::findExecutable(name);
}

QString TLrzszTransfer::Program() const { return ProgramName(m_protocol, m_way); }

QStringList TLrzszTransfer::Arguments() const {
    // -vv (sending) and -vvv (receiving) give the progress reports; binary: the file's bytes as
    // they are.
    QStringList arguments{m_way == TWay::Send ? QStringLiteral("-vv") : QStringLiteral("-vvv"),
                          QStringLiteral("-b")};
    if (m_protocol == TFileProtocol::Xmodem1K && m_way == TWay::Send) {
        arguments << QStringLiteral("-k");
    }
    if ((m_protocol == TFileProtocol::Xmodem || m_protocol == TFileProtocol::Xmodem1K) &&
        m_way == TWay::Receive) {
        // 16-bit CRC rather than the checksum (the count of what comes relies on it too).
        arguments << QStringLiteral("-c");
    }
    // The file, after "--" so that a name starting with '-' is not taken for an option. The
    // receiving programs refuse a path (they run in the folder they write into).
    if (m_way == TWay::Send) {
        arguments << QStringLiteral("--") << m_path;
    } else if (m_protocol == TFileProtocol::Xmodem || m_protocol == TFileProtocol::Xmodem1K) {
        arguments << QStringLiteral("--") << QFileInfo(m_path).fileName();
    }
    return arguments;
}

std::optional<TLrzszTransfer::TProgress> TLrzszTransfer::ParseProgress(const QString &line) {
    static const QRegularExpression pattern(
        QStringLiteral("Bytes (?:Sent|received):\\s*(\\d+)(?:\\s*/\\s*(\\d+))?"));
    static const QRegularExpression sectors(
        QStringLiteral("^[XY]modem sectors/kbytes sent:\\s*(\\d+)\\s*/"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        const QRegularExpressionMatch sent = sectors.match(line);
        if (!sent.hasMatch()) {
            return std::nullopt;
        }
        TProgress progress;
        progress.Moved = sent.captured(1).toLongLong() * 128;
        return progress;
    }
    TProgress progress;
    progress.Moved = match.captured(1).toLongLong();
    if (match.hasCaptured(2) && !match.captured(2).isEmpty()) {
        progress.Total = match.captured(2).toLongLong();
    }
    return progress;
}

void TLrzszTransfer::Start() {
    const QString program = FindProgram(Program());
    if (program.isEmpty()) {
        FailSoon(QStringLiteral("\"%1\" is not installed; install the package %2 to move files "
                                "with XMODEM, YMODEM and ZMODEM")
                     .arg(Program(), Package()));
        return;
    }
    if (m_way == TWay::Receive) {
        const QFileInfo target(m_path);
        m_folder = m_names
                       ? std::make_unique<TReceiveFolder>(m_path)
                       : std::make_unique<TReceiveFolder>(target.absolutePath(), target.fileName());
        if (!m_folder->Problem().isEmpty()) {
            FailSoon(QStringLiteral("files cannot be received: %1").arg(m_folder->Problem()));
            m_folder.reset();
            return;
        }
    }
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        FailSoon(QStringLiteral("no connection to \"%1\" could be made: %2")
                     .arg(Program(), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    m_socket = pair[0];
    const int child = pair[1];
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    m_readable = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    m_writable = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_readable, &QSocketNotifier::activated, this, &TLrzszTransfer::Pump);
    connect(m_writable, &QSocketNotifier::activated, this, &TLrzszTransfer::WriteToProgram);

    m_process = new QProcess(this);
    m_process->setProgram(program);
    // The program's standard input and output are the other end of the pair.
    m_process->setChildProcessModifier([child] {
        ::dup2(child, 0);
        ::dup2(child, 1);
    });
    m_process->setArguments(Arguments());
    if (m_way == TWay::Receive) {
        // The program writes into a private folder of its own; finished files are moved out.
        m_process->setWorkingDirectory(m_folder->WorkPath());
    }
    connect(m_process, &QProcess::readyReadStandardError, this, &TLrzszTransfer::ReadErrors);
    connect(m_process, &QProcess::finished, this, &TLrzszTransfer::ProcessEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            End(TEnd::Failed, QStringLiteral("\"%1\" could not be started: %2")
                                  .arg(Program(), m_process->errorString()));
        }
    });
    if (m_way == TWay::Send) {
        QFileInfo info(m_path);
        m_total = info.size();
    }
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    Begin();
    m_process->start();
    ::close(child);
}

void TLrzszTransfer::Pump() {
    if (m_socket < 0) {
        return;
    }
    for (;;) {
        if (!m_fromProgram.isEmpty()) {
            const int room = m_link.FreeSpace();
            if (room <= 0) {
                // Nothing more is read until the port made room: the program waits meanwhile.
                m_readable->setEnabled(false);
                return;
            }
            const qsizetype take = std::min<qsizetype>(room, m_fromProgram.size());
            m_link.Write(
                std::string_view(m_fromProgram.constData(), static_cast<std::size_t>(take)));
            m_fromProgram.remove(0, take);
            continue;
        }
        char buffer[ReadPiece];
        const ssize_t n = ::read(m_socket, buffer, sizeof buffer);
        if (n > 0) {
            // A program being stopped has nothing more to say to the far end: the cancel that
            // follows its end is sent from here, at once.
            if (!m_stopping) {
                m_fromProgram.append(buffer, n);
            }
            continue;
        }
        // Nothing now (or the program closed its end): wait for more.
        m_readable->setEnabled(n < 0 &&
                               (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
        return;
    }
}

void TLrzszTransfer::WriteToProgram() {
    while (!m_toProgram.isEmpty() && m_socket >= 0) {
        // (A program that ended makes this fail with EPIPE, not a signal.)
        const ssize_t n = ::send(m_socket, m_toProgram.constData(),
                                 static_cast<std::size_t>(m_toProgram.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_toProgram.clear(); // the program is gone; its end tells the rest
            }
            break;
        }
        m_toProgram.remove(0, n);
    }
    if (m_writable) {
        m_writable->setEnabled(!m_toProgram.isEmpty());
    }
}

void TLrzszTransfer::Received(const char *data, std::size_t size) {
    if (!Running() || !m_process || m_cancelled || !m_failure.isEmpty()) {
        return;
    }
    if (size > 0) {
        m_silence->start(m_silenceLimitMs);
    }
    std::size_t pass = size;
    if (m_names) {
        const std::size_t before = m_names->Names();
        pass = m_names->Feed(reinterpret_cast<const std::uint8_t *>(data), size);
        if (m_names->Names() != before) {
            // The sender goes on to the next file only once the program acknowledged the one
            // before, which it closed first: it is whole and leaves the private folder now,
            // before the program sees the new name.
            if (m_folder) {
                m_folder->MoveFinished(static_cast<pid_t>(m_process->processId()));
            }
            m_name = TReceiveFolder::Shown(m_names->LastName());
            m_moved = 0;
            m_total = -1;
            emit Progress();
        }
    }
    if (m_blocks && m_blocks->Feed(reinterpret_cast<const std::uint8_t *>(data), pass)) {
        m_moved = m_blocks->Moved();
        m_total = m_blocks->Size();
        emit Progress();
    }
    if (pass > 0) {
        m_toProgram.append(data, static_cast<qsizetype>(pass));
        WriteToProgram();
    }
    if (m_names && m_names->Refused() && m_failure.isEmpty()) {
        m_failure = QStringLiteral("the sender named a file \"%1\", which is not kept: a name "
                                   "with a folder part or \"..\" could be written outside the "
                                   "folder")
                        .arg(QString::fromLocal8Bit(m_names->RefusedName().c_str()));
        EndProcess();
    }
}

void TLrzszTransfer::ReadErrors() {
    m_errors += m_process->readAllStandardError();
    // Progress reports end with a carriage return, messages with a line feed.
    for (;;) {
        qsizetype end = -1;
        for (qsizetype i = 0; i < m_errors.size(); ++i) {
            if (m_errors[i] == '\r' || m_errors[i] == '\n') {
                end = i;
                break;
            }
        }
        if (end < 0) {
            break;
        }
        const QString line = QString::fromLocal8Bit(m_errors.left(end)).trimmed();
        m_errors.remove(0, end + 1);
        if (line.isEmpty()) {
            continue;
        }
        if (const auto progress = ParseProgress(line)) {
            if (m_blocks) {
                continue; // counted from the line, which knows the block size
            }
            // The XMODEM and YMODEM senders count the batch's closing header as sectors sent
            // anew: their count only ever grows for the one file sent.
            m_moved = m_protocol == TFileProtocol::Zmodem ? progress->Moved
                                                          : std::max(m_moved, progress->Moved);
            if (progress->Total >= 0) {
                m_total = progress->Total;
            }
            if (m_total >= 0) {
                m_moved = std::min(m_moved, m_total); // the last sector's padding
            }
            emit Progress();
            continue;
        }
        // The programs repeat a sender's name in their messages: its control characters are
        // shown escaped, never handed on as they are.
        m_lastMessage = TReceiveFolder::Shown(line.toLocal8Bit().toStdString());
    }
}

void TLrzszTransfer::EndProcess() {
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        return;
    }
    // What the program wrote and did not go out is dropped; the programs answer an interrupt by
    // giving up the transfer and ending. Whatever it writes meanwhile (file data it was still
    // sending, its own cancel) stays here: the far end gets one clean cancel once it ended.
    m_stopping = true;
    m_fromProgram.clear();
    m_toProgram.clear();
    m_link.Discard();
    ::kill(static_cast<pid_t>(m_process->processId()), SIGINT);
    m_killTimer->start(CancelGraceMs);
    Pump();
}

void TLrzszTransfer::SendOwnCancel() {
    m_link.Discard();
    if (m_link.FreeSpace() >= CancelSequence.size()) {
        m_link.Write(std::string_view(CancelSequence.constData(),
                                      static_cast<std::size_t>(CancelSequence.size())));
    }
}

void TLrzszTransfer::Cancel() {
    if (!Running() || m_cancelled) {
        return;
    }
    m_cancelled = true;
    EndProcess();
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        SettleFiles(false);
        End(TEnd::Cancelled);
    }
}

void TLrzszTransfer::SettleFiles(bool whole) {
    if (m_folder) {
        m_folder->Settle(whole);
    }
}

QStringList TLrzszTransfer::FileLines() const {
    QStringList lines;
    if (m_folder) {
        for (const TReceivedFile &file : m_folder->Files()) {
            lines << file.Line();
        }
    }
    return lines;
}

void TLrzszTransfer::LineGone(const QString &reason) {
    if (!Running()) {
        return;
    }
    if (m_failure.isEmpty()) {
        m_failure = reason;
    }
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
    }
    if (m_readable) {
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
    }
    SettleFiles(false);
    End(TEnd::Failed, m_failure);
}

QString TLrzszTransfer::FailureReason(int exitCode) const {
    if (!m_failure.isEmpty()) {
        return m_failure;
    }
    const QString said =
        m_lastMessage.isEmpty() ? QStringLiteral("no reason given") : m_lastMessage;
    return QStringLiteral("%1 ended with status %2: %3").arg(Program()).arg(exitCode).arg(said);
}

void TLrzszTransfer::ProcessEnded(int exitCode, QProcess::ExitStatus status) {
    m_killTimer->stop();
    m_silence->stop();
    ReadErrors();
    // The program's last words (a cancel, the end of a protocol) still go to the line.
    Pump();
    if (m_stopping) {
        SendOwnCancel();
    }
    SettleFiles(!m_cancelled && status == QProcess::NormalExit && exitCode == 0 &&
                m_failure.isEmpty());
    if (m_cancelled) {
        End(TEnd::Cancelled);
    } else if (status == QProcess::NormalExit && exitCode == 0 && m_failure.isEmpty()) {
        if (m_total >= 0) {
            m_moved = m_total;
        }
        End(TEnd::Done);
    } else {
        End(TEnd::Failed,
            status == QProcess::CrashExit && m_failure.isEmpty()
                ? QStringLiteral("%1 ended abnormally: %2").arg(Program(), m_process->errorString())
                : FailureReason(exitCode));
    }
}
