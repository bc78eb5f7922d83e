// Cost per byte of TTerminalScreen::Feed for the kinds of stream a serial line brings: random
// bytes, lines of ASCII text, text that runs on without line ends (every line wraps), and lines
// of UTF-8 text. The screen is the pane's usual size with its history full, and bytes arrive in
// blocks as the port hands them over. Prints figures only; it does not pass or fail.
//
//   bench_terminal_screen [megabytes=64] [--block=N] [--stream=TEXT]
//
// --stream runs only the streams whose name contains TEXT. On a loaded machine instruction
// counts are the steadier figure: run one stream of a few MiB under
//   valgrind --tool=callgrind '--toggle-collect=TTerminalScreen::Feed*'
// and divide the instructions by the bytes fed.

#include "TerminalScreen.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t SourceSize = 1 << 20;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::string RandomBytes() {
    std::mt19937 random(42);
    std::string bytes(SourceSize, '\0');
    for (char &b : bytes) {
        b = char(random() & 0xFF);
    }
    return bytes;
}

// Lines of 20 to 79 printable characters ended by CR LF, with now and then a tab.
std::string TextLines() {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < SourceSize) {
        const int length = 20 + int(random() % 60);
        for (int i = 0; i < length; ++i) {
            const unsigned r = random() % 64;
            text.push_back(r == 0 ? '\t' : char(' ' + random() % 95));
        }
        text += "\r\n";
    }
    return text;
}

// Printable characters and nothing else: every line fills and wraps.
std::string RunOnText() {
    std::mt19937 random(9);
    std::string text(SourceSize, ' ');
    for (char &c : text) {
        c = char(' ' + random() % 95);
    }
    return text;
}

// Lines mixing ASCII with two-, three- and four-byte UTF-8 characters.
std::string Utf8Lines() {
    const char *pieces[] = {"abc ",  "\xC3\xA9t\xC3\xA9 ", "\xED\x95\x9C\xEA\xB8\x80 ",
                            "x=1; ", "\xF0\x9F\x98\x80 ",  "\xCE\xB1\xCE\xB2 "};
    std::mt19937 random(11);
    std::string text;
    while (text.size() < SourceSize) {
        const int count = 4 + int(random() % 10);
        for (int i = 0; i < count; ++i) {
            text += pieces[random() % std::size(pieces)];
        }
        text += "\r\n";
    }
    return text;
}

struct Stream {
    const char *name;
    std::string bytes;
};

} // namespace

int main(int argc, char **argv) {
    double megabytes = 64;
    std::size_t block = 4096;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--block=", 8) == 0) {
            block = std::size_t(std::max(1L, std::atol(argv[i] + 8)));
        } else if (std::strncmp(argv[i], "--stream=", 9) == 0) {
            only = argv[i] + 9;
        } else if (argv[i][0] != '-') {
            megabytes = std::atof(argv[i]);
        } else {
            std::fprintf(stderr, "usage: %s [megabytes=64] [--block=N] [--stream=TEXT]\n", argv[0]);
            return 2;
        }
    }
    const std::size_t total = std::size_t(megabytes * 1024 * 1024);

    const Stream streams[] = {{"random bytes", RandomBytes()},
                              {"ASCII lines", TextLines()},
                              {"run-on text (wraps)", RunOnText()},
                              {"UTF-8 lines", Utf8Lines()}};

    std::printf("TTerminalScreen::Feed, 80 x 24 with 1024 lines of history, %zu-byte blocks, "
                "%.0f MiB per stream\n",
                block, megabytes);
    std::printf("%-22s %10s %10s %10s\n", "stream", "ns/byte", "cpu ns/b", "MB/s");
    for (const Stream &stream : streams) {
        if (std::string(stream.name).find(only) == std::string::npos) {
            continue;
        }
        TTerminalScreen screen(80, 24, 1024);
        // Fill the history first, so the figures are those of a pane that has run for a while.
        for (int i = 0; i < 1100; ++i) {
            screen.Feed("\r\n");
        }
        std::size_t at = 0;
        std::size_t done = 0;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        while (done < total) {
            const std::size_t n = std::min({block, total - done, stream.bytes.size() - at});
            screen.Feed(stream.bytes.data() + at, n);
            at = at + n == stream.bytes.size() ? 0 : at + n;
            done += n;
        }
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-22s %10.2f %10.2f %10.1f\n", stream.name, wall * 1e9 / double(total),
                    cpu * 1e9 / double(total), double(total) / 1e6 / wall);
        // Keeps the work from being optimised away and shows the screen is in a sane state.
        if (screen.CursorRow() >= screen.Rows()) {
            return 1;
        }
    }
    return 0;
}
