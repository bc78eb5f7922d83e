#include "SendText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Every escape kind: control characters (braces included), a hexadecimal pair, runs in
// braces with pairs, lone digits and blanks, every date field, an unknown field letter, a
// right brace in plain text, and 8-bit characters.
const char Pattern[] = "AT^M^J^{^}^?~1B~0a{02 41 42 03}{0d0a}{1 2 3}x}y:Y-:M-:D :H:N:S.:Z:y:Q"
                       "Hello, \xC3\xA9t\xC3\xA9 plain text ";

std::string MakeText(std::size_t length) {
    std::string text;
    text.reserve(length + sizeof Pattern);
    while (text.size() < length) {
        text += Pattern;
    }
    text.resize(length);
    return text;
}

TSendClockTime FixedTime() {
    TSendClockTime t;
    t.Year = 2024;
    t.Month = 3;
    t.Day = 5;
    t.Hour = 14;
    t.Minute = 7;
    t.Second = 9;
    t.Millisecond = 123;
    return t;
}

// The best of several rounds, each parsing the text often enough to take a few milliseconds;
// the best round is the one least disturbed by other work on the machine.
double NanosecondsPerCharacter(const std::string &text, const TSendClock &clock) {
    using Clock = std::chrono::steady_clock;
    const int repeats = std::max<int>(1, static_cast<int>(4'000'000 / text.size()));
    std::string bytes;
    std::size_t total = 0;
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        for (int r = 0; r < repeats; ++r) {
            ParseSendText(text.data(), text.size(), clock, bytes);
            total += bytes.size();
        }
        const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
        best = std::min(best, spent.count() / (static_cast<double>(repeats) * text.size()));
    }
    // Using the sizes keeps the compiler from dropping the parses.
    if (total == 0) {
        std::puts("no bytes were produced");
    }
    return best;
}

// What one reading of a clock costs; each date escape pays it once.
double NanosecondsPerRead(const TSendClock &clock) {
    using Clock = std::chrono::steady_clock;
    const int reads = 200'000;
    long long sum = 0;
    const auto start = Clock::now();
    for (int r = 0; r < reads; ++r) {
        sum += clock().Millisecond;
    }
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    if (sum < 0) {
        std::puts("negative milliseconds");
    }
    return spent.count() / reads;
}

} // namespace

int main() {
    const TSendClock fixed = FixedTime;
    const TSendClock local = LocalClockNow;
    const TSendClock cached = MakeLocalClock();
    std::printf("%-10s %-12s %10s %12s\n", "text", "clock", "bytes", "ns/char");
    for (const std::size_t length : {std::size_t{4000}, std::size_t{1} << 20}) {
        const std::string text = MakeText(length);
        const std::size_t produced = ParseSendText(text, fixed).size();
        std::printf("%-10zu %-12s %10zu %12.2f\n", length, "fixed", produced,
                    NanosecondsPerCharacter(text, fixed));
        std::printf("%-10zu %-12s %10zu %12.2f\n", length, "local time", produced,
                    NanosecondsPerCharacter(text, local));
        std::printf("%-10zu %-12s %10zu %12.2f\n", length, "local cached", produced,
                    NanosecondsPerCharacter(text, cached));
    }
    std::printf("one clock read: local time %.1f ns, local cached %.1f ns\n",
                NanosecondsPerRead(local), NanosecondsPerRead(cached));
    return 0;
}
