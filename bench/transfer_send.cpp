// Raw file send, flat out. The window runs on the offscreen platform with the hex board and the
// terminal pane live; port 1 is the slave side of a pseudo-terminal whose master side a thread
// reads as fast as it can (64 KiB reads) and sums. The window sends a file of random
// bytes through its transfer runner ("Raw", as fast as the line takes it), which keeps the port's
// output queue full. The same file is then written by a bare write() loop (64 KiB writes) into
// the slave side of a fresh pair with the same reader, and once more by a loop that, like the
// port's thread, must never block: a non-blocking descriptor, poll() for room, then write().
// Each run prints the rates and the window's rate as a share of the bare loop's and of the poll
// loop's; the last line gives the medians. The reader checks that every byte came, in order.
//
// Usage: bench_transfer_send [--mb N] [--runs R]   (default: 64 MB, 5 runs)
// Prints figures only; it does not pass or fail.

#include "ComPort.h"
#include "ErrorBox.h"
#include "ProjectInc.h"
#include "TransferRunner.h"
#include "main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// FNV-1a over a stream.
struct TSum {
    std::uint64_t Value = 1469598103934665603ull;
    void Add(const char *data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            Value = (Value ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
        }
    }
};

struct TPair {
    int Master = -1;
    std::string Slave;
};

TPair MakePair() {
    TPair pair;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&pair.Master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);
    pair.Slave = name;
    return pair;
}

// Reads `total` bytes from the master side on a thread of its own and sums them.
class TReader {
public:
    TReader(int master, std::uint64_t total) {
        m_thread = std::thread([this, master, total] {
            std::vector<char> buffer(65536);
            std::uint64_t got = 0;
            while (got < total) {
                const ssize_t n = ::read(master, buffer.data(), buffer.size());
                if (n <= 0) {
                    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EIO) {
                        break;
                    }
                    pollfd p{master, POLLIN, 0};
                    ::poll(&p, 1, 100);
                    continue;
                }
                m_sum.Add(buffer.data(), static_cast<std::size_t>(n));
                got += static_cast<std::uint64_t>(n);
            }
        });
    }
    // Waits for the last byte.
    std::uint64_t Sum() {
        m_thread.join();
        return m_sum.Value;
    }

private:
    TSum m_sum;
    std::thread m_thread;
};

// `polled`: the descriptor is non-blocking and a full device is waited for with poll().
double BareLoop(const QByteArray &file, bool polled) {
    TPair pair = MakePair();
    const int slave = ::open(pair.Slave.c_str(), O_RDWR | O_NOCTTY | (polled ? O_NONBLOCK : 0));
    TReader reader(pair.Master, static_cast<std::uint64_t>(file.size()));
    QElapsedTimer clock;
    clock.start();
    const qsizetype piece = 65536;
    for (qsizetype at = 0; at < file.size();) {
        const ssize_t n = ::write(slave, file.constData() + at,
                                  static_cast<std::size_t>(std::min(piece, file.size() - at)));
        if (n > 0) {
            at += n;
        } else if (polled) {
            pollfd p{slave, POLLOUT, 0};
            ::poll(&p, 1, -1);
        }
    }
    const std::uint64_t sum = reader.Sum();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    TSum expected;
    expected.Add(file.constData(), static_cast<std::size_t>(file.size()));
    if (sum != expected.Value) {
        std::printf("bare loop: bytes lost or damaged\n");
    }
    ::close(slave);
    ::close(pair.Master);
    return double(file.size()) / seconds / 1e6;
}

double WindowSend(const QString &path, const QByteArray &file, bool &exact) {
    TPair pair = MakePair();
    qputenv("QUENDAL_PORTS", QByteArray::fromStdString(pair.Slave));
    TfrmMain window;
    window.show();
    // The window settles first (showing it may open the port it opened last time).
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500 || window.apdComPort->Opening()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    window.OpenPort(1);
    while (window.apdComPort->Opening()) {
        QCoreApplication::processEvents();
    }
    if (!window.apdComPort->Open()) {
        std::printf("the port did not open\n");
        std::exit(1);
    }
    TReader reader(pair.Master, static_cast<std::uint64_t>(file.size()));
    QElapsedTimer clock;
    clock.start();
    TTransferRunner &runner = *window.TransferRunner();
    runner.Send(path, TSendFileChoice{});
    while (runner.Running()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (runner.Transfer() == nullptr && runner.Strip()->toolTip().contains(QStringLiteral("failed"))) {
        std::fprintf(stderr, "%s\n", qPrintable(runner.Strip()->toolTip()));
    }
    const std::uint64_t sum = reader.Sum();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    TSum expected;
    expected.Add(file.constData(), static_cast<std::size_t>(file.size()));
    exact = sum == expected.Value;
    window.ClosePort();
    ::close(pair.Master);
    return double(file.size()) / seconds / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int megabytes = 64;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mb" && i + 1 < argc) {
            megabytes = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--mb N] [--runs R]\n", argv[0]);
            return 2;
        }
    }
    PrjInfo = new TzqPrjInfo();
    SetErrorBoxHandler([](const QString &text, QWidget *) {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    });
    QTemporaryDir folder;
    QByteArray file(qsizetype(megabytes) * 1000000, '\0');
    std::mt19937 random(5);
    for (char &c : file) {
        c = static_cast<char>(random() & 0xFF);
    }
    const QString path = folder.filePath(QStringLiteral("file.bin"));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(file);
    out.close();
    QDir::setCurrent(folder.path());

    std::printf("Raw send flat out of %d MB (10^6 bytes) through a pseudo-terminal to a reader\n",
                megabytes);
    std::printf("%4s %12s %10s %10s %11s %11s %6s\n", "run", "window MB/s", "bare MB/s",
                "poll MB/s", "window/bare", "window/poll", "exact");
    std::vector<double> toBare;
    std::vector<double> toPoll;
    for (int run = 1; run <= runs; ++run) {
        bool exact = false;
        const double window = WindowSend(path, file, exact);
        const double bare = BareLoop(file, false);
        const double polled = BareLoop(file, true);
        toBare.push_back(window / bare);
        toPoll.push_back(window / polled);
        std::printf("%4d %12.1f %10.1f %10.1f %10.2fx %10.2fx %6s\n", run, window, bare, polled,
                    window / bare, window / polled, exact ? "yes" : "NO");
        std::fflush(stdout);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t mid = values.size() / 2;
        return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    };
    std::printf("median %34s %10.2fx %10.2fx\n", "", median(toBare), median(toPoll));
    return 0;
}
