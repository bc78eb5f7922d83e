/*
 * Sets up both ends of a serial line for transfer tests. TransferFixture opens a port on a
 * pseudo-terminal, gathers the bytes its link reports and records how a watched transfer ends.
 * FarSide runs a real program as the peer, and a relay thread copies between that program's socket
 * and the master descriptor. WaitFor keeps the event loop turning while a test waits; the relay
 * has its own thread and does not depend on it.
 */
#include "TransferSupport.h"

#include "OpenNow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// timeout.
bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QByteArray MixedBytes(std::size_t count, unsigned seed) {
    QByteArray bytes(static_cast<qsizetype>(count), '\0');
    std::mt19937 random(seed);
    // Every value occurs from a count of 256 on; a count of 100 gives just 0 to 99. The same seed
    // gives the same bytes again.
    for (std::size_t i = 0; i < count; ++i) {
        // Every value in the first 256 bytes, then random ones.
        bytes[static_cast<qsizetype>(i)] =
            static_cast<char>(i < 256 ? i : random() & 0xFF);
    }
    return bytes;
}

QString WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it.
QByteArray ReadWholeFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TransferFixture::TransferFixture()
    : m_ports(QStringList{QString::fromStdString(m_pty.devicePath())}) {
    m_port = std::make_unique<TComPort>();
    m_port->SetComNumber(1);
    OpenNow(*m_port);
}

TransferFixture::~TransferFixture() {
    // The binding was made with a raw pointer to the port, so it goes while the port still exists.
    m_binding.reset();
    m_port->SetOpen(false);
}

TTransferLink TransferFixture::Link() {
    // The callback writes into this fixture, so the link must not be used after the fixture is
    // gone.
    return LinkToPort(m_port.get(), [this](std::string_view bytes) {
        m_shown.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    });
}

void TransferFixture::Watch(TTransfer *transfer) {
    m_binding = std::make_unique<TTransferBinding>(m_port.get(), transfer);
    m_watched = std::chrono::steady_clock::now();
    // The transfer is the connection's context, so the connection lasts as long as the transfer,
    // which must not finish once the fixture is destroyed.
    QObject::connect(transfer, &TTransfer::Finished, transfer,
                     [this](TTransfer::TEnd end, const QString &reason) {
                         m_end = end;
                         m_reason = reason;
                         m_endedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - m_watched)
                                            .count();
                     });
}

FarSide::FarSide(int masterFd, const QString &program, const QStringList &arguments,
                 const QString &folder)
    : m_master(masterFd) {
    int pair[2] = {-1, -1};
    // Both ends close on exec, but the copies dup2 makes as descriptors 0 and 1 stay open. The
    // program then holds the sole copies of its end, and its exit reads as end of file in Relay.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error("no socket pair for the far end");
    }
    m_socket = pair[0];
    m_errors = folder + QStringLiteral("/.far-side-errors");
    // All strings are built before the fork: the child of a process with threads may make only
    // async-signal-safe calls until it execs.
    const QByteArray path = QFile::encodeName(QStandardPaths::findExecutable(program));
    std::vector<QByteArray> args{QFile::encodeName(program)};
    for (const QString &a : arguments) {
        args.push_back(QFile::encodeName(a));
    }
    const QByteArray dir = QFile::encodeName(folder);
    const QByteArray errors = QFile::encodeName(m_errors);
    std::vector<char *> argv;
    // argv points into the arrays held by args, so args must not change from here on.
    for (QByteArray &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(pair[1], 0);
        ::dup2(pair[1], 1);
        const int err = ::open(errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) {
            ::dup2(err, 2);
        }
        // Status 126 means the folder could not be entered, 127 that the program could not be
        // started.
        if (::chdir(dir.constData()) != 0) {
            ::_exit(126);
        }
        ::execv(path.constData(), argv.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    m_relay = std::thread([this] { Relay(); });
}

void FarSide::Relay() {
    char buffer[16384];
    while (!m_stop) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_socket, POLLIN, 0}};
        // The 20 ms limit lets an idle relay notice m_stop.
        if (::poll(fds, 2, 20) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                // End of file or an error on the socket ends the relay. On the master it is passed
                // over, since reads there can fail while nobody has the slave side open.
                if (i == 1) {
                    return; // the program ended
                }
                continue;
            }
            const int to = i == 0 ? m_socket : m_master;
            // A write may take only part of the bytes, so it repeats from where it stopped; an
            // error drops the rest of this piece.
            for (ssize_t done = 0; done < n;) {
                // MSG_NOSIGNAL turns a write to an ended program into an error instead of a
                // SIGPIPE that would kill the test.
                const ssize_t w =
                    to == m_socket
                        ? ::send(to, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL)
                        : ::write(to, buffer + done, static_cast<std::size_t>(n - done));
                if (w <= 0) {
                    break;
                }
                done += w;
            }
        }
    }
}

FarSide::~FarSide() {
    // Killing the program first also releases a relay blocked in send, so the join can return. The
    // socket is closed only after the thread that uses it is gone.
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    m_stop = true;
    if (m_relay.joinable()) {
        m_relay.join();
    }
    ::close(m_socket);
}

bool FarSide::Ended() {
    if (m_status >= 0) {
        return true;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // A process can be collected once, so the status is kept. Death by signal maps to 128 plus
        // its number: SIGKILL, 9, gives 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    return false;
}

void FarSide::Kill() {
    // A status of 0 or more means the process was collected and its pid may belong to another, so
    // no signal is sent.
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, SIGKILL);
    }
}

QByteArray FarSide::Errors() const { return ReadWholeFile(m_errors); }

bool HaveLrzsz() {
    for (const char *program : {"sx", "sb", "sz", "rx", "rb", "rz"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            return false;
        }
    }
    return true;
}
