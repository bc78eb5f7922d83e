/*
 * Wakes a poller through a non-blocking eventfd: posts add up in its counter, one read resets it
 * to zero, and both calls retry only on EINTR.
 */
#include "PortWakeup.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

void PostEvent(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TakeEvents(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

TPortNotice::TPortNotice() : Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TPortNotice::~TPortNotice() {
    if (Fd >= 0) {
        ::close(Fd);
    }
}
