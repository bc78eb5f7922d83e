#include "SendText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

// This program counts every allocation made through operator new, so that the parser's
// promise of at most one allocation per parse can be checked directly.
namespace {
std::atomic<long> Allocations{0};
}

void *operator new(std::size_t size) {
    ++Allocations;
    if (void *p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

TSendClockTime FixedTime() {
    TSendClockTime t;
    t.Year = 2024;
    t.Month = 3;
    t.Day = 5;
    return t;
}

TEST(ParseSendTextAllocations, AtMostOneForTheResult) {
    std::string text;
    while (text.size() < (1u << 20)) {
        text += "AT^M~1B{02 41 42 03 4}x:Y:M:D:H:N:S:Z:y:Q ";
    }
    // A plain function pointer: wrapping it in the clock type allocates nothing.
    const TSendClock clock = &FixedTime;

    long before = Allocations;
    const std::string bytes = ParseSendText(text.data(), text.size(), clock);
    EXPECT_LE(Allocations - before, 1);
    EXPECT_FALSE(bytes.empty());

    // A result string with room enough from an earlier parse is reused without allocating.
    std::string reused;
    ParseSendText(text.data(), text.size(), clock, reused);
    before = Allocations;
    ParseSendText(text.data(), text.size(), clock, reused);
    EXPECT_EQ(Allocations - before, 0);
    EXPECT_EQ(reused, bytes);
}

} // namespace
