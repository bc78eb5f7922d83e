// Streams bytes through a pseudo-terminal pair into a TComPort and out of it, and the same
// amount through a bare read/write loop on a pair of the same kind, and prints throughput and
// CPU time (all threads of the process, from getrusage) per megabyte for each.
//
//   comm_throughput [megabytes=256] [--no-log] [--out-size=N] [--rounds=N]
//   [--direction=receive|send|both]
//
// The port runs as the main window runs it: OutSize 4096, logging on with LogSize 100000 (the
// log goes to a temporary folder), handlers reading each event in blocks of 1024. The bare loop
// reads and writes 64 KiB at a time. The amount is split into rounds in which the bare loop
// and the port take turns, so that load from other programs falls on both alike; the figures
// are totals over all rounds, and the ratio is also given as the median of the rounds' ratios.
//
// Last, with the owner's thread busy (it runs no events, as a window stuck in a long job), how
// long the port's thread alone takes to read a megabyte, the size of its receive buffer, from a
// peer writing flat out: the median of five tries.

#include "ComPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t Chunk = 64 * 1024;

struct Pair {
    int master = -1;
    int slave = -1;
    std::string path;

    Pair() {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path = name;
    }
    ~Pair() {
        ::close(master);
        ::close(slave);
    }
};

struct Measure {
    double seconds = 0;
    double cpu = 0;
    double switches = 0; // voluntary context switches of the process
};

double Switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename Body> Measure Run(Body body) {
    const double cpu = CpuSeconds();
    const double switches = Switches();
    const auto start = std::chrono::steady_clock::now();
    body();
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = CpuSeconds() - cpu;
    m.switches = Switches() - switches;
    return m;
}

void WriteAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("write");
            std::exit(1);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void Feed(int fd, std::size_t total, const std::vector<char> &pattern) {
    while (total > 0) {
        const std::size_t n = std::min(total, pattern.size());
        WriteAll(fd, pattern.data(), n);
        total -= n;
    }
}

std::size_t Drain(int fd, std::size_t total) {
    std::vector<char> buffer(Chunk);
    std::size_t got = 0;
    while (got < total) {
        const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), total - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

struct Options {
    bool logging = true;
    std::uint16_t outSize = 4096;
    QString logName;
};

void OpenPort(TComPort &port, const Pair &pair, const Options &options) {
    qputenv("QUENDAL_PORTS", QByteArray::fromStdString(pair.path));
    port.SetAutoOpen(false);
    port.SetLogging(options.logging);
    port.SetLogSize(100000);
    port.SetLogName(options.logName);
    port.SetOutSize(options.outSize);
    port.SetComNumber(1);
    port.SetBaud(115200);
    port.SetOpen(true);
    // The opening throws away what the device held before it, so the peer starts only once the
    // port is open (on a loaded machine that can take longer than SetOpen waits).
    while (port.Opening()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

Measure PortReceive(std::size_t total, const std::vector<char> &pattern, const Options &options) {
    Pair pair;
    TComPort port;
    OpenPort(port, pair, options);
    std::size_t got = 0;
    char block[1024];
    // As the main window reads: blocks of at most 1024 bytes until the event's count is read.
    port.AddTriggerAvailHandler([&](std::uint16_t count) {
        int n = count;
        while (n > 0) {
            const int part = std::min(n, 1024);
            port.ReadBytes(block, static_cast<std::uint16_t>(part));
            n -= part;
        }
        got += count;
        if (got >= total) {
            QCoreApplication::quit();
        }
    });
    const Measure m = Run([&] {
        std::thread peer([&] { Feed(pair.master, total, pattern); });
        QCoreApplication::exec();
        peer.join();
    });
    if (got != total) {
        std::fprintf(stderr, "port received %zu of %zu bytes\n", got, total);
    }
    port.SetOpen(false);
    return m;
}

Measure PortSend(std::size_t total, const std::vector<char> &pattern, const Options &options) {
    Pair pair;
    TComPort port;
    OpenPort(port, pair, options);
    std::size_t sent = 0;
    std::size_t patternAt = 0;
    auto fill = [&] {
        while (sent < total) {
            const std::size_t room = port.FreeOutputSpace();
            if (room == 0) {
                return;
            }
            const std::size_t n = std::min({room, total - sent, pattern.size() - patternAt});
            port.WriteString(std::string_view(pattern.data() + patternAt, n));
            patternAt = (patternAt + n) % pattern.size();
            sent += n;
        }
    };
    QObject::connect(&port, &TComPort::OutputSpaceFreed, fill);
    std::atomic<std::size_t> peerGot{0};
    const Measure m = Run([&] {
        std::thread peer([&] {
            peerGot = Drain(pair.master, total);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                Qt::QueuedConnection);
        });
        fill();
        QCoreApplication::exec();
        peer.join();
    });
    if (peerGot != total) {
        std::fprintf(stderr, "peer received %zu of %zu bytes\n", peerGot.load(), total);
    }
    port.SetOpen(false);
    return m;
}

// Seconds until a peer has written `total` bytes into the port while the owner's thread runs no
// events; then the owner takes them all.
double PortReceiveOwnerBusy(std::size_t total, const std::vector<char> &pattern,
                            const Options &options) {
    Pair pair;
    TComPort port;
    OpenPort(port, pair, options);
    std::size_t got = 0;
    std::vector<char> block(8192);
    port.AddTriggerAvailHandler([&](std::uint16_t count) {
        port.ReadBytes(block.data(), count);
        got += count;
    });
    const auto start = std::chrono::steady_clock::now();
    std::thread peer([&] { Feed(pair.master, total, pattern); });
    peer.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (got < total) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    port.SetOpen(false);
    return seconds;
}

Measure BareReceive(std::size_t total, const std::vector<char> &pattern) {
    Pair pair;
    return Run([&] {
        std::thread peer([&] { Feed(pair.master, total, pattern); });
        Drain(pair.slave, total);
        peer.join();
    });
}

Measure BareSend(std::size_t total, const std::vector<char> &pattern) {
    Pair pair;
    return Run([&] {
        std::thread peer([&] { Drain(pair.master, total); });
        Feed(pair.slave, total, pattern);
        peer.join();
    });
}

void Print(const char *name, const Measure &m, double megabytes) {
    std::printf("%-22s %8.1f MB/s  %8.3f ms CPU/MB  (%.2f s, %.2f s CPU, %.0f switches/MB)\n", name,
                megabytes / m.seconds, 1000.0 * m.cpu / megabytes, m.seconds, m.cpu,
                m.switches / megabytes);
}

} // namespace

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    std::size_t megabytes = 256;
    int rounds = 4;
    std::string direction = "both";
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--no-log") {
            options.logging = false;
        } else if (argument.rfind("--out-size=", 0) == 0) {
            options.outSize = static_cast<std::uint16_t>(std::stoul(argument.substr(11)));
        } else if (argument.rfind("--direction=", 0) == 0) {
            direction = argument.substr(12);
        } else if (argument.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::stoi(argument.substr(9)));
        } else {
            megabytes = std::strtoul(argv[i], nullptr, 10);
        }
    }
    if (megabytes == 0 || options.outSize == 0) {
        std::fprintf(stderr,
                     "usage: %s [megabytes=256] [--no-log] [--out-size=N] [--rounds=N] "
                     "[--direction=receive|send|both]\n",
                     argv[0]);
        return 2;
    }
    const std::size_t total = megabytes << 20;
    const std::size_t perRound = total / static_cast<std::size_t>(rounds);
    std::vector<char> pattern(Chunk);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    QTemporaryDir logFolder;
    options.logName = QDir(logFolder.path()).filePath(QStringLiteral("APRO.LOG"));

    std::printf("%zu MiB each way in %d rounds, port OutSize %u, port logging %s\n", megabytes,
                rounds, options.outSize, options.logging ? "on" : "off");
    Measure bareIn, portIn, bareOut, portOut;
    std::vector<double> ratioIn, ratioOut;
    auto add = [](Measure &sum, const Measure &m) {
        sum.seconds += m.seconds;
        sum.cpu += m.cpu;
        sum.switches += m.switches;
    };
    for (int round = 0; round < rounds; ++round) {
        const bool in = direction != "send";
        const bool out = direction != "receive";
        const Measure bi = in ? BareReceive(perRound, pattern) : Measure{1, 1};
        const Measure pi = in ? PortReceive(perRound, pattern, options) : Measure{1, 1};
        const Measure bo = out ? BareSend(perRound, pattern) : Measure{1, 1};
        const Measure po = out ? PortSend(perRound, pattern, options) : Measure{1, 1};
        add(bareIn, bi);
        add(portIn, pi);
        add(bareOut, bo);
        add(portOut, po);
        ratioIn.push_back(pi.cpu / bi.cpu);
        ratioOut.push_back(po.cpu / bo.cpu);
    }
    const double mb = static_cast<double>(perRound) * rounds / 1e6;
    if (direction != "send") {
        Print("bare loop, receive", bareIn, mb);
        Print("TComPort, receive", portIn, mb);
        std::printf("receive: CPU per MB, TComPort / bare: %.2f over all rounds, median of "
                    "rounds %.2f (target at most 1.50)\n",
                    portIn.cpu / bareIn.cpu, Median(ratioIn));
    }
    if (direction != "receive") {
        Print("bare loop, send", bareOut, mb);
        Print("TComPort, send", portOut, mb);
        std::printf("send: CPU per MB, TComPort / bare: %.2f over all rounds, median of rounds "
                    "%.2f (target at most 1.50)\n",
                    portOut.cpu / bareOut.cpu, Median(ratioOut));
    }
    std::vector<double> busy;
    for (int i = 0; i < 5; ++i) {
        busy.push_back(PortReceiveOwnerBusy(1u << 20, pattern, options));
    }
    std::printf("receive, owner busy: 1 MiB read by the port's thread alone in %.1f ms "
                "(median of 5; longest %.1f ms)\n",
                1000.0 * Median(busy), 1000.0 * *std::max_element(busy.begin(), busy.end()));
    return 0;
}
