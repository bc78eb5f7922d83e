#include "SendText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "send text parser: %s\n", what);
        std::abort();
    }
}

} // namespace

// Feeds arbitrary bytes through the parser, with a clock whose fields are arbitrary too, and
// checks what must hold for every text: the bound on the output, that plain text passes
// unchanged, that the clock is read at most once per colon, that any bytes written as
// hexadecimal escapes come back, and that a parse depends on nothing but its text and clock.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    TSendClockTime fixed;
    fixed.Year = provider.ConsumeIntegral<int>();
    fixed.Month = provider.ConsumeIntegral<int>();
    fixed.Day = provider.ConsumeIntegral<int>();
    fixed.Hour = provider.ConsumeIntegral<int>();
    fixed.Minute = provider.ConsumeIntegral<int>();
    fixed.Second = provider.ConsumeIntegral<int>();
    fixed.Millisecond = provider.ConsumeIntegral<int>();
    const std::string text = provider.ConsumeRemainingBytesAsString();

    std::size_t reads = 0;
    const TSendClock clock = [&reads, &fixed] {
        ++reads;
        return fixed;
    };

    const std::string bytes = ParseSendText(text.data(), text.size(), clock);
    Check(bytes.size() <= MaxSendBytes(text.size()), "more than two bytes per character");

    std::size_t colons = 0;
    bool plain = true;
    for (const char c : text) {
        colons += c == ':';
        plain = plain && c != ':' && c != '^' && c != '~' && c != '{';
    }
    Check(reads <= colons, "the clock was read more often than there are colons");
    if (plain) {
        Check(bytes == text, "plain text did not pass unchanged");
    }

    // Any bytes written as hexadecimal escapes, one "~" pair each or all in one run of
    // braces, with the case of the letters taken from the data, must come back unchanged.
    static const char upper[] = "0123456789ABCDEF";
    static const char lower[] = "0123456789abcdef";
    std::string pairs;
    std::string run = "{";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char *digits = (byte ^ i) & 1 ? lower : upper;
        pairs += '~';
        pairs += digits[byte >> 4];
        pairs += digits[byte & 15];
        run += digits[byte >> 4];
        run += digits[byte & 15];
        if (byte & 2) {
            run += ' ';
        }
    }
    run += '}';
    Check(ParseSendText(pairs, clock) == text, "tilde pairs did not give their bytes");
    Check(ParseSendText(run, clock) == text, "a run in braces did not give its bytes");

    // Reusing a result string that already holds bytes must give the same result.
    std::string reused = "left over from an earlier parse";
    ParseSendText(text.data(), text.size(), clock, reused);
    Check(reused == bytes, "a second parse gave different bytes");
    return 0;
}
