// Receive cost of the whole main window. Port 1 is a pseudo-terminal; a feeder in a forked
// child process writes a reproducible stream into its master side, at a fixed rate (a token
// bucket, writes of 300 bytes) or flat out in blocking writes of 64 KiB, as fast as the
// pseudo-terminal takes them: when the port's buffer is full the port stops reading and the
// pseudo-terminal holds the feeder back. The window runs on the offscreen platform with the hex
// board and the terminal pane both live. For each case the program prints the achieved rate,
// the CPU time of this process (user-interface thread plus the port's I/O thread; the feeder is
// another process) per MB and as a share of one core, how often the board and the terminal
// painted, the peak resident memory, and whether every byte arrived: the board's cells must
// hold the last bytes sent and the terminal must hold what a fresh screen shows after the whole
// stream. Flat-out cases are compared with a bare read() loop of 64 KiB reads on the same kind
// of pseudo-terminal pair, fed the same way, measured in the same run.
//
// With --remote each case runs twice: once as above, once with port 1 a remote port
// (rfc2217://127.0.0.1:PORT) served by the real ser2net on the loopback interface, whose device is
// the same kind of pseudo-terminal; ser2net is another process and not counted, as the feeder is.
// The CPU per MB of the remote run is then also given as a multiple of the local one.
//
// With --capture each case also runs locally with a capture running into a temporary folder; its
// line gives the rate and CPU per MB as multiples of the run without, and whether the capture's
// files hold exactly what was sent.
//
// Usage: bench_window_receive [--seconds S] [--case TEXT] [--paints] [--remote] [--capture]
//                             [--memory S]
//   --seconds S   feeding time per case (default 10)
//   --case TEXT   runs only the cases whose name contains TEXT, or only the case named TEXT
//                 when one is
//   --paints      also lists paint events per second by widget class (costs a little)
//   --remote      runs each case locally and through ser2net
//   --capture     runs each case locally with and without a capture
//   --memory S    instead of the cases, one flat-out flood of random bytes for S seconds,
//                 printing resident memory every few seconds, its peak, and how it stands
//                 once the flood is over
// Prints figures only; it does not pass or fail.

#include "CaptureLog.h"
#include "CaptureRunner.h"
#include "ComPort.h"
#include "ErrorBox.h"
#include "HexCrtBoard.h"
#include "ProjectInc.h"
#include "Ser2net.h"
#include "Terminal.h"
#include "TerminalScreen.h"
#include "main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMap>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double MB = 1e6;

enum class TStreamKind { Text, Random };

// Text lines: 60 printable characters, then CR LF.
constexpr std::uint64_t LineLength = 60;
constexpr std::uint64_t LineBytes = LineLength + 2;

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The stream is a pure function of the seed and the position, so the feeder can write it and
// the checks can regenerate any part of it without sharing memory. No allocation and no library
// call: the feeder runs it in a child forked from a process with threads.
class TStream {
public:
    TStream(TStreamKind kind, std::uint64_t seed) : m_kind(kind), m_seed(seed) {}

    void Fill(std::uint64_t position, std::uint8_t *out, std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = At(position + i);
        }
    }

private:
    std::uint8_t RandomAt(std::uint64_t position) const {
        const std::uint64_t word = position >> 3;
        if (word != m_word) {
            m_word = word;
            m_bits = Mix(m_seed ^ Mix(word));
        }
        return std::uint8_t(m_bits >> ((position & 7) * 8));
    }

    std::uint8_t At(std::uint64_t position) const {
        if (m_kind == TStreamKind::Random) {
            return RandomAt(position);
        }
        const std::uint64_t line = position / LineBytes;
        const std::uint64_t column = position % LineBytes;
        if (column == LineLength) {
            return '\r';
        }
        if (column == LineLength + 1) {
            return '\n';
        }
        return std::uint8_t(32 + RandomAt(line * 64 + column) % 95);
    }

    TStreamKind m_kind;
    std::uint64_t m_seed;
    mutable std::uint64_t m_word = ~std::uint64_t(0);
    mutable std::uint64_t m_bits = 0;
};

double Now(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct TFeed {
    TStreamKind Kind = TStreamKind::Text;
    std::uint64_t Seed = 1;
    // 0: flat out; the pseudo-terminal holds the feeder back whenever the reader falls behind.
    double BytesPerSecond = 0;
    double Seconds = 10;
};

constexpr std::size_t FlatOutWrite = 64u << 10;

bool WriteAll(int fd, const std::uint8_t *data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        n -= std::size_t(written);
    }
    return true;
}

// The feeder: waits for the go byte, writes the stream for the feed's time, then reports how
// many bytes it wrote and ends. Only calls that are safe in a child of a threaded process.
[[noreturn]] void RunFeeder(int master, int go, int report, const TFeed &feed) {
    char start = 0;
    while (::read(go, &start, 1) < 0 && errno == EINTR) {
    }
    const TStream stream(feed.Kind, feed.Seed);
    const bool paced = feed.BytesPerSecond > 0;
    const std::size_t chunk = paced ? 300 : FlatOutWrite;
    // The bucket holds a few writes, so a feeder that was kept off the processor catches up
    // with a short burst rather than with seconds of backlog.
    const double bucketSize = double(chunk) * 8;
    static std::uint8_t buffer[FlatOutWrite];
    std::uint64_t sent = 0;
    double tokens = double(chunk);
    const double t0 = Now(CLOCK_MONOTONIC);
    double last = t0;
    for (;;) {
        const double now = Now(CLOCK_MONOTONIC);
        if (now - t0 >= feed.Seconds) {
            break;
        }
        if (paced) {
            tokens = std::min(bucketSize, tokens + (now - last) * feed.BytesPerSecond);
            last = now;
            if (tokens < double(chunk)) {
                const double wait = (double(chunk) - tokens) / feed.BytesPerSecond;
                timespec pause{time_t(wait), long((wait - double(time_t(wait))) * 1e9)};
                ::nanosleep(&pause, nullptr);
                continue;
            }
            tokens -= double(chunk);
        }
        stream.Fill(sent, buffer, chunk);
        if (!WriteAll(master, buffer, chunk)) {
            break;
        }
        sent += chunk;
    }
    WriteAll(report, reinterpret_cast<const std::uint8_t *>(&sent), sizeof sent);
    ::_exit(0);
}

struct TCase {
    const char *Name;
    TStreamKind Kind;
    double BytesPerSecond;
    int Width, Height;
};

const TCase Cases[] = {
    {"text 11.5 kB/s", TStreamKind::Text, 11520, 375, 619},
    {"text 115 kB/s", TStreamKind::Text, 115200, 375, 619},
    {"text 1.2 MB/s", TStreamKind::Text, 1.2e6, 375, 619},
    {"text max", TStreamKind::Text, 0, 375, 619},
    {"random 115 kB/s", TStreamKind::Random, 115200, 375, 619},
    {"random 1.2 MB/s", TStreamKind::Random, 1.2e6, 375, 619},
    {"random max", TStreamKind::Random, 0, 375, 619},
    {"random 115 kB/s 1920x1080", TStreamKind::Random, 115200, 1920, 1080},
    {"random 1.2 MB/s 1920x1080", TStreamKind::Random, 1.2e6, 1920, 1080},
    {"random max 1920x1080", TStreamKind::Random, 0, 1920, 1080},
};

// Counts paint events of the widgets it watches.
class TPaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++Paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Counts the paint events of every widget by class and parent, and the area they cover, to
// show which parts of the window repaint under a flood.
class TPaintCensus : public QObject {
public:
    struct TCount {
        int Paints = 0;
        qint64 Pixels = 0;
    };
    QMap<QString, TCount> Counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const QObject *parent = watched->parent();
            auto name = [](const QObject *object) {
                const QString className = QString::fromLatin1(object->metaObject()->className());
                return object->objectName().isEmpty()
                           ? className
                           : className + QLatin1Char(' ') + object->objectName();
            };
            const QString key =
                name(watched) + QStringLiteral(" in ") + (parent ? name(parent) : QString());
            TCount &count = Counts[key];
            ++count.Paints;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region()) {
                count.Pixels += qint64(rect.width()) * rect.height();
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

bool PaintCensus = false;
bool MemoryTrace = false;
constexpr double MiB = 1024.0 * 1024.0;

// Resident memory of this process in bytes.
// Read every 20 ms while a case runs, so the file stays open and is read with one call; its
// cost counts against the window's CPU.
std::size_t ResidentBytes() {
    static const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    char text[128];
    const ssize_t got = file < 0 ? -1 : ::pread(file, text, sizeof text - 1, 0);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    unsigned long size = 0;
    unsigned long resident = 0;
    return std::sscanf(text, "%lu %lu", &size, &resident) == 2
               ? std::size_t(resident) * std::size_t(pageSize)
               : 0;
}

struct TResult {
    bool Ran = false;
    std::uint64_t Sent = 0;
    std::uint64_t Received = 0;
    double Wall = 0;
    double Cpu = 0;
    double UiCpu = 0;
    double SysCpu = 0;
    int BoardPaints = 0;
    int BoardRenders = 0;
    int TerminalPaints = 0;
    bool BoardExact = false;
    bool TerminalExact = false;
    bool Captured = false;     // a capture ran
    bool CaptureExact = false; // its .rx file holds the stream, and its log as many bytes
    QString Note;
    double Load = 0;
    std::size_t PeakRss = 0; // while the bytes came
    std::size_t EndRss = 0;  // when the last byte had arrived
    std::size_t IdleRss = 0; // five seconds later, idle (with --memory only)
};

// User plus system time of every thread of this process, and the system time alone.
double CpuOfProcess(double *system = nullptr) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double sys = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    if (system != nullptr) {
        *system = sys;
    }
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 + sys;
}

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void Settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(1000);
    }
}

// The board holds the last ByteCount bytes of the stream, in order, all received.
bool CheckBoard(const THexCrtBoard &board, const TStream &stream, std::uint64_t sent,
                QString &note) {
    const int count = board.ByteCount();
    if (std::uint64_t(count) > sent || (sent > 0 && count == 0)) {
        note += QStringLiteral(" board holds %1 bytes of %2;").arg(count).arg(sent);
        return false;
    }
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(count));
    stream.Fill(sent - std::uint64_t(count), tail.data(), tail.size());
    for (int i = 0; i < count; ++i) {
        if (board.Model().CellByte(i) != tail[std::size_t(i)] ||
            board.Model().CellKind(i) != bkReceived) {
            note += QStringLiteral(" board cell %1 differs;").arg(i);
            return false;
        }
    }
    return true;
}

// The terminal shows what a fresh screen of its size shows after the whole stream.
bool CheckTerminal(const TTerminalScreen &shown, const TStream &stream, std::uint64_t sent,
                   QString &note) {
    TTerminalScreen replay(shown.Columns(), shown.Rows(), shown.ScrollbackRows());
    std::vector<std::uint8_t> block(1 << 16);
    for (std::uint64_t at = 0; at < sent; at += block.size()) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(block.size(), sent - at));
        stream.Fill(at, block.data(), n);
        replay.Feed(reinterpret_cast<const char *>(block.data()), n);
    }
    // The pane shows an unfinished UTF-8 sequence as Latin-1 once nothing more came.
    if (replay.HasPendingBytes() && !shown.HasPendingBytes()) {
        replay.FlushPendingBytes();
    }
    if (replay.LineCount() != shown.LineCount() || replay.CursorRow() != shown.CursorRow() ||
        replay.CursorColumn() != shown.CursorColumn()) {
        note += QStringLiteral(" terminal cursor or line count differs;");
        return false;
    }
    for (int line = 0; line < shown.LineCount(); ++line) {
        if (std::memcmp(replay.Line(line), shown.Line(line),
                        sizeof(char32_t) * std::size_t(shown.Columns())) != 0) {
            note += QStringLiteral(" terminal line %1 differs;").arg(line);
            return false;
        }
    }
    return true;
}

// Whether the capture's .rx file holds exactly the `sent` bytes of the stream, and its log as
// many received bytes in lines that all read back.
bool CheckCapture(const QString &base, const TStream &stream, std::uint64_t sent, QString &note) {
    QFile rx(base + QStringLiteral(".rx"));
    if (!rx.open(QIODevice::ReadOnly)) {
        note += QStringLiteral(" no capture file;");
        return false;
    }
    const QByteArray bytes = rx.readAll();
    if (std::uint64_t(bytes.size()) != sent) {
        note += QStringLiteral(" capture holds %1 of %2 bytes;").arg(bytes.size()).arg(sent);
        return false;
    }
    std::vector<std::uint8_t> expected(std::size_t(1) << 20);
    for (std::uint64_t at = 0; at < sent; at += expected.size()) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(expected.size(), sent - at));
        stream.Fill(at, expected.data(), n);
        if (std::memcmp(expected.data(), bytes.constData() + at, n) != 0) {
            note += QStringLiteral(" capture differs near byte %1;").arg(at);
            return false;
        }
    }
    QFile logFile(base + QStringLiteral(".log"));
    if (!logFile.open(QIODevice::ReadOnly)) {
        note += QStringLiteral(" no capture log;");
        return false;
    }
    // Read back in pieces of whole lines, each behind the first line, which the reader expects:
    // a flood's log is several times the size of what it records.
    QString problem;
    std::uint64_t logged = 0;
    const QByteArray header = logFile.readLine();
    QByteArray rest;
    while (problem.isEmpty() && !logFile.atEnd()) {
        rest += logFile.read(8 << 20);
        const qsizetype end = logFile.atEnd() ? rest.size() : rest.lastIndexOf('\n') + 1;
        const TCaptureLog log = ParseCaptureLog(header + rest.left(end), &problem);
        rest.remove(0, end);
        for (const TCaptureLine &line : log.Lines) {
            if (!line.IsEvent && line.Direction == TPortTap::TDirection::Received) {
                logged += std::uint64_t(line.Bytes.size());
            }
        }
    }
    if (!problem.isEmpty() || logged != sent) {
        note += QStringLiteral(" capture log holds %1 bytes%2;")
                    .arg(logged)
                    .arg(problem.isEmpty() ? QString() : QStringLiteral(": ") + problem);
        return false;
    }
    return true;
}

struct TBareResult {
    bool Ran = false;
    double Rate = 0; // MB/s
    double CpuPerMB = 0;
    QString Note;
};

// A bare read() loop of 64 KiB reads on the slave side of a pseudo-terminal pair, fed flat out
// by the same feeder as the window: the rate any program reading such a device can reach.
TBareResult RunBareReadLoop(TStreamKind kind, double seconds) {
    TBareResult result;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        result.Note = QStringLiteral("openpty failed");
        return result;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    TFeed feed;
    feed.Kind = kind;
    feed.Seed = 0x5EED0000u + std::uint64_t(kind == TStreamKind::Random);
    feed.Seconds = seconds;
    int go[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (::pipe(go) != 0 || ::pipe2(report, O_NONBLOCK) != 0) {
        result.Note = QStringLiteral("pipe failed");
        return result;
    }
    const pid_t feeder = ::fork();
    if (feeder == 0) {
        ::close(go[1]);
        ::close(report[0]);
        ::close(slave);
        RunFeeder(master, go[0], report[1], feed);
    }
    ::close(go[0]);
    ::close(report[1]);
    std::vector<char> buffer(64u << 10);
    const double cpuBefore = CpuOfProcess();
    const double t0 = Now(CLOCK_MONOTONIC);
    const std::uint8_t start = 1;
    WriteAll(go[1], &start, 1);
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool reported = false;
    double last = t0;
    while (!reported || received < sent) {
        pollfd fds[2] = {{slave, POLLIN, 0}, {report[0], POLLIN, 0}};
        if (::poll(fds, reported ? 1 : 2, 3000) == 0) {
            result.Note = QStringLiteral(" nothing came for 3 s;");
            break;
        }
        if (!reported && (fds[1].revents & (POLLIN | POLLHUP)) &&
            ::read(report[0], &sent, sizeof sent) == ssize_t(sizeof sent)) {
            reported = true;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(slave, buffer.data(), buffer.size());
            if (n > 0) {
                received += std::uint64_t(n);
                last = Now(CLOCK_MONOTONIC);
            }
        }
    }
    const double cpu = CpuOfProcess() - cpuBefore;
    int status = 0;
    ::waitpid(feeder, &status, 0);
    ::close(go[1]);
    ::close(report[0]);
    ::close(master);
    ::close(slave);
    const double mb = double(received) / MB;
    result.Ran = true;
    result.Rate = mb / std::max(1e-9, last - t0);
    result.CpuPerMB = mb > 0 ? cpu / mb : 0;
    if (received != sent) {
        result.Note += QStringLiteral(" %1 of %2 bytes read;").arg(received).arg(sent);
    }
    return result;
}

TResult RunCase(const TCase &c, double seconds, const QString &folder, bool remote,
                bool capture = false) {
    TResult result;
    result.Load = LoadAverage();

    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        result.Note =
            QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return result;
    }
    // The feeder's writes must not come back to it, whatever the port does to the slave side.
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::unique_ptr<Ser2netServer> server;
    if (remote) {
        server = std::make_unique<Ser2netServer>(name);
        if (!server->ok()) {
            result.Note = QString::fromStdString(server->problem());
            ::close(master);
            ::close(slave);
            return result;
        }
        qputenv("QUENDAL_PORTS", server->url().toLocal8Bit());
    } else {
        qputenv("QUENDAL_PORTS", name);
    }

    QStringList errors;
    TErrorBoxHandler oldErrorBox =
        SetErrorBoxHandler([&errors](const QString &text, QWidget *) { errors.append(text); });

    auto *window = new TfrmMain(folder);
    window->SetDialogRunner([](TfrmSetupComPort &) { return TfrmSetupComPort::mrCancel; });
    window->resize(c.Width, c.Height);
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) &&
           waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The first activation runs the port dialog; let it come and go before the port opens.
    Settle(300);

    if (window->size() != QSize(c.Width, c.Height)) {
        result.Note +=
            QStringLiteral(" window is %1x%2;").arg(window->width()).arg(window->height());
    }
    if (!window->OpenPort(1)) {
        result.Note += QStringLiteral(" port 1 did not open;");
        delete window;
        ::close(master);
        ::close(slave);
        SetErrorBoxHandler(oldErrorBox);
        return result;
    }
    ::close(slave);
    const QString captureBase = folder + QStringLiteral("/bench-capture");
    if (capture) {
        window->CaptureRunner()->Start(captureBase);
        result.Captured = window->CaptureRunner()->Running();
    }

    THexCrtBoard &board = *window->HexBoard;
    std::uint64_t received = 0;
    QElapsedTimer clock;
    double lastArrival = 0;
    QObject::connect(&board, &THexCrtBoard::BytesAdded, &board, [&](int n, TByteKind kind) {
        if (kind == bkReceived) {
            received += std::uint64_t(n);
            lastArrival = double(clock.nsecsElapsed()) * 1e-9;
        }
    });
    TPaintCounter boardPaints;
    TPaintCounter terminalPaints;
    TPaintCensus census;
    if (PaintCensus) {
        qApp->installEventFilter(&census);
    }
    board.installEventFilter(&boardPaints);
    window->apdTerminal->installEventFilter(&terminalPaints);

    TFeed feed;
    feed.Kind = c.Kind;
    feed.Seed = 0x5EED0000u + std::uint64_t(c.Kind == TStreamKind::Random);
    feed.BytesPerSecond = c.BytesPerSecond;
    feed.Seconds = seconds;
    int go[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (::pipe(go) != 0 || ::pipe2(report, O_NONBLOCK) != 0) {
        result.Note += QStringLiteral(" pipe failed;");
        delete window;
        ::close(master);
        SetErrorBoxHandler(oldErrorBox);
        return result;
    }
    const pid_t feeder = ::fork();
    if (feeder == 0) {
        ::close(go[1]);
        ::close(report[0]);
        RunFeeder(master, go[0], report[1], feed);
    }
    ::close(go[0]);
    ::close(report[1]);

    const int rendersBefore = board.RenderCount();
    double sysBefore = 0;
    const double cpuBefore = CpuOfProcess(&sysBefore);
    const double uiBefore = Now(CLOCK_THREAD_CPUTIME_ID);
    clock.start();
    const char start = 1;
    ::write(go[1], &start, 1);

    bool reported = false;
    std::uint64_t sent = 0;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    double nextSample = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const std::size_t rss = ResidentBytes();
        result.PeakRss = std::max(result.PeakRss, rss);
        if (MemoryTrace && double(clock.nsecsElapsed()) * 1e-9 >= nextSample) {
            std::printf("    %6.1f s  %7.1f MiB resident, %9.1f MB received\n", nextSample,
                        double(rss) / MiB, double(received) / MB);
            std::fflush(stdout);
            nextSample += 5;
        }
        if (!reported && ::read(report[0], &sent, sizeof sent) == ssize_t(sizeof sent)) {
            reported = true;
        }
        const double elapsed = double(clock.nsecsElapsed()) * 1e-9;
        // Ends when everything sent has arrived, or when nothing came for seconds after the
        // feeder ended (bytes were lost), or when the port closed.
        const bool stalled = reported && elapsed > lastArrival + 3 && elapsed > seconds + 3;
        if ((reported && received >= sent) || stalled || !window->apdComPort->Open()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    poll.stop();
    // What the capture still holds is written before the time is taken: its cost is counted.
    window->CaptureRunner()->Stop();
    window->CaptureRunner()->WaitForStops();

    double sysAfter = 0;
    result.Cpu = CpuOfProcess(&sysAfter) - cpuBefore;
    result.SysCpu = sysAfter - sysBefore;
    result.UiCpu = Now(CLOCK_THREAD_CPUTIME_ID) - uiBefore;
    result.Wall = lastArrival > 0 ? lastArrival : double(clock.nsecsElapsed()) * 1e-9;
    result.BoardRenders = board.RenderCount() - rendersBefore;
    result.BoardPaints = boardPaints.Paints;
    result.TerminalPaints = terminalPaints.Paints;
    qApp->removeEventFilter(&census);
    for (auto it = census.Counts.cbegin(); it != census.Counts.cend(); ++it) {
        std::printf("    %-52s %7.1f paints/s %10.0f pixels/s\n", qPrintable(it.key()),
                    it->Paints / result.Wall, double(it->Pixels) / result.Wall);
    }
    result.Received = received;
    result.Sent = sent;
    result.Ran = true;

    int status = 0;
    ::waitpid(feeder, &status, 0);
    ::close(go[1]);
    ::close(report[0]);
    if (!reported) {
        result.Note += QStringLiteral(" feeder did not report;");
    } else if (received != sent) {
        result.Note += QStringLiteral(" %1 of %2 bytes arrived;").arg(received).arg(sent);
    }

    result.EndRss = ResidentBytes();
    // Lets the pane's wait for an unfinished UTF-8 sequence run out, as it would on screen.
    Settle(TTerminal::PendingBytesTimeoutMs + 100);
    if (MemoryTrace) {
        Settle(5000);
        result.IdleRss = ResidentBytes();
    }
    const TStream stream(feed.Kind, feed.Seed);
    result.BoardExact = CheckBoard(board, stream, sent, result.Note);
    result.TerminalExact = CheckTerminal(window->apdTerminal->Screen(), stream, sent, result.Note);
    if (result.Captured) {
        result.CaptureExact = CheckCapture(captureBase, stream, sent, result.Note);
        QFile::remove(captureBase + QStringLiteral(".rx"));
        QFile::remove(captureBase + QStringLiteral(".log"));
    }
    for (const QString &error : errors) {
        result.Note += QStringLiteral(" error box: %1;").arg(error);
    }

    board.removeEventFilter(&boardPaints);
    window->apdTerminal->removeEventFilter(&terminalPaints);
    window->ClosePort();
    delete window;
    ::close(master);
    SetErrorBoxHandler(oldErrorBox);
    return result;
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 10;
    double memorySeconds = 0;
    QString only;
    bool remote = false;
    bool capture = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--case" && i + 1 < argc) {
            only = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--paints") {
            PaintCensus = true;
        } else if (arg == "--remote") {
            remote = true;
        } else if (arg == "--capture") {
            capture = true;
        } else if (arg == "--memory" && i + 1 < argc) {
            memorySeconds = std::atof(argv[++i]);
            MemoryTrace = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds S] [--case TEXT] [--paints] [--remote] "
                         "[--capture] [--memory S]\n",
                         argv[0]);
            return 2;
        }
    }
    if (seconds <= 0) {
        seconds = 10;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    PrjInfo = new TzqPrjInfo();
    QApplication app(argc, argv);

    // The slot files and the diagnostic log the port writes on closing go to a folder of
    // their own.
    QTemporaryDir folder;
    if (!folder.isValid() || ::chdir(QFile::encodeName(folder.path()).constData()) != 0) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    if (MemoryTrace) {
        const TCase flood = {"random max", TStreamKind::Random, 0, 375, 619};
        std::printf("Full window, random bytes flat out for %.0f s; load %.2f\n", memorySeconds,
                    LoadAverage());
        const TResult r =
            RunCase(flood, memorySeconds > 0 ? memorySeconds : 60, folder.path(), false);
        const double mb = double(r.Received) / MB;
        std::printf("received %.1f MB at %.1f MB/s; resident memory: peak %.1f MiB, at the end "
                    "%.1f MiB, 5 s after %.1f MiB; every byte: %s/%s%s\n",
                    mb, mb / std::max(1e-9, r.Wall), double(r.PeakRss) / MiB,
                    double(r.EndRss) / MiB, double(r.IdleRss) / MiB, r.BoardExact ? "yes" : "NO",
                    r.TerminalExact ? "yes" : "NO", qPrintable(r.Note));
        return 0;
    }

    std::printf("Full window receiving through a pseudo-terminal, %.1f s per case; MB = 10^6 "
                "bytes, MiB = 2^20.\nCPU is this process (user-interface thread + port I/O "
                "thread), not the feeder. load: the one-minute load average as the case began."
                "\n\n",
                seconds);
    std::printf("%-27s %9s %8s %7s %8s %8s %8s %8s %7s %7s %7s %6s %6s %6s %5s\n", "case",
                "achieved", "recv", "cpu", "cpu", "ui", "io", "sys", "core", "board", "board",
                "term", "rss", "exact", "load");
    std::printf("%-27s %9s %8s %7s %8s %8s %8s %8s %7s %7s %7s %6s %6s %6s %5s\n", "", "MB/s", "MB",
                "s", "s/MB", "s/MB", "s/MB", "s/MB", "share", "rend/s", "paint/s", "pnt/s", "MiB",
                "b/t", "");
    const bool exactName = std::any_of(std::begin(Cases), std::end(Cases), [&](const TCase &c) {
        return QString::fromLatin1(c.Name) == only;
    });
    for (const TCase &c : Cases) {
        const QString caseName = QString::fromLatin1(c.Name);
        if (!only.isEmpty() && (exactName ? caseName != only : !caseName.contains(only))) {
            continue;
        }
        double localPerMB = 0;
        for (const bool overNetwork : {false, true}) {
            if (overNetwork && !remote) {
                break;
            }
            const QString name = QString::fromLatin1(c.Name) +
                                 (overNetwork ? QStringLiteral(" rfc2217") : QString());
            const TResult r = RunCase(c, seconds, folder.path(), overNetwork);
            if (!r.Ran) {
                std::printf("%-27s did not run:%s\n", qPrintable(name), qPrintable(r.Note));
                std::fflush(stdout);
                continue;
            }
            const double mb = double(r.Received) / MB;
            const double perMB = mb > 0 ? r.Cpu / mb : 0.0;
            const double uiPerMB = mb > 0 ? r.UiCpu / mb : 0.0;
            const double ioPerMB = mb > 0 ? (r.Cpu - r.UiCpu) / mb : 0.0;
            std::printf("%-27s %9.3f %8.2f %7.2f %8.4f %8.4f %8.4f %8.4f %6.1f%% %7.1f %7.1f "
                        "%6.1f %6.1f %3s/%-2s %5.2f%s\n",
                        qPrintable(name), mb / r.Wall, mb, r.Cpu, perMB, uiPerMB, ioPerMB,
                        mb > 0 ? r.SysCpu / mb : 0.0, 100.0 * r.Cpu / r.Wall,
                        r.BoardRenders / r.Wall, r.BoardPaints / r.Wall, r.TerminalPaints / r.Wall,
                        double(r.PeakRss) / MiB, r.BoardExact ? "yes" : "NO",
                        r.TerminalExact ? "yes" : "NO", r.Load, qPrintable(r.Note));
            if (!overNetwork && c.BytesPerSecond == 0) {
                // The same kind of pair and feeder, read by nothing but a loop of read() calls.
                const double load = LoadAverage();
                const TBareResult bare = RunBareReadLoop(c.Kind, seconds);
                if (bare.Ran) {
                    std::printf("%-27s %9.3f %8s %7s %8.4f %60s %5.2f%s\n",
                                "  bare read() loop, 64 KiB", bare.Rate, "", "", bare.CpuPerMB,
                                qPrintable(QStringLiteral("window / bare read() loop: %1x")
                                               .arg(mb / r.Wall / bare.Rate, 0, 'f', 2)),
                                load, qPrintable(bare.Note));
                } else {
                    std::printf("  bare read() loop did not run: %s\n", qPrintable(bare.Note));
                }
            }
            if (!overNetwork && capture) {
                const TResult k = RunCase(c, seconds, folder.path(), false, true);
                const double kmb = double(k.Received) / MB;
                if (!k.Ran || !k.Captured) {
                    std::printf("%-27s with capture did not run:%s\n", "", qPrintable(k.Note));
                } else {
                    std::printf("%-27s %9.3f %8.2f %7.2f %8.4f  capture exact: %s, board/term "
                                "%s/%s; with capture / without: rate %.2fx, CPU per MB %.2fx%s\n",
                                "  with capture", kmb / k.Wall, kmb, k.Cpu,
                                kmb > 0 ? k.Cpu / kmb : 0.0, k.CaptureExact ? "yes" : "NO",
                                k.BoardExact ? "yes" : "NO", k.TerminalExact ? "yes" : "NO",
                                (kmb / k.Wall) / std::max(1e-9, mb / r.Wall),
                                (kmb > 0 ? k.Cpu / kmb : 0.0) / std::max(1e-9, perMB),
                                qPrintable(k.Note));
                }
            }
            if (!overNetwork) {
                localPerMB = perMB;
            } else if (localPerMB > 0) {
                std::printf("%-27s remote CPU per MB is %.2f x the local pseudo-terminal's\n", "",
                            perMB / localPerMB);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
