#include "TerminateSignals.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The writing end, used by the signal handler; the only state a handler may touch.
int SignalWriteFd = -1;

void OnTerminateSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // Non-blocking: when the socket is full a close is already on its way.
    [[maybe_unused]] const ssize_t ignored = ::write(SignalWriteFd, &byte, 1);
    errno = saved;
}

// Closes the modal windows in front (a dialog's own loop must end before the main window's
// close can end the program), then the window itself.
void CloseFromTheEventLoop(QPointer<QWidget> window) {
    if (!window) {
        return;
    }
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window) {
        modal->close();
        QTimer::singleShot(0, window, [window] { CloseFromTheEventLoop(window); });
        return;
    }
    window->close();
}

} // namespace

void CloseOnTerminateSignals(QWidget *window) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        qWarning("Terminate signals keep their default action: no socket pair (%s)",
                 strerror(errno));
        return;
    }
    SignalWriteFd = fds[1];
    auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [fd = fds[0], window] {
        char bytes[64];
        while (::read(fd, bytes, sizeof bytes) > 0) {
        }
        CloseFromTheEventLoop(window);
    });

    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        ::sigaction(number, &action, nullptr);
    }
}
