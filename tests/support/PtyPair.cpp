/*
 * Makes a pseudo-terminal pair and plays the peer on its master side, while the slave's path
 * stands for the device a port opens. The constructor keeps a slave descriptor too, so the master
 * sees no hang-up before a port arrives; deviceOpen() therefore tells nothing until
 * releaseDevice() has given that descriptor up. A separate guard swaps QUENDAL_PORTS for its own
 * lifetime and then restores what was there.
 */
#include "PtyPair.h"

#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair() {
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&m_master, &m_slaveKeeper, name, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    m_path = name;
    // Without close-on-exec a child process would inherit both ends and hold them open, and
    // closing them here would no longer cause a hang-up.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slaveKeeper, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
    closePeer();
    if (m_slaveKeeper >= 0) {
        ::close(m_slaveKeeper);
    }
}

void PtyPair::peerWrite(const QByteArray &bytes) {
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_master, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                // A non-blocking master with a full buffer: wait up to 100 ms for room, then try
                // again, with no limit on the number of tries.
                pollfd pfd{m_master, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
                continue;
            }
            throw std::runtime_error("peer write failed");
        }
        p += n;
        left -= n;
    }
}

QByteArray PtyPair::peerRead(std::size_t count, std::chrono::milliseconds timeout) {
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (static_cast<std::size_t>(out.size()) < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const std::size_t want = std::min(sizeof buf, count - static_cast<std::size_t>(out.size()));
        const ssize_t n = ::read(m_master, buf, want);
        if (n > 0) {
            out.append(buf, n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            // Reading a master whose slave side is closed fails with EIO; what came so far is
            // returned, shorter than asked.
            break;
        }
    }
    return out;
}

QByteArray PtyPair::peerReadAvailable(std::chrono::milliseconds timeout) {
    QByteArray out;
    char buf[65536];
    pollfd pfd{m_master, POLLIN, 0};
    // The timeout starts afresh for each chunk, so reading ends after that long a silence, not
    // after that long in all.
    while (::poll(&pfd, 1, static_cast<int>(timeout.count())) > 0) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.append(buf, n);
    }
    return out;
}

void PtyPair::releaseDevice() {
    if (m_slaveKeeper >= 0) {
        ::close(m_slaveKeeper);
        m_slaveKeeper = -1;
    }
}

bool PtyPair::deviceOpen() const {
    // No events are asked for, since poll reports POLLHUP regardless; the zero timeout makes this
    // a mere look.
    pollfd pfd{m_master, 0, 0};
    return m_master >= 0 && ::poll(&pfd, 1, 0) >= 0 && !(pfd.revents & POLLHUP);
}

void PtyPair::closePeer() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

ScopedPortList::ScopedPortList(const QStringList &devices) {
    // Tells an unset variable from an empty one, which qgetenv returns alike.
    m_hadOld = qEnvironmentVariableIsSet("QUENDAL_PORTS");
    m_old = qgetenv("QUENDAL_PORTS");
    qputenv("QUENDAL_PORTS", devices.join(':').toLocal8Bit());
}

ScopedPortList::~ScopedPortList() {
    if (m_hadOld) {
        qputenv("QUENDAL_PORTS", m_old);
    } else {
        qunsetenv("QUENDAL_PORTS");
    }
}
