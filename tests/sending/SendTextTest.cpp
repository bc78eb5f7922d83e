/*
 * Checks the parser that turns typed text with caret, tilde, brace and colon escapes into the
 * bytes to send, and the clocks that feed its date fields. A table of texts with their expected
 * bytes in hexadecimal covers the escapes under a fixed clock; further tests use clocks that
 * count, advance or hold odd values to show when the parser reads the time and how wide its fields
 * are. The last tests compare clock conversions under a time zone set for the test.
 */
#include "SendText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 14:07:09.123 on 5 March 2024.
TSendClockTime FixedTime() {
    // Month, day, minute and second have one digit each, so the date escapes must show their
    // leading zero: :M gives 03. The milliseconds make :Z cut and not round, 123 giving 12.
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

std::string Hex(const std::string &bytes) {
    std::string hex;
    for (const char c : bytes) {
        // Room for a blank, two digits and the closing zero.
        char cell[4];
        // Without the cast a char that is signed would be widened as a negative number, and C3
        // would print as FFFFFFC3, cut to the cell.
        std::snprintf(cell, sizeof cell, "%s%02X", hex.empty() ? "" : " ",
                      static_cast<unsigned char>(c));
        hex += cell;
    }
    return hex;
}

// One row of the escape table. A hexadecimal pair counts as first digit times 16 plus second, kept
// to its low eight bits, with DigitValue giving a number for characters that are no digits: ~4g is
// 4 * 16 + 16 = 80, hex 50. A digit missing at the end of the text reads as code 0, worth -48, so
// ~1 is 16 - 48 = -32, hex E0. A caret mostly subtracts 64 from the upper-case code: ^M is 77 - 64
// = 13, and ^? is 63 - 64 = -1, hex FF.
struct Case {
    const char *name;
    std::string text;
    const char *bytes; // hexadecimal, blank-separated
};

// Texts are std::string so that rows can hold a zero byte and 8-bit characters.
const Case Cases[] = {
    {"caret letter gives its control code", "AT^M", "41 54 0D"},
    {"caret takes lower-case letters too", "AT^m^J", "41 54 0D 0A"},
    {"tilde takes exactly two digits", "~1B[2J", "1B 5B 32 4A"},
    {"tilde digits in either case", "~0a~0D", "0A 0D"},
    {"braces with blank-separated bytes", "{02 41 42 03}", "02 41 42 03"},
    {"braces take digits in pairs", "{0d0a}", "0D 0A"},
    {"braces mix pairs and blanks", "{4142 43}", "41 42 43"},
    {"lone digits before a blank are bytes", "{1 2 3}", "01 02 03"},
    {"odd digit count ends with a lone digit", "{123}", "12 03"},
    {"lone letter digit before the closing brace", "{ABC}", "AB 0C"},
    {"blanks around a lone digit", "x{ 4 }y", "78 04 79"},
    {"empty braces give nothing", "{}", ""},
    {"braces holding only a blank give nothing", "{ }", ""},
    {"right brace after a run is ordinary", "{41}}", "41 7D"},
    {"caret before braces gives the braces", "^{x^}", "7B 78 7D"},
    {"right brace in plain text is ordinary", "x}y", "78 7D 79"},
    {"year month and day", ":Y-:M-:D", "32 30 32 34 2D 30 33 2D 30 35"},
    {"hour minute second with hex colons", ":H~3A:N~3A:S", "31 34 3A 30 37 3A 30 39"},
    {"two-digit year", ":y", "32 34"},
    {"hundredths of a second", ":Z", "31 32"},
    {"letter that names no field is used up", ":Q!", "21"},
    {"colon after colon is used up as a field letter", ":H::N", "31 34 4E"},
    {"caret question mark is 255", "^?", "FF"},
    {"g counts as sixteen", "~4g", "50"},
    {"G counts as sixteen and the byte wraps", "~G0", "00"},
    {"blank counts as minus sixteen", "~ 1", "01"},
    {"colon counts as ten inside braces", "{:}", "0A"},
    {"tilde as the last character gives nothing", "abc~", "61 62 63"},
    {"unclosed braces keep their complete bytes", "a{41", "61 41"},
    {"tilde digit at the very end reads code 0", "~A", "70"},
    {"brace digit at the very end reads code 0", "{A", "70"},
    {"tilde one at the very end wraps below zero", "~1", "E0"},
    // Beyond the worked examples: the rest of the control and date tables, and the ends.
    {"caret at sign is zero", "^@", "00"},
    {"caret brackets backslash caret underscore", "^[^\\^]^^^_", "1B 1C 1D 1E 1F"},
    {"caret blank is 224", "^ ", "E0"},
    {"caret tilde is 62", "^~", "3E"},
    {"caret z in either case", "^z^Z", "1A 1A"},
    {"caret digit wraps below zero", "^0", "F0"},
    {"hour and minute", ":H:N", "31 34 30 37"},
    {"date letters are case-sensitive", ":d:h:m:s:z", ""},
    {"colon as the last character gives nothing", "ab:", "61 62"},
    {"caret as the last character gives nothing", "ab^", "61 62"},
    {"left brace as the last character gives nothing", "ab{", "61 62"},
    {"introducers inside braces are digits", "{^~{}", "B7 44"},
    {"zero byte in plain text passes", std::string("a\0b", 3), "61 00 62"},
    {"zero byte as a digit counts minus 48", std::string("~0\0A", 4), "D0 41"},
    {"8-bit characters pass byte for byte", "\xC3\xA9^M", "C3 A9 0D"},
    {"8-bit character after a caret", "^\xC3", "83"},
    {"8-bit character as a hex digit",
     "~\xFF"
     "0",
     "80"},
};

TEST(ParseSendText, GivesTheBytesOfEachEscape) {
    const TSendClock clock = FixedTime;
    for (const Case &c : Cases) {
        SCOPED_TRACE(c.name);
        // Pointer and length are passed so that a zero byte inside a text does not end it.
        EXPECT_EQ(Hex(ParseSendText(c.text.data(), c.text.size(), clock)), c.bytes)
            << "text: " << c.text;
    }
}

TEST(ParseSendText, ReadsTheClockForEachDateEscape) {
    // The clock moves on by a millisecond at each read, across a minute boundary, so the
    // minute comes from the first read and the second from the next.
    std::vector<TSendClockTime> reads;
    TSendClockTime first = FixedTime();
    first.Minute = 7;
    first.Second = 59;
    first.Millisecond = 999;
    TSendClockTime second = first;
    second.Minute = 8;
    second.Second = 0;
    second.Millisecond = 0;
    int count = 0;
    // Captures by reference, so count shows how often the parser asked. One read shared by both
    // fields would give 0759 instead of 0700.
    const TSendClock advancing = [&] { return count++ == 0 ? first : second; };

    EXPECT_EQ(ParseSendText(":N:S", advancing), "0700");
    EXPECT_EQ(count, 2);
}

TEST(ParseSendText, ReadsNoClockWithoutADateField) {
    int count = 0;
    const TSendClock counting = [&] {
        ++count;
        return FixedTime();
    };
    // :Q names no field and is used up without a read of the clock. The colons made by {3A} and
    // ~3A are output bytes and do not start a date escape.
    EXPECT_EQ(ParseSendText("AT^M:Q{3A}~3A", counting), "AT\r::");
    EXPECT_EQ(count, 0);
}

TEST(ParseSendText, StartsAfreshOnEveryCall) {
    const TSendClock clock = FixedTime;
    // A text cut short inside braces must not carry its state into the next parse, and bytes
    // already in the result must go.
    std::string bytes = "earlier bytes";
    // The text ends inside the braces after one digit, so the missing one reads as code 0: 4 * 16
    // - 48 = 16, hex 10.
    ParseSendText("{41 4", 5, clock, bytes);
    EXPECT_EQ(Hex(bytes), "41 10");
    // Had the open brace carried over, these two digits would become the single byte 42, the
    // letter B.
    ParseSendText("42", 2, clock, bytes);
    EXPECT_EQ(bytes, "42");
    ParseSendText("", 0, clock, bytes);
    EXPECT_EQ(bytes, "");
}

TEST(ParseSendText, YearFieldsReachTwoBytesPerCharacter) {
    const TSendClock clock = FixedTime;
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // Two characters become four bytes, so 2000 characters give 4000 bytes, exactly the bound
        // that MaxSendBytes states. A date field that grew further would break that bound.
        text += ":Y";
    }
    const std::string bytes = ParseSendText(text, clock);
    // Fatal on a mismatch, because the substr calls below count on a result of at least four
    // bytes.
    ASSERT_EQ(bytes.size(), MaxSendBytes(text.size()));
    EXPECT_EQ(bytes.substr(0, 8), "20242024");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "2024");
}

TEST(ParseSendText, ClockFieldsOutsideTheirRangeKeepTheirWidth) {
    // An injected clock may hand over anything; each field still fills exactly its width.
    TSendClockTime odd;
    odd.Year = 12345;
    odd.Month = -1;
    odd.Millisecond = 1999;
    const TSendClock clock = [odd] { return odd; };
    // The year keeps its last four digits, 12345 giving 2345. Month -1 wraps to 99, and 1999
    // milliseconds are 199 hundredths, of which 99 remains. The bars are plain text that shows
    // where each field ends.
    EXPECT_EQ(ParseSendText(":Y|:M|:Z", clock), "2345|99|99");
}

TEST(DigitValue, GivesEveryCharacterAValue) {
    struct DigitCase {
        const char *name;
        unsigned char c;
        int value;
    };
    // The rows fit three offsets: code less 48 up to the at sign, less 87 for lower-case letters,
    // less 55 for the rest. So the left brace, 123, gives 68 and code 255 gives 200. The field is
    // an unsigned char so that 255 does not turn into -1.
    const DigitCase cases[] = {
        {"digit zero", '0', 0},    {"digit nine", '9', 9},    {"upper-case A", 'A', 10},
        {"lower-case f", 'f', 15}, {"colon", ':', 10},        {"question mark", '?', 15},
        {"at sign", '@', 16},      {"upper-case G", 'G', 16}, {"upper-case Z", 'Z', 35},
        {"blank", ' ', -16},       {"code zero", 0, -48},     {"left brace", '{', 68},
        {"code 255", 255, 200},
    };
    for (const DigitCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DigitValue(c.c), c.value);
    }
}

// Sets the time zone for the life of the object, so a conversion can be checked exactly.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone) {
        // The text is copied at once, since the setenv below may invalidate the pointer that
        // getenv returned.
        if (const char *old = std::getenv("TZ")) {
            Old = old;
            HadOld = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts the old zone back, or removes TZ if there was none, then calls tzset so the C library
    // takes up the change.
    ~ScopedTimeZone() {
        if (HadOld) {
            ::setenv("TZ", Old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string Old;
    // Tells a TZ that was unset from one set to an empty text, which Old alone could not.
    bool HadOld = false;
};

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Puts all seven fields into one text, so a single comparison covers them and a mismatch prints
// readably.
std::string Show(const TSendClockTime &t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second, t.Millisecond);
    return text;
}

TEST(LocalClock, ConvertsMomentsToLocalFields) {
    struct ClockCase {
        const char *name;
        const char *zone;
        long long millisecondsSinceEpoch;
        const char *expected;
    };
    // In a POSIX zone text the sign is reversed: CET-1 lies one hour east, so 14:07 becomes 15:07.
    // The moment -1500 ms must round down to second -2 plus 500 ms; cutting towards zero would
    // give second -1 and -500 ms.
    const ClockCase cases[] = {
        {"universal time", "UTC0", 1709647629123LL, "2024-03-05 14:07:09.123"},
        {"a zone east of it", "CET-1", 1709647629123LL, "2024-03-05 15:07:09.123"},
        {"last millisecond of a year", "UTC0", 1704067199999LL, "2023-12-31 23:59:59.999"},
        {"before 1970 the milliseconds stay positive", "UTC0", -1500LL, "1969-12-31 23:59:58.500"},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends with the loop pass, so TZ is restored before the next row sets its own.
        const ScopedTimeZone zone(c.zone);
        const system_clock::time_point when{milliseconds(c.millisecondsSinceEpoch)};
        EXPECT_EQ(Show(LocalClockAt(when)), c.expected);
    }
}

TEST(LocalClock, CachedClockFollowsTheMomentEveryWay) {
    // Within a second, into the next, back again, and by an hour: a clock that kept stale
    // calendar fields would differ from the plain conversion somewhere here.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const long long start = 1711846799000LL; // one second before summer time begins
    // The step from 999 to 1000 crosses the change to summer time, and 1001 to 999 goes back over
    // it. The step of 3600000 lands on the same minute and second as the start, so a cache that
    // compared just those fields would keep a stale hour.
    const long long steps[] = {0, 400, 999, 1000, 1001, 999, -1, 3600000, 1500, -1500};
    std::size_t next = 0;
    system_clock::time_point now;
    const TSendClock clock = MakeLocalClock([&] {
        // Keeps the moment handed out, so the loop can convert the same one without the cache. The
        // loop counts on one read for each clock call, as each read moves on to the next step.
        now = system_clock::time_point{milliseconds(start + steps[next++])};
        return now;
    });
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i]);
        const TSendClockTime cached = clock();
        EXPECT_EQ(Show(cached), Show(LocalClockAt(now)));
    }
    // The step across the change of zone: 01:59:59 winter time, then 03:00:00 summer time.
    EXPECT_EQ(Show(LocalClockAt(system_clock::time_point{milliseconds(start)})),
              "2024-03-31 01:59:59.000");
    EXPECT_EQ(Show(LocalClockAt(system_clock::time_point{milliseconds(start + 1000)})),
              "2024-03-31 03:00:00.000");
}

TEST(LocalClockNow, GivesAPlausibleLocalTime) {
    const TSendClockTime now = LocalClockNow();
    // The real clock allows range checks only. A year still counted from 1900, as struct tm has
    // it, would fail here.
    EXPECT_GE(now.Year, 2000);
    EXPECT_GE(now.Month, 1);
    EXPECT_LE(now.Month, 12);
    EXPECT_GE(now.Day, 1);
    EXPECT_LE(now.Day, 31);
    EXPECT_GE(now.Hour, 0);
    EXPECT_LE(now.Hour, 23);
    EXPECT_GE(now.Minute, 0);
    EXPECT_LE(now.Minute, 59);
    EXPECT_GE(now.Second, 0);
    // struct tm allows second 60 for a leap second, so the bound is 60 and not 59.
    EXPECT_LE(now.Second, 60);
    EXPECT_GE(now.Millisecond, 0);
    EXPECT_LE(now.Millisecond, 999);
}

} // namespace
