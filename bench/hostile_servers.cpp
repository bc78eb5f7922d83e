// The port against remote servers that misbehave. For each behaviour of the tests' hostile
// loopback server (a flood during the opening, with and without answers to the line settings;
// a request repeated endlessly by a server that stops reading; binary mode flipped endlessly by
// a server that reads slowly; silence; answers that come late; a held line) a child process
// runs one port on that server as port 1 for the given time: a data-available handler reads and
// counts everything, and once the port is open a typed key goes out every 50 ms (except on the
// silent server, which never lets the port open). The window's thread meanwhile ticks a 10 ms
// precise timer, and the child prints one line: the longest stall of that thread (the largest
// gap between ticks less the 10 ms), the peak resident memory of the process (server thread
// included; it holds a few hundred KiB at most), whether both are within the limits the
// window needs (a stall of at most 50 ms, at most 80 MiB), and what the port reported and when.
// Each case runs in a process of its own so that each peak is its own.
//
// Extra steps: on the silent server, at one second, while the port is still opening, it is
// closed and opened again and the time each call took is printed. On the slow server, half a
// second after the port opened, new line settings (9600 baud, even parity) are asked for as one
// change; the line says when they were confirmed and how many commands of each setting the
// server received (the changed ones twice, the others once). On the suspending server the line
// is resumed halfway through, and the line says how many typed bytes reached the server while it
// was suspended and after.
//
// One more case is a local device that hangs: a pseudo-terminal whose modem-status request
// takes five seconds each time (as a wedged USB adapter's may). The window's thread reads the
// line's status every 55 ms as the lights do, types, and at half time throws the queued output
// away as a cancelled transfer does; its stall is the figure.
//
// Usage: bench_hostile_servers [--seconds S] [--megabytes M] [--case NAME]
//   --seconds S     time per case (default 30)
//   --megabytes M   size of the flood and of the repeated and flipping streams (default 600)
//   --case NAME     runs only that case, in this process
// Exits with 1 when a case is over a limit or did not finish, with 0 otherwise.

#include "ComPort.h"
#include "FakeLineDevice.h"
#include "HostileRfc2217Server.h"
#include "PtyPair.h"
#include "Rfc2217.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Server = HostileRfc2217Server;

constexpr double StallLimitMs = 50;
constexpr double MemoryLimitMiB = 80;
constexpr int TickMs = 10;
constexpr int TypingMs = 50;
constexpr int SilentStepMs = 1000;
constexpr int NewSettingsDelayMs = 500;
// A case that has not ended this long after its time is stuck; the alarm ends it.
constexpr unsigned StuckAfterSeconds = 60;

struct TCase {
    const char *Name;
    Server::Behaviour Kind;
    bool AnswerSettings;
    bool Types;
    bool WedgedLocalDevice = false; // a local device instead of the server
};

const TCase Cases[] = {
    {"FloodDuringOpen", Server::Behaviour::FloodDuringOpen, true, true},
    {"FloodDuringOpenUnanswered", Server::Behaviour::FloodDuringOpen, false, true},
    {"RepeatRequestNeverRead", Server::Behaviour::RepeatRequestNeverRead, true, true},
    {"FlipBinarySlowReader", Server::Behaviour::FlipBinarySlowReader, true, true},
    {"SilentListener", Server::Behaviour::SilentListener, true, false},
    {"SlowAnswers", Server::Behaviour::SlowAnswers, true, true},
    {"Suspend", Server::Behaviour::Suspend, true, true},
    {"WedgedLocalDevice", Server::Behaviour::SilentListener, true, true, true},
};
constexpr int LightsTickMs = 55;

struct TSettings {
    int Seconds = 30;
    double Megabytes = 600;
};

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Peak resident memory of this process, from the kernel's high-water mark.
double PeakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024;
        }
    }
    return -1;
}

const char *StateName(TPortState state) {
    switch (state) {
    case TPortState::Closed:
        return "closed";
    case TPortState::Opening:
        return "opening";
    case TPortState::Open:
        return "open";
    }
    return "?";
}

// Runs one case in this process and prints its line; returns 0 within the limits, 1 over.
int RunCase(const TCase &c, const TSettings &settings, int argc, char **argv) {
    ::alarm(static_cast<unsigned>(settings.Seconds) + StuckAfterSeconds);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    Server::Options options;
    options.Megabytes = settings.Megabytes;
    options.AnswerSettings = c.AnswerSettings;
    Server server(c.Kind, options);
    qputenv("QUENDAL_PORTS", server.url().toUtf8());

    auto port = std::make_unique<TComPort>();
    port->SetComNumber(1);
    std::unique_ptr<PtyPair> pty;
    if (c.WedgedLocalDevice) {
        pty = std::make_unique<PtyPair>();
        qputenv("QUENDAL_PORTS", QByteArray::fromStdString(pty->devicePath()));
        auto device = std::make_shared<FakeLineDevice>();
        device->Wedge();
        port->SetLineDevice(device);
    }

    QElapsedTimer clock;
    clock.start();
    const auto seconds = [&] { return static_cast<double>(clock.nsecsElapsed()) / 1e9; };
    std::vector<std::string> reports;
    double longestCallMs = 0;
    // Times one call of the port on the window's thread.
    const auto timed = [&](auto call) {
        const qint64 start = clock.nsecsElapsed();
        call();
        const double ms = static_cast<double>(clock.nsecsElapsed() - start) / 1e6;
        longestCallMs = std::max(longestCallMs, ms);
        return ms;
    };

    bool newSettingsPlanned = false;
    qint64 settingsAskedAt = -1;
    QObject::connect(port.get(), &TComPort::OpenChanged, [&](bool open) {
        reports.push_back(Format("%s after %.2f s", open ? "opened" : "closed", seconds()));
        if (open && c.Kind == Server::Behaviour::SlowAnswers && !newSettingsPlanned) {
            newSettingsPlanned = true;
            QTimer::singleShot(NewSettingsDelayMs, [&] {
                TLineSettings line = port->LineSettings();
                line.Baud = 9600;
                line.Parity = ParityEven;
                settingsAskedAt = clock.nsecsElapsed();
                timed([&] { port->SetLineSettings(line); });
            });
        }
    });
    QObject::connect(port.get(), &TComPort::OpenFailed, [&](const QString &reason) {
        reports.push_back(
            Format("open failed after %.2f s: %s", seconds(), reason.toUtf8().constData()));
    });
    QObject::connect(port.get(), &TComPort::LineLost, [&](const QString &reason) {
        reports.push_back(
            Format("line lost after %.2f s: %s", seconds(), reason.toUtf8().constData()));
    });
    QObject::connect(port.get(), &TComPort::LineSettingsRefused, [&](const QString &reason) {
        reports.push_back(
            Format("settings refused after %.2f s: %s", seconds(), reason.toUtf8().constData()));
    });
    QObject::connect(port.get(), &TComPort::LineSettingsApplied, [&] {
        std::string since;
        if (settingsAskedAt >= 0) {
            since = Format(" (%.2f s after asking for 9600 baud, even parity)",
                           static_cast<double>(clock.nsecsElapsed() - settingsAskedAt) / 1e9);
        }
        reports.push_back(Format("settings applied after %.2f s%s", seconds(), since.c_str()));
    });
    QObject::connect(port.get(), &TComPort::HandlerFailed, [&](const QString &message) {
        reports.push_back(Format("handler failed: %s", message.toUtf8().constData()));
    });

    std::uint64_t received = 0;
    std::vector<char> block(65536);
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        port->ReadBytes(block.data(), count);
        received += count;
    });

    std::uint64_t typed = 0;
    std::uint64_t didNotFit = 0;
    std::uint64_t writeFailures = 0;
    QTimer typing;
    typing.setInterval(TypingMs);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (!c.Types || !port->Open()) {
            return;
        }
        timed([&] {
            try {
                if (port->FreeOutputSpace() >= 1) {
                    port->WriteString("k");
                    ++typed;
                } else {
                    ++didNotFit;
                }
            } catch (const EComPortError &) {
                ++writeFailures;
            }
        });
    });

    // The lights' look at the line, and a cancelled transfer's discard at half time.
    std::uint64_t statusReads = 0;
    QTimer lights;
    lights.setInterval(LightsTickMs);
    QObject::connect(&lights, &QTimer::timeout, [&] {
        timed([&] { port->LineStatus(); });
        ++statusReads;
    });
    std::size_t discarded = 0;
    if (c.WedgedLocalDevice) {
        lights.start();
        QTimer::singleShot(settings.Seconds * 500, [&] {
            timed([&] { discarded = port->DiscardOutput(); });
            reports.push_back(Format("discarded %zu queued bytes at %.2f s", discarded, seconds()));
        });
    }

    qint64 lastTick = -1;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(TickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0) {
            longestGap = std::max(longestGap, now - lastTick);
        }
        lastTick = now;
    });

    QTimer::singleShot(0, [&] {
        ticker.start();
        typing.start();
        const double ms = timed([&] {
            try {
                port->SetOpen(true);
            } catch (const EComPortError &e) {
                reports.push_back(Format("open failed at once: %s", e.what()));
            }
        });
        reports.push_back(
            Format("SetOpen(true) returned in %.1f ms, %s", ms, StateName(port->State())));
    });

    if (c.Kind == Server::Behaviour::SilentListener && !c.WedgedLocalDevice) {
        QTimer::singleShot(SilentStepMs, [&] {
            const char *state = StateName(port->State());
            const double closeMs = timed([&] { port->SetOpen(false); });
            const double openMs = timed([&] {
                try {
                    port->SetOpen(true);
                } catch (const EComPortError &e) {
                    reports.push_back(Format("reopening failed at once: %s", e.what()));
                }
            });
            reports.push_back(Format("at %.1f s, %s: SetOpen(false) returned in %.1f ms, "
                                     "SetOpen(true) again in %.1f ms",
                                     SilentStepMs / 1000.0, state, closeMs, openMs));
        });
    }

    if (c.Kind == Server::Behaviour::Suspend) {
        QTimer::singleShot(settings.Seconds * 500, [&] {
            server.resume();
            reports.push_back(Format("resumed at %.2f s", seconds()));
        });
    }

    double closeMs = 0;
    QTimer::singleShot(settings.Seconds * 1000, [&] {
        typing.stop();
        closeMs = timed([&] { port->SetOpen(false); });
        // The ticker runs a little longer, so what the closing costs the window counts too.
        QTimer::singleShot(200, [&] { QCoreApplication::quit(); });
    });
    QApplication::exec();
    ticker.stop();

    const double stallMs = std::max(0.0, static_cast<double>(longestGap) / 1e6 - TickMs);
    const double peakMiB = PeakMiB();
    const bool within = stallMs <= StallLimitMs && peakMiB <= MemoryLimitMiB;

    std::string details;
    for (const std::string &report : reports) {
        details += report + "; ";
    }
    details += Format("received %.1f MiB", static_cast<double>(received) / (1024.0 * 1024.0));
    if (c.Kind == Server::Behaviour::FloodDuringOpen) {
        details += Format(" of the %g MiB flood", settings.Megabytes);
    }
    if (c.Types) {
        details += Format(
            ", typed %llu keys (%llu did not fit, %llu refused), %s got %llu",
            static_cast<unsigned long long>(typed), static_cast<unsigned long long>(didNotFit),
            static_cast<unsigned long long>(writeFailures),
            c.WedgedLocalDevice ? "the far end" : "server",
            static_cast<unsigned long long>(
                c.WedgedLocalDevice ? pty->peerReadAvailable(std::chrono::milliseconds(0)).size()
                                    : server.dataReceived()));
    }
    if (c.Kind == Server::Behaviour::Suspend) {
        const auto suspended = server.suspendedAt();
        const auto resumed = server.resumedAt();
        std::uint64_t during = 0;
        for (const Server::Arrival &arrival : server.arrivals()) {
            if (suspended && arrival.At > *suspended && (!resumed || arrival.At < *resumed)) {
                during += arrival.Bytes.size();
            }
        }
        details += suspended ? Format(", %llu of them while suspended",
                                      static_cast<unsigned long long>(during))
                             : std::string(", the server never suspended");
    }
    if (c.Kind == Server::Behaviour::SlowAnswers) {
        using namespace Rfc2217;
        details += Format(", server got baud x%u, data size x%u, parity x%u, stop size x%u",
                          server.commandCount(SetBaudRate), server.commandCount(SetDataSize),
                          server.commandCount(SetParity), server.commandCount(SetStopSize));
    }
    if (c.Kind == Server::Behaviour::SilentListener && !c.WedgedLocalDevice) {
        details += Format(", server saw %d connections", server.connections());
    }
    if (c.WedgedLocalDevice) {
        details += Format(", the lights read the status %llu times",
                          static_cast<unsigned long long>(statusReads));
    }
    details += Format("; longest port call %.1f ms, closing %.1f ms", longestCallMs, closeMs);
    std::printf("%-26s stall %6.1f ms  peak %6.1f MiB  %-4s | %s", c.Name, stallMs, peakMiB,
                within ? "ok" : "OVER", details.c_str());
    std::fflush(stdout);

    // Destroying the port is the window's last call on it; a port that waits for its thread here
    // holds the window's closing.
    QElapsedTimer destroying;
    destroying.start();
    port.reset();
    std::printf("; destroyed in %.1f ms\n", static_cast<double>(destroying.nsecsElapsed()) / 1e6);
    std::fflush(stdout);
    return within ? 0 : 1;
}

// Runs each case in a child process of its own; returns 0 when every case ended within limits.
int RunAll(const TSettings &settings) {
    std::printf("Limits: longest stall <= %.0f ms, peak memory <= %.0f MiB. %d s per case, "
                "streams of %.0f MiB.\n",
                StallLimitMs, MemoryLimitMiB, settings.Seconds, settings.Megabytes);
    std::fflush(stdout);
    const std::string seconds = std::to_string(settings.Seconds);
    const std::string megabytes = Format("%g", settings.Megabytes);
    int result = 0;
    for (const TCase &c : Cases) {
        const pid_t child = ::fork();
        if (child == 0) {
            const char *args[] = {
                "bench_hostile_servers", "--case",          c.Name, "--seconds", seconds.c_str(),
                "--megabytes",           megabytes.c_str(), nullptr};
            ::execv("/proc/self/exe", const_cast<char *const *>(args));
            std::perror("exec");
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) {
            result |= WEXITSTATUS(status);
            continue;
        }
        result = 1;
        if (WIFSIGNALED(status)) {
            std::printf("\n%-26s did not finish: %s%s\n", c.Name, strsignal(WTERMSIG(status)),
                        WTERMSIG(status) == SIGALRM ? " (stuck)" : "");
        } else {
            std::printf("\n%-26s did not finish: exit status %d\n", c.Name, WEXITSTATUS(status));
        }
        std::fflush(stdout);
    }
    return result;
}

} // namespace

int main(int argc, char **argv) {
    TSettings settings;
    const TCase *only = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            settings.Seconds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--megabytes" && hasValue) {
            settings.Megabytes = std::strtod(argv[++i], nullptr);
        } else if (arg == "--case" && hasValue) {
            const std::string_view name = argv[++i];
            for (const TCase &c : Cases) {
                if (name == c.Name) {
                    only = &c;
                }
            }
            if (!only) {
                std::fprintf(stderr, "no case named %s; the cases are:", argv[i]);
                for (const TCase &c : Cases) {
                    std::fprintf(stderr, " %s", c.Name);
                }
                std::fprintf(stderr, "\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--megabytes M] [--case NAME]\n",
                         argv[0]);
            return 2;
        }
    }
    if (only) {
        return RunCase(*only, settings, argc, argv);
    }
    return RunAll(settings);
}
