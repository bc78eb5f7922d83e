/*
 * Plays a sequence of resizes, erasures, flushes, text reads and fed bytes, all chosen by the
 * input, against one TTerminalScreen and tests its invariants after every step. The bytes fed are
 * also collected. If the run held nothing but feeding and reading, a second screen of the same
 * starting size gets them in one call and must show the same text, cursor and wrap flags. A broken
 * rule ends in abort, which the fuzzer reports as a crash.
 */
#include "TerminalScreen.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Tests structure: the lead byte sets the length and each byte after it must have the form
// 10xxxxxx. E2 82 AC passes as one character of three bytes, while E2 82 at the end of the text
// fails the length test before anything past the end is read.
bool IsUtf8(const std::string &text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int length = 1;
        if (byte >= 0xF0) {
            length = 4;
        } else if (byte >= 0xE0) {
            length = 3;
        } else if (byte >= 0xC0) {
            length = 2;
        } else if (byte >= 0x80) {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (int k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// The caller keeps lastDiscarded between calls, so the count of discarded lines is held to never
// going down over the whole run, resizes and erasures included.
void CheckInvariants(const TTerminalScreen &screen, std::uint64_t &lastDiscarded) {
    Require(screen.Columns() >= 1 && screen.Columns() <= TTerminalScreen::MaxColumns);
    Require(screen.Rows() >= 1 && screen.Rows() <= TTerminalScreen::MaxRows);
    Require(screen.CursorRow() >= 0 && screen.CursorRow() < screen.Rows());
    // The column may equal Columns(), one past the last cell; the row must stay below Rows().
    Require(screen.CursorColumn() >= 0 && screen.CursorColumn() <= screen.Columns());
    Require(screen.HistoryCount() >= 0 && screen.HistoryCount() <= screen.ScrollbackRows());
    Require(screen.LineCount() == screen.HistoryCount() + screen.Rows());
    Require(screen.DiscardedLines() >= lastDiscarded);
    lastDiscarded = screen.DiscardedLines();
    for (int line = 0; line < screen.LineCount(); ++line) {
        const char32_t *cells = screen.Line(line);
        for (int column = 0; column < screen.Columns(); ++column) {
            // Cells hold printable characters only: no C0 control and nothing beyond Unicode.
            Require(cells[column] >= 0x20 && cells[column] <= 0x10FFFF);
            Require(cells[column] < 0xD800 || cells[column] > 0xDFFF);
        }
        Require(IsUtf8(screen.LineText(line)));
    }
}

void ExpectSameText(const TTerminalScreen &a, const TTerminalScreen &b) {
    Require(a.LineCount() == b.LineCount());
    Require(a.CursorRow() == b.CursorRow() && a.CursorColumn() == b.CursorColumn());
    for (int line = 0; line < a.LineCount(); ++line) {
        Require(a.LineText(line) == b.LineText(line));
        Require(a.LineWrapped(line) == b.LineWrapped(line));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int columns = input.ConsumeIntegralInRange(1, 120);
    const int rows = input.ConsumeIntegralInRange(1, 40);
    const int history = input.ConsumeIntegralInRange(0, 200);

    // Time moves by input values alone, so a crashing input replays identically.
    auto now = std::chrono::steady_clock::time_point{};
    TTerminalScreen screen(columns, rows, history);
    screen.SetClock([&now] { return now; });

    // Bytes fed in pieces must give the same screen as the same bytes fed at once, as long as
    // nothing but feeding happened.
    std::string everything;
    // Reading text in case 5 leaves this set, so the final comparison also demands that a read
    // changes nothing.
    bool onlyFed = true;
    std::uint64_t discarded = 0;

    while (input.remaining_bytes() > 0) {
        now += std::chrono::milliseconds(input.ConsumeIntegralInRange(0, 150));
        switch (input.ConsumeIntegralInRange(0, 9)) {
        case 0:
            // Sizes below 1 are passed on purpose; CheckInvariants then expects the screen to have
            // settled on a size within its limits.
            screen.SetColumns(input.ConsumeIntegralInRange(-2, 300));
            onlyFed = false;
            break;
        case 1:
            screen.SetRows(input.ConsumeIntegralInRange(-2, 80));
            onlyFed = false;
            break;
        case 2:
            screen.SetScrollbackRows(input.ConsumeIntegralInRange(-2, 400));
            onlyFed = false;
            break;
        case 3:
            screen.EraseAll();
            onlyFed = false;
            break;
        case 4:
            screen.FlushPendingBytes();
            onlyFed = false;
            break;
        case 5: {
            // One past the last line, so the ranges below reach outside the screen on both sides.
            const int last = screen.LineCount();
            const std::string text =
                screen.Text(input.ConsumeIntegralInRange(-1, last),
                            input.ConsumeIntegralInRange(-1, screen.Columns() + 1),
                            input.ConsumeIntegralInRange(-1, last),
                            input.ConsumeIntegralInRange(-1, screen.Columns() + 1));
            Require(IsUtf8(text));
            break;
        }
        default: {
            const std::string bytes = input.ConsumeRandomLengthString(512);
            screen.Feed(bytes);
            everything += bytes;
            break;
        }
        }
        CheckInvariants(screen, discarded);
    }

    if (onlyFed) {
        TTerminalScreen whole(columns, rows, history);
        // This screen is not given the stepped clock, so the result may not depend on the time
        // between pieces.
        whole.Feed(everything);
        ExpectSameText(screen, whole);
    }
    return 0;
}
