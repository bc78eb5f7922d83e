#include "DeviceTransport.h"

#include "DeviceHolder.h"
#include "SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Unix98 pseudo-terminal slaves have majors 136 to 143; the old BSD ones have major 3.
bool IsPseudoTerminal(int fd, const std::string &path) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        const unsigned deviceMajor = major(st.st_rdev);
        if ((deviceMajor >= 136 && deviceMajor <= 143) || deviceMajor == 3) {
            return true;
        }
    }
    return path.rfind("/dev/pts/", 0) == 0;
}

int IoctlRetry(int fd, unsigned long request, void *argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Modem lines and counters through the system's ioctls.
class TSystemLineDevice : public TLineDevice {
public:
    bool ReadModemLines(int fd, TModemLines &lines) override {
        int bits = 0;
        if (IoctlRetry(fd, TIOCMGET, &bits) != 0) {
            return false;
        }
        lines.CTS = bits & TIOCM_CTS;
        lines.DSR = bits & TIOCM_DSR;
        lines.DCD = bits & TIOCM_CD;
        lines.RI = bits & TIOCM_RI;
        return true;
    }

    bool ReadCounters(int fd, TLineCounters &counters) override {
        serial_icounter_struct icount{};
        if (IoctlRetry(fd, TIOCGICOUNT, &icount) != 0) {
            return false;
        }
        counters.Ring = static_cast<std::uint32_t>(icount.rng);
        counters.Break = static_cast<std::uint32_t>(icount.brk);
        counters.Frame = static_cast<std::uint32_t>(icount.frame);
        counters.Parity = static_cast<std::uint32_t>(icount.parity);
        counters.Overrun = static_cast<std::uint32_t>(icount.overrun);
        counters.BufOverrun = static_cast<std::uint32_t>(icount.buf_overrun);
        return true;
    }

    bool SetDtrRts(int fd, bool raised) override {
        int bits = TIOCM_DTR | TIOCM_RTS;
        return IoctlRetry(fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }

    bool SetControlLine(int fd, TControlLine line, bool raised) override {
        int bits = line == TControlLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        return IoctlRetry(fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }

    bool SetBreak(int fd, bool on) override {
        return IoctlRetry(fd, on ? TIOCSBRK : TIOCCBRK, nullptr) == 0;
    }
};

// Why a control-line or break request failed, from errno.
std::string ControlFailure(const std::string &path) {
    if (errno == ENOTTY || errno == EINVAL) {
        return path + " has no modem control lines (" + SystemReason(errno) + ")";
    }
    return path + ": " + SystemReason(errno);
}

std::string LostReason(const char *doing) {
    return errno == EIO ? "input/output error on the device (the line went away)"
                        : std::string(doing) + " the device failed (" + SystemReason(errno) + ")";
}

} // namespace

std::shared_ptr<TLineDevice> SystemLineDevice() { return std::make_shared<TSystemLineDevice>(); }

// DTR and RTS are driven through the line device, so tests can see them; without one, through
// the system's ioctls, whose access keeps no state.
TLineDevice &TDeviceTransport::ModemLines() const {
    static TSystemLineDevice system;
    return m_lineDevice ? *m_lineDevice : system;
}

TDeviceTransport::TDeviceTransport(std::string path, std::shared_ptr<TLineDevice> lineDevice)
    : m_path(std::move(path)), m_lineDevice(std::move(lineDevice)) {}

TDeviceTransport::~TDeviceTransport() { Close(); }

void TDeviceTransport::Fail(const std::string &text) const { throw EComPortError(text); }

void TDeviceTransport::Open(const TLineSettings &line) {
    int fd = -1;
    do {
        fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == EBUSY) {
            Fail(m_path + ": the device is " + DeviceHolderText(m_path) + " (" +
                 SystemReason(error) + ")");
        }
        Fail(m_path + ": cannot open the device (" + SystemReason(error) + ")");
    }
    m_fd = fd;
    // Until the port is complete, every failure closes what was opened.
    try {
        termios2 current{};
        if (IoctlRetry(fd, TCGETS2, &current) != 0) {
            Fail(m_path + ": not a serial device (" + SystemReason(errno) + ")");
        }
        // The superuser passes TIOCEXCL; the lock holds for everyone who asks for it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                struct stat node {};
                ::fstat(fd, &node);
                Fail(m_path + ": the device is " + DeviceHolderText(node.st_dev, node.st_ino) +
                     " (" + SystemReason(error) + ")");
            }
            Fail(m_path + ": cannot lock the device (" + SystemReason(error) + ")");
        }
        m_locked = true;
        if (IoctlRetry(fd, TIOCEXCL, nullptr) != 0) {
            Fail(m_path + ": cannot take the device for exclusive use (" + SystemReason(errno) +
                 ")");
        }
        m_isPty = IsPseudoTerminal(fd, m_path);
        ProgramLine(line);
        IoctlRetry(fd, TCFLSH, reinterpret_cast<void *>(TCIFLUSH));
        if (!ModemLines().SetDtrRts(fd, true) && errno != ENOTTY && errno != EINVAL) {
            Fail(m_path + ": cannot raise DTR and RTS (" + SystemReason(errno) + ")");
        }
        m_raised = true;
    } catch (...) {
        Close();
        throw;
    }
}

// The port's thread calls this only once the driver has sent what it held, so the change needs
// no TCSETSW2, which would wait without a bound (minutes for a few KiB at 110 baud).
void TDeviceTransport::ProgramLine(const TLineSettings &next) {
    termios2 current{};
    if (IoctlRetry(m_fd, TCGETS2, &current) != 0) {
        Fail(m_path + ": cannot read the line settings (" + SystemReason(errno) + ")");
    }
    const termios2 asked = BuildLineTermios(current, next);
    if (IoctlRetry(m_fd, TCSETS2, const_cast<termios2 *>(&asked)) != 0) {
        const int error = errno;
        IoctlRetry(m_fd, TCSETS2, &current);
        Fail(m_path + ": the device refused " + DescribeSettings(next) + " (" +
             SystemReason(error) + ")");
    }
    termios2 kept{};
    if (IoctlRetry(m_fd, TCGETS2, &kept) != 0) {
        const int error = errno;
        IoctlRetry(m_fd, TCSETS2, &current);
        Fail(m_path + ": cannot read the line settings back (" + SystemReason(error) + ")");
    }
    // A pseudo-terminal has no line: its driver keeps 8 data bits and no parity whatever is
    // asked, so there the settings are only recorded.
    if (!m_isPty) {
        const std::string difference = LineTermiosDifference(asked, kept);
        if (!difference.empty()) {
            IoctlRetry(m_fd, TCSETS2, &current);
            Fail(m_path + ": the device did not keep " + DescribeSettings(next) + ": " +
                 difference);
        }
    }
}

TLineProgress TDeviceTransport::BeginLine(const TLineSettings &, const TLineSettings &next,
                                          std::string &refusal) {
    try {
        ProgramLine(next);
    } catch (const EComPortError &error) {
        refusal = error.what();
    }
    return TLineProgress::Done;
}

void TDeviceTransport::Close() {
    if (m_fd < 0) {
        return;
    }
    // A modem hangs up and a device that watches DTR sees the host go. HUPCL does the same when
    // the last descriptor closes, even after a crash, but only on drivers that honour it. A
    // device this port never took (in use elsewhere) is left as it is.
    if (m_raised) {
        ModemLines().SetDtrRts(m_fd, false);
        m_raised = false;
    }
    IoctlRetry(m_fd, TIOCNXCL, nullptr);
    if (m_locked) {
        ::flock(m_fd, LOCK_UN);
        m_locked = false;
    }
    ::close(m_fd);
    m_fd = -1;
}

long TDeviceTransport::Read(char *buffer, std::size_t size, std::string &reason) {
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n > 0) {
            return static_cast<long>(n);
        }
        if (n == 0) {
            reason = "the device hung up";
            return -1;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return 0;
        }
        reason = LostReason("reading from");
        return -1;
    }
}

long TDeviceTransport::Write(const char *data, std::size_t size, std::string &reason) {
    for (;;) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return 0;
        }
        reason = LostReason("writing to");
        return -1;
    }
}

bool TDeviceTransport::SetControlLine(TControlLine line, bool raised, std::string &failure) {
    if (ModemLines().SetControlLine(m_fd, line, raised)) {
        return true;
    }
    failure = ControlFailure(m_path);
    return false;
}

bool TDeviceTransport::SetBreak(bool on, std::string &failure) {
    if (ModemLines().SetBreak(m_fd, on)) {
        return true;
    }
    failure = ControlFailure(m_path);
    return false;
}

bool TDeviceTransport::ReadModemLines(TModemLines &lines) {
    return m_lineDevice && m_lineDevice->ReadModemLines(m_fd, lines);
}

bool TDeviceTransport::ReadCounters(TLineCounters &counters) {
    return m_lineDevice && m_lineDevice->ReadCounters(m_fd, counters);
}

void TDeviceTransport::DiscardOutput() {
    if (m_fd >= 0) {
        ::ioctl(m_fd, TCFLSH, reinterpret_cast<void *>(TCOFLUSH));
    }
}

std::size_t TDeviceTransport::SystemQueued() {
    int queued = 0;
    if (IoctlRetry(m_fd, TIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}
