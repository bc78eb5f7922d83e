#include "SendText.h"

#include <array>
#include <chrono>
#include <ctime>

namespace {

// A byte keeps only the low 8 bits of a value; for negative values that is the value
// modulo 256, which the conversion to an unsigned type gives exactly.
char LowByte(int value) { return static_cast<char>(static_cast<unsigned char>(value)); }

char PairByte(unsigned char first, unsigned char second) {
    return LowByte(16 * DigitValue(first) + DigitValue(second));
}

// The four characters that start an escape in plain text.
constexpr std::array<bool, 256> MakeIntroducerTable() {
    std::array<bool, 256> table{};
    table[':'] = true;
    table['^'] = true;
    table['~'] = true;
    table['{'] = true;
    return table;
}
constexpr std::array<bool, 256> IsIntroducer = MakeIntroducerTable();

// A field of an injected clock may hold anything; only the digits that fit its width are
// shown, so the 17-character layout never shifts.
int Wrap(int value, int modulus) { return ((value % modulus) + modulus) % modulus; }

char *PutDigits(char *out, int value, int width) {
    for (int k = width - 1; k >= 0; --k) {
        out[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Appends the date or time field a letter names and returns the new end. A letter that names
// no field appends nothing and does not read the clock.
char *PutDateField(char *out, unsigned char letter, const TSendClock &clock) {
    switch (letter) {
    case 'Y':
    case 'y':
    case 'M':
    case 'D':
    case 'H':
    case 'N':
    case 'S':
    case 'Z':
        break;
    default:
        return out;
    }
    const TSendClockTime now = clock();
    switch (letter) {
    case 'Y':
        return PutDigits(out, Wrap(now.Year, 10000), 4);
    case 'y':
        return PutDigits(out, Wrap(now.Year, 100), 2);
    case 'M':
        return PutDigits(out, Wrap(now.Month, 100), 2);
    case 'D':
        return PutDigits(out, Wrap(now.Day, 100), 2);
    case 'H':
        return PutDigits(out, Wrap(now.Hour, 100), 2);
    case 'N':
        return PutDigits(out, Wrap(now.Minute, 100), 2);
    case 'S':
        return PutDigits(out, Wrap(now.Second, 100), 2);
    default:
        // Hundredths: the first two of the three millisecond digits.
        return PutDigits(out, Wrap(now.Millisecond, 1000) / 10, 2);
    }
}

char ControlByte(unsigned char c) {
    // The braces stand for themselves, so that a left brace can be sent without starting a run.
    if (c == '{' || c == '}') {
        return static_cast<char>(c);
    }
    if (c >= 'a' && c <= 'z') {
        c = static_cast<unsigned char>(c - ('a' - 'A'));
    }
    return LowByte(c - 64);
}

} // namespace

TSendClockTime LocalClockAt(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounding down keeps the milliseconds from 0 to 999 also before 1970.
    const auto second = floor<seconds>(when);
    const std::time_t whole = system_clock::to_time_t(second);
    std::tm local{};
    localtime_r(&whole, &local);
    TSendClockTime t;
    t.Year = local.tm_year + 1900;
    t.Month = local.tm_mon + 1;
    t.Day = local.tm_mday;
    t.Hour = local.tm_hour;
    t.Minute = local.tm_min;
    t.Second = local.tm_sec;
    t.Millisecond = static_cast<int>(duration_cast<milliseconds>(when - second).count());
    return t;
}

TSendClockTime LocalClockNow() { return LocalClockAt(std::chrono::system_clock::now()); }

TSendClock MakeLocalClock(TMomentSource moment) {
    using namespace std::chrono;
    // The calendar fields of one whole second do not change, so they are worked out again
    // only when the moment leaves that second, forwards or backwards.
    return [moment = std::move(moment), last = sys_seconds::min(),
            fields = TSendClockTime{}]() mutable {
        const system_clock::time_point when = moment ? moment() : system_clock::now();
        const auto second = floor<seconds>(when);
        if (second != last) {
            fields = LocalClockAt(second);
            last = second;
        }
        TSendClockTime t = fields;
        t.Millisecond = static_cast<int>(duration_cast<milliseconds>(when - second).count());
        return t;
    };
}

void ParseSendText(const char *text, std::size_t length, const TSendClock &clock,
                   std::string &SendBytes) {
    SendBytes.clear();
    if (length == 0 || text == nullptr) {
        return;
    }
    // The result is written through a pointer into room for the longest possible outcome and
    // cut to size at the end, so the string is allocated at most once and never copied.
    SendBytes.resize(MaxSendBytes(length));
    char *const begin = SendBytes.data();
    char *out = begin;

    const auto *p = reinterpret_cast<const unsigned char *>(text);
    // The character just past the end reads as code 0; escapes that look one ahead use this.
    const auto next = [p, length](std::size_t i) -> unsigned char {
        return i + 1 < length ? p[i + 1] : 0;
    };

    TEscapeState state = esPlain;
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        switch (state) {
        case esPlain:
            if (!IsIntroducer[c]) {
                // Copy the whole run of ordinary characters in one go.
                std::size_t end = i + 1;
                while (end < length && !IsIntroducer[p[end]]) {
                    ++end;
                }
                for (std::size_t k = i; k < end; ++k) {
                    *out++ = static_cast<char>(p[k]);
                }
                i = end;
                continue;
            }
            state = c == ':' ? esDate : c == '^' ? esControl : c == '~' ? esHexPair : esHexBytes;
            ++i;
            break;
        case esDate:
            out = PutDateField(out, c, clock);
            state = esPlain;
            ++i;
            break;
        case esControl:
            *out++ = ControlByte(c);
            state = esPlain;
            ++i;
            break;
        case esHexPair:
            *out++ = PairByte(c, next(i));
            state = esPlain;
            i += 2;
            break;
        case esHexBytes:
            if (c == ' ') {
                ++i;
            } else if (c == '}') {
                state = esPlain;
                ++i;
            } else {
                const unsigned char following = next(i);
                if (following == ' ') {
                    *out++ = LowByte(DigitValue(c));
                } else if (following == '}') {
                    *out++ = LowByte(DigitValue(c));
                    state = esPlain;
                } else {
                    *out++ = PairByte(c, following);
                }
                i += 2;
            }
            break;
        }
    }
    SendBytes.resize(static_cast<std::size_t>(out - begin));
}

std::string ParseSendText(const char *text, std::size_t length, const TSendClock &clock) {
    std::string bytes;
    ParseSendText(text, length, clock, bytes);
    return bytes;
}
