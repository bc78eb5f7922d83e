#include "Capture.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t Lead = 40u << 20;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Hands `total` bytes to a capture in blocks of `minBlock`..`maxBlock` bytes, two in three
// received, with times as a line at 1.2 MB/s would give them. The hand-over runs as fast as
// the writer keeps up (never so far ahead that the queue, where each block costs 16 bytes of
// bookkeeping besides its own, could overflow); the process's CPU time less the handing
// thread's is the writer's.
void Run(const char *name, std::size_t total, int minBlock, int maxBlock, const QString &folder) {
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(maxBlock);
    for (auto &b : bytes) {
        b = std::uint8_t(random());
    }
    const TLineSettings line{12000000, ParityNone, 8, StopBitsOne};
    const double processStart = ProcessCpuSeconds();
    const double handStart = ThreadCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    std::size_t calls = 0;
    std::size_t handed = 0;
    std::uint64_t kept = 0;
    {
        TCapture capture(QDir(folder).filePath(name), line, "bench");
        capture.SetFailureHandler(
            [](const std::string &text) { std::printf("failure: %s\n", text.c_str()); });
        TPortTap::TTime time = TPortTap::Now();
        double timeUs = 0;
        while (handed < total) {
            const int size = minBlock + int(random() % (maxBlock - minBlock + 1));
            timeUs += size / 1.2;
            capture.Bytes(random() % 3 ? TPortTap::TDirection::Received
                                       : TPortTap::TDirection::Sent,
                          time + TPortTap::TTime(timeUs), bytes.data(), size);
            handed += size;
            ++calls;
            while ((handed - capture.BytesKept()) * (1 + 32 / (minBlock + maxBlock)) > Lead) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        capture.Stop();
        kept = capture.BytesKept();
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double hand = ThreadCpuSeconds() - handStart;
    const double writer = ProcessCpuSeconds() - processStart - hand;
    const double megabytes = kept / 1e6;
    if (kept != handed) {
        std::printf("%s: only %llu of %zu bytes were kept\n", name, (unsigned long long)kept,
                    handed);
    }
    std::printf("%-24s %7.1f MB in %6.2f s wall (%6.1f MB/s): writer %.4f CPU s/MB (%.1f%% of a "
                "core at 1.2 MB/s), hand-over %.0f ns a call\n",
                name, megabytes, wall, megabytes / wall, writer / megabytes,
                writer / megabytes * 1.2 * 100, hand / calls * 1e9);
    QFile::remove(QDir(folder).filePath(QString(name) + ".rx"));
    QFile::remove(QDir(folder).filePath(QString(name) + ".log"));
}

} // namespace

int main(int argc, char **argv) {
    // The files go to the folder named on the command line (a real disk), else a scratch folder.
    QTemporaryDir scratch;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path();
    Run("blocks-1-to-4096", 200u << 20, 1, 4096, folder);
    Run("blocks-of-1", 20u << 20, 1, 1, folder);
    Run("blocks-of-16", 50u << 20, 16, 16, folder);
    return 0;
}
