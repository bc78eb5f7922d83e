// YMODEM and ZMODEM through the port, run after run: a file goes out through lrzsz's sender
// joined to the port and comes back through its receiver, with lrzsz's other program as the far
// end on the master side of a pseudo-terminal. YMODEM waits for an answer after every block, so
// one wake-up lost anywhere between the line and the program holds the transfer for the
// protocol's whole time-out; ZMODEM streams and shows losses on the way of the data instead.
//
// For every run the program takes the longest quiet spell on the port: the longest time in which
// no byte was read from the line or queued for it. A run whose quiet spell reaches --stall
// seconds (default 2, far beyond what a busy machine's scheduling makes, far below lrzsz's
// ten-second time-outs) counts as a stall. With --stress N it runs `stress-ng --cpu N` beside
// itself for the whole time.
//
// Usage: bench_transfer_lockstep [--kib K] [--runs R] [--stall S] [--stress N]
//                                [--protocol ymodem|zmodem|both]
//        (default: 200 KiB, 50 runs, both protocols, each way, no load)
// Prints one line per run as it ends, then per protocol and way: runs, stalls, failures, the
// median and longest run and the longest quiet spell. It does not pass or fail.

#include "LrzszTransfer.h"
#include "TransferSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using TWay = TLrzszTransfer::TWay;

struct TCase {
    const char *Name;
    TFileProtocol Protocol;
    TWay Way;
    QString FarProgram;
    QStringList FarArguments;
};

struct TTally {
    int Runs = 0;
    int Stalls = 0;
    int Failures = 0;
    std::vector<double> Seconds;
    double LongestQuiet = 0;
};

struct TRun {
    bool Done = false;
    bool Exact = false;
    double Seconds = 0;
    double LongestQuiet = 0;
    QString Reason;
};

// The moments bytes crossed the port, in either direction, and the longest gap between two.
class TQuietSpells {
public:
    void Touch() {
        const Clock::time_point now = Clock::now();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    void Start() { m_last = Clock::now(); }
    double LongestSeconds() {
        Touch();
        return std::chrono::duration<double>(m_longest).count();
    }

private:
    Clock::time_point m_last = Clock::now();
    Clock::duration m_longest{};
};

TRun RunOnce(const TCase &c, const QByteArray &content) {
    TransferFixture f;
    QDir(f.Folder()).mkdir(QStringLiteral("far"));
    QDir(f.Folder()).mkdir(QStringLiteral("here"));
    const QString farFolder = f.InFolder(QStringLiteral("far"));
    QString path;
    QString arrives;
    if (c.Way == TWay::Send) {
        path = WriteFile(f.InFolder(QStringLiteral("file.bin")), content);
        arrives = farFolder + QStringLiteral("/file.bin");
    } else {
        WriteFile(farFolder + QStringLiteral("/file.bin"), content);
        path = f.InFolder(QStringLiteral("here"));
        arrives = path + QStringLiteral("/file.bin");
    }
    TQuietSpells quiet;
    TTransferLink link = f.Link();
    link.Write = [write = link.Write, &quiet](std::string_view bytes) {
        quiet.Touch();
        write(bytes);
    };
    const int watch = f.Port().AddTriggerAvailHandler([&quiet](std::uint16_t) { quiet.Touch(); });
    TLrzszTransfer transfer(c.Protocol, c.Way, path, link);
    f.Watch(&transfer);
    quiet.Start();
    transfer.Start();
    FarSide far(f.Pty().masterFd(), c.FarProgram, c.FarArguments, farFolder);
    TRun run;
    // lrzsz gives up on its own well within this.
    WaitFor([&] { return f.Ended(); }, std::chrono::minutes(3));
    run.Seconds = double(f.EndedAfterMs()) / 1000.0;
    run.LongestQuiet = quiet.LongestSeconds();
    run.Done = f.Ended() && f.End() == TTransfer::TEnd::Done;
    run.Reason = f.Ended() ? f.Reason() : QStringLiteral("did not end within three minutes");
    if (run.Done) {
        WaitFor([&] { return far.Ended(); }, std::chrono::seconds(20));
        run.Exact = ReadWholeFile(arrives) == content;
        if (!run.Exact) {
            run.Reason = QStringLiteral("the file arrived damaged");
        }
    }
    f.Port().RemoveTriggerAvailHandler(watch);
    return run;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

pid_t StartStress(int workers) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The load ends with this program, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string count = std::to_string(workers);
        ::execlp("stress-ng", "stress-ng", "--cpu", count.c_str(), "--quiet",
                 static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int kib = 200;
    int runs = 50;
    double stallSeconds = 2;
    int stress = 0;
    std::string protocols = "both";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kib" && i + 1 < argc) {
            kib = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--stall" && i + 1 < argc) {
            stallSeconds = std::max(0.1, std::atof(argv[++i]));
        } else if (arg == "--stress" && i + 1 < argc) {
            stress = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--protocol" && i + 1 < argc) {
            protocols = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--kib K] [--runs R] [--stall S] [--stress N] "
                         "[--protocol ymodem|zmodem|both]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!HaveLrzsz()) {
        std::fprintf(stderr, "lrzsz is not installed\n");
        return 1;
    }
    std::vector<TCase> cases;
    if (protocols != "zmodem") {
        cases.push_back({"YMODEM send",
                         TFileProtocol::Ymodem,
                         TWay::Send,
                         QStringLiteral("rb"),
                         {QStringLiteral("-b")}});
        cases.push_back({"YMODEM receive",
                         TFileProtocol::Ymodem,
                         TWay::Receive,
                         QStringLiteral("sb"),
                         {QStringLiteral("-b"), QStringLiteral("file.bin")}});
    }
    if (protocols != "ymodem") {
        cases.push_back({"ZMODEM send",
                         TFileProtocol::Zmodem,
                         TWay::Send,
                         QStringLiteral("rz"),
                         {QStringLiteral("-b")}});
        cases.push_back({"ZMODEM receive",
                         TFileProtocol::Zmodem,
                         TWay::Receive,
                         QStringLiteral("sz"),
                         {QStringLiteral("-b"), QStringLiteral("file.bin")}});
    }
    const QByteArray content = MixedBytes(std::size_t(kib) * 1024, 35);
    const pid_t stressPid = stress > 0 ? StartStress(stress) : -1;
    std::printf("%d KiB, %d runs of each case, a stall is a quiet spell of %.1f s or more%s\n", kib,
                runs, stallSeconds,
                stress > 0 ? (", beside stress-ng --cpu " + std::to_string(stress)).c_str() : "");
    std::fflush(stdout);
    std::vector<TTally> tallies(cases.size());
    for (int r = 1; r <= runs; ++r) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const TRun run = RunOnce(cases[i], content);
            TTally &tally = tallies[i];
            ++tally.Runs;
            tally.Seconds.push_back(run.Seconds);
            tally.LongestQuiet = std::max(tally.LongestQuiet, run.LongestQuiet);
            const bool stalled = run.LongestQuiet >= stallSeconds;
            tally.Stalls += stalled ? 1 : 0;
            tally.Failures += run.Done && run.Exact ? 0 : 1;
            // Every run is told as it ends, so that a long series stopped early still shows
            // what it found.
            std::printf("run %d, %s: %s after %.2f s, quiet for %.2f s%s%s%s\n", r, cases[i].Name,
                        run.Done && run.Exact ? "done" : "FAILED", run.Seconds, run.LongestQuiet,
                        stalled ? " (STALL)" : "", run.Reason.isEmpty() ? "" : ": ",
                        qPrintable(run.Reason));
            std::fflush(stdout);
        }
    }
    if (stressPid > 0) {
        ::kill(stressPid, SIGTERM);
        ::waitpid(stressPid, nullptr, 0);
    }
    std::printf("%-16s %5s %7s %9s %10s %10s %12s\n", "case", "runs", "stalls", "failures",
                "median s", "longest s", "most quiet s");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TTally &t = tallies[i];
        std::printf("%-16s %5d %7d %9d %10.2f %10.2f %12.2f\n", cases[i].Name, t.Runs, t.Stalls,
                    t.Failures, Median(t.Seconds),
                    *std::max_element(t.Seconds.begin(), t.Seconds.end()), t.LongestQuiet);
    }
    return 0;
}
