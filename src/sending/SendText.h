#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The local date and time as the date fields of a send text show it.
struct TSendClockTime {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// Returns the local time now. Every date escape calls it anew.
using TSendClock = std::function<TSendClockTime()>;

// The local time at a moment, to the millisecond.
TSendClockTime LocalClockAt(std::chrono::system_clock::time_point when);

// The real local time, to the millisecond.
TSendClockTime LocalClockNow();

// Where a clock takes the moment from; empty means the system clock.
using TMomentSource = std::function<std::chrono::system_clock::time_point()>;

// A clock reading the real local time, like LocalClockNow, that works out the calendar fields
// only when the second changes, which makes texts full of date fields cheaper to parse. Each
// copy keeps its own last second, so copies can be used on different threads.
TSendClock MakeLocalClock(TMomentSource moment = {});

// The states of the escape parser, named after the escape being read.
enum TEscapeState { esPlain, esDate, esControl, esHexPair, esHexBytes };

// Turns a send text into the bytes it stands for: ":" picks a date or time field, "^" a
// control character, "~" one byte of two hexadecimal digits, and "{" a run of hexadecimal
// bytes up to "}". The text is 8-bit (UTF-8 here): everything outside the escapes passes byte
// for byte. SendBytes is emptied first; its storage is reused, and grown at most once.
// The parse cannot fail and keeps nothing between calls.
void ParseSendText(const char *text, std::size_t length, const TSendClock &clock,
                   std::string &SendBytes);

// The same, returning the bytes.
std::string ParseSendText(const char *text, std::size_t length,
                          const TSendClock &clock = LocalClockNow);

inline std::string ParseSendText(std::string_view text, const TSendClock &clock = LocalClockNow) {
    return ParseSendText(text.data(), text.size(), clock);
}

// The value a character has in a digit position. Only 0-9 and A-F (either case) are real
// hexadecimal digits, but every character has a value: code - 48 up to the at sign, and
// otherwise code - 55 after upper-casing a to z. So ":" is 10, a blank -16 and G 16.
constexpr int DigitValue(unsigned char c) {
    if (c <= 64) {
        return c - 48;
    }
    if (c >= 'a' && c <= 'z') {
        c = static_cast<unsigned char>(c - ('a' - 'A'));
    }
    return c - 55;
}

// The most bytes a text of the given length can turn into: ":Y" makes four bytes of two
// characters, and no escape makes more per character.
constexpr std::size_t MaxSendBytes(std::size_t length) { return 2 * length; }
