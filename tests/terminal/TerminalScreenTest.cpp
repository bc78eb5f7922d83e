/*
 * Pins down what a terminal screen holds after given bytes arrive: its visible text, cursor,
 * history, waiting bytes, copied ranges and beeps. Most tests walk a table of cases, build a small
 * screen, feed it and read it back through two helpers, one for the visible rows and one for
 * history plus visible rows. Lines are compared without the blanks that pad them to the full
 * width. A screen keeps state from one feed to the next, so the order of feeding, flushing,
 * erasing and resizing within a test is part of what it checks.
 */
#include "TerminalScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Row 0 is the top visible row, so history never appears here. The result has one entry for each
// row, blank ones included, so an expected list must name the empty rows too.
std::vector<std::string> ScreenLines(const TTerminalScreen &screen) {
    std::vector<std::string> lines;
    for (int row = 0; row < screen.Rows(); ++row) {
        lines.push_back(screen.ScreenText(row));
    }
    return lines;
}

// Index 0 is the oldest line still kept; the history comes first and the visible rows follow it.
// Comparing these lists therefore also catches a difference in how many lines have scrolled away.
std::vector<std::string> AllLines(const TTerminalScreen &screen) {
    std::vector<std::string> lines;
    for (int index = 0; index < screen.LineCount(); ++index) {
        lines.push_back(screen.LineText(index));
    }
    return lines;
}

// One input with the whole state it should leave behind. The screen list needs exactly as many
// entries as there are rows, or the vectors differ in size and the case fails.
struct FeedCase {
    const char *name;
    int columns;
    int rows;
    // A std::string rather than a C string, so that an input built with an explicit length can
    // carry a zero byte.
    std::string input;
    std::vector<std::string> screen;
    int cursorRow;
    // May equal the number of columns: a full line leaves the cursor just past its last cell until
    // another character comes. "abcde" on five columns gives 5, still on row 0.
    int cursorColumn;
    int history;
};

// Each control character, the margin and the bottom of the screen, on small screens so that the
// whole expected screen fits in the row.
const FeedCase FeedCases[] = {
    {"printable bytes go to the cursor", 10, 3, "abc", {"abc", "", ""}, 0, 3, 0},
    {"space and tilde are printable", 10, 2, " ~ ~", {" ~ ~", ""}, 0, 4, 0},
    {"backspace moves left and the next byte overwrites", 10, 2, "abc\bX", {"abX", ""}, 0, 3, 0},
    {"backspace stops at the first column", 10, 2, "a\b\b\bX", {"X", ""}, 0, 1, 0},
    {"backspace keeps the row", 10, 2, "ab\r\n\bX", {"ab", "X"}, 1, 1, 0},
    {"tab goes to the next stop of eight", 20, 2, "a\tb", {"a       b", ""}, 0, 9, 0},
    {"tab on a stop goes to the following one",
     20,
     2,
     "\t\tx",
     {"                x", ""},
     0,
     17,
     0},
    {"tab stops at the last column", 10, 2, "\t\t\tx", {"         x", ""}, 0, 10, 0},
    {"line feed keeps the column", 10, 2, "ab\ncd", {"ab", "  cd"}, 1, 4, 0},
    {"carriage return goes to the first column", 10, 2, "abc\rX", {"Xbc", ""}, 0, 1, 0},
    {"carriage return and line feed start a line", 10, 2, "ab\r\ncd", {"ab", "cd"}, 1, 2, 0},
    {"bell writes nothing", 10, 2, "a\ab", {"ab", ""}, 0, 2, 0},
    {"other control characters are ignored",
     10,
     2,
     std::string("a\x00\x01\x02\x03\x04\x05\x06\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
                 "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
                 "b",
                 30),
     {"ab", ""},
     0,
     2,
     0},
    {"text wraps at the right margin", 5, 3, "abcdefg", {"abcde", "fg", ""}, 1, 2, 0},
    {"a full line waits for the next character before wrapping",
     5,
     3,
     "abcde",
     {"abcde", "", ""},
     0,
     5,
     0},
    {"a full line ended by CR LF leaves no blank line",
     5,
     3,
     "abcde\r\nx",
     {"abcde", "x", ""},
     1,
     1,
     0},
    {"backspace on a full line goes back into it", 5, 2, "abcde\bX", {"abcdX", ""}, 0, 5, 0},
    {"line feed at the bottom scrolls into history", 5, 2, "1\r\n2\r\n3", {"2", "3"}, 1, 1, 1},
    {"wrapping at the bottom scrolls too", 3, 2, "abcdefg", {"def", "g"}, 1, 1, 1},
    {"two-byte UTF-8 is one cell", 10, 2, "\xC3\xA9t\xC3\xA9", {"été", ""}, 0, 3, 0},
    {"three-byte UTF-8 is one cell", 10, 2, "\xED\x95\x9C\xEA\xB8\x80", {"한글", ""}, 0, 2, 0},
    {"four-byte UTF-8 is one cell", 10, 2, "\xF0\x9F\x98\x80!", {"😀!", ""}, 0, 2, 0},
    {"a lone Latin-1 byte shows as itself", 10, 2, "caf\xE9!", {"café!", ""}, 0, 5, 0},
    {"a lead byte before ASCII is Latin-1", 10, 2, "\xC3(", {"Ã(", ""}, 0, 2, 0},
    {"a broken three-byte sequence gives a cell per byte",
     10,
     2,
     "\xE2\x82"
     "A",
     {"â\xC2\x82"
      "A",
      ""},
     0,
     3,
     0},
    {"overlong forms are not decoded",
     10,
     2,
     "\xC0\xAF\xE0\x80\xAF",
     {"À¯à\xC2\x80¯", ""},
     0,
     5,
     0},
    {"surrogates are not decoded", 10, 2, "\xED\xA0\x80", {"í\xC2\xA0\xC2\x80", ""}, 0, 3, 0},
    {"code points above U+10FFFF are not decoded",
     10,
     2,
     "\xF4\x90\x80\x80",
     {"ô\xC2\x90\xC2\x80\xC2\x80", ""},
     0,
     4,
     0},
    {"bytes that never start UTF-8 are Latin-1",
     10,
     2,
     "\xFF\xFE\xF5\x80",
     {"ÿþõ\xC2\x80", ""},
     0,
     4,
     0},
    {"a control character ends a sequence and still acts",
     10,
     2,
     "\xC3\r\xC3\xA9",
     {"é", ""},
     0,
     1,
     0},
    {"a new lead byte ends an unfinished sequence", 10, 2, "\xE2\xC3\xA9", {"âé", ""}, 0, 2, 0},
};

TEST(TerminalScreen, FeedTable) {
    for (const FeedCase &c : FeedCases) {
        SCOPED_TRACE(c.name);
        // A fresh screen for each case keeps cursor, history and waiting bytes from leaking into
        // the next one. The limit of 1024 is far above what these inputs scroll off, so the
        // history count equals the number of lines pushed out.
        TTerminalScreen screen(c.columns, c.rows, 1024);
        screen.Feed(c.input);
        EXPECT_EQ(ScreenLines(screen), c.screen);
        EXPECT_EQ(screen.CursorRow(), c.cursorRow);
        EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
        EXPECT_EQ(screen.HistoryCount(), c.history);
    }
}

// Received bytes arrive in blocks cut anywhere, also inside a UTF-8 sequence; every cut must give
// the same screen as the whole input in one piece.
TEST(TerminalScreen, SplitReadsDecodeLikeOneRead) {
    // The inputs mix whole, broken and out-of-range sequences with control characters. In the last
    // one, on six columns, the tab stops at column 5, "c" fills that cell, the backspace returns
    // to it, "d" replaces it, and the byte FF then has to wrap to the next row.
    const std::string inputs[] = {
        "\xC3\xA9t\xC3\xA9",
        "\xED\x95\x9C\xEA\xB8\x80",
        "\xF0\x9F\x98\x80!\xF0\x9F\x98\x80",
        "\xE2\x82"
        "A\xC3\xA9",
        "a\xC3\r\n\xF4\x90\x80\x80z",
        "ab\tc\bd\x07\xFF\xE0\x80",
    };
    for (const std::string &input : inputs) {
        TTerminalScreen whole(6, 3, 16);
        whole.Feed(input);
        // Starting at 1 and ending before the size leaves at least one byte on each side of the
        // cut. An input of five bytes is cut in four places.
        for (std::size_t cut = 1; cut < input.size(); ++cut) {
            SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes cut at " +
                         std::to_string(cut));
            TTerminalScreen split(6, 3, 16);
            split.Feed(input.substr(0, cut));
            split.Feed(input.substr(cut));
            EXPECT_EQ(AllLines(split), AllLines(whole));
            EXPECT_EQ(split.CursorRow(), whole.CursorRow());
            EXPECT_EQ(split.CursorColumn(), whole.CursorColumn());
        }
        // One byte at a time is the harshest cutting.
        TTerminalScreen bytewise(6, 3, 16);
        for (char byte : input) {
            bytewise.Feed(&byte, 1);
        }
        EXPECT_EQ(AllLines(bytewise), AllLines(whole));
    }
}

// A sequence cut short must stay hidden, since its remaining bytes may still come, and only a
// flush turns the waiting bytes into one Latin-1 cell each. After E2 82 is flushed, a following AC
// is a character of its own and no longer completes the three-byte sequence.
TEST(TerminalScreen, AnUnfinishedSequenceWaitsUntilFlushed) {
    struct Case {
        const char *name;
        std::string input;
        std::string shownBefore;
        std::string shownAfter;
        std::string next;
        std::string shownAtEnd;
    };
    const Case cases[] = {
        {"a Latin-1 letter at the end of the input", "caf\xE9", "caf", "café", "!", "café!"},
        {"two bytes of a three-byte sequence", "\xE2\x82", "", "â\xC2\x82", "\xAC", "â\xC2\x82¬"},
        {"nothing pending", "ab", "ab", "ab", "\xC3\xA9", "abé"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTerminalScreen screen(10, 2, 0);
        screen.Feed(c.input);
        EXPECT_EQ(screen.ScreenText(0), c.shownBefore);
        // The two texts differ exactly in the cases where bytes are waiting, so the table needs no
        // separate flag for it.
        EXPECT_EQ(screen.HasPendingBytes(), c.shownBefore != c.shownAfter);
        screen.FlushPendingBytes();
        EXPECT_FALSE(screen.HasPendingBytes());
        EXPECT_EQ(screen.ScreenText(0), c.shownAfter);
        // What follows a flush starts afresh.
        screen.Feed(c.next);
        EXPECT_EQ(screen.ScreenText(0), c.shownAtEnd);
    }
}

// Builds "L0", "L1" and so on, each ended by CR LF. The carriage return is needed because a line
// feed alone keeps the column, and the final line end leaves the cursor on an empty row. The
// labels used here are at most five characters, so they don't wrap on the screens they are fed to.
std::string NumberedLines(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        text += "L" + std::to_string(i) + "\r\n";
    }
    return text;
}

// Of n lines fed to three rows, n - 2 leave the screen; the history keeps the newest of them up to
// its limit and counts the rest as discarded. With 2000 lines, 1998 leave, 1024 are kept and 974
// are discarded, so the oldest one left is "L974".
TEST(TerminalScreen, HistoryKeepsTheNewestLinesUpToItsLimit) {
    struct Case {
        const char *name;
        int scrollbackRows;
        int linesFed;
        int expectedHistory;
        const char *oldest;
    };
    // 3 rows: after n lines and their CR LF the screen shows the last two and an empty row.
    const Case cases[] = {
        {"history below its limit keeps everything", 1024, 10, 8, "L0"},
        {"history exactly full", 1024, 1026, 1024, "L0"},
        {"history over its limit drops the oldest lines", 1024, 2000, 1024, "L974"},
        {"no history at all", 0, 50, 0, "L48"},
        {"a short history", 5, 50, 5, "L43"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTerminalScreen screen(10, 3, c.scrollbackRows);
        screen.Feed(NumberedLines(0, c.linesFed));
        EXPECT_EQ(screen.HistoryCount(), c.expectedHistory);
        // With no history, index 0 is already the top visible row, which is why that case expects
        // "L48" after 50 lines.
        EXPECT_EQ(screen.LineText(0), c.oldest);
        EXPECT_EQ(ScreenLines(screen),
                  (std::vector<std::string>{"L" + std::to_string(c.linesFed - 2),
                                            "L" + std::to_string(c.linesFed - 1), ""}));
        // A line keeps its number (discarded lines plus index) while it exists.
        EXPECT_EQ(screen.DiscardedLines() + static_cast<std::uint64_t>(screen.HistoryCount()),
                  static_cast<std::uint64_t>(c.linesFed - 2));
        // Checks that the kept lines are consecutive, with none lost, repeated or out of order
        // where the storage is reused. The first character is cut off to leave the number, and the
        // loop doesn't run for a history of fewer than two lines.
        for (int i = 1; i < screen.HistoryCount(); ++i) {
            ASSERT_EQ(std::stoi(screen.LineText(i).substr(1)),
                      std::stoi(screen.LineText(i - 1).substr(1)) + 1);
        }
    }
}

// Forty lines on three rows put 38 into history, and eight more letters fill the bottom row to the
// margin. The erase thus meets old lines, visible text and a cursor waiting to wrap, all at once.
TEST(TerminalScreen, EraseAllEmptiesScreenAndHistoryAndHomesTheCursor) {
    TTerminalScreen screen(8, 3, 1024);
    screen.Feed(NumberedLines(0, 40));
    screen.Feed("abcdefgh"); // a pending wrap must not survive either
    ASSERT_GT(screen.HistoryCount(), 0);
    const std::uint64_t before = screen.DiscardedLines();

    screen.EraseAll();
    EXPECT_EQ(screen.HistoryCount(), 0);
    EXPECT_EQ(ScreenLines(screen), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(screen.CursorRow(), 0);
    EXPECT_EQ(screen.CursorColumn(), 0);
    // Lines are numbered by discarded count plus index, so the count has to grow on an erase;
    // otherwise new lines would take the numbers of erased ones.
    EXPECT_GT(screen.DiscardedLines(), before);

    // "x" must land in the first row. Had the wait for a wrap outlived the erase, it would have
    // moved down a row first.
    screen.Feed("x\r\ny");
    EXPECT_EQ(ScreenLines(screen), (std::vector<std::string>{"x", "y", ""}));
    // Scrolling after an erase must not bring old text back from the ring.
    screen.Feed("\r\n\r\n\r\n");
    for (int i = 0; i < screen.LineCount(); ++i) {
        const std::string line = screen.LineText(i);
        EXPECT_TRUE(line.empty() || line == "x" || line == "y") << line;
    }
}

// Each case changes one dimension and passes the other at its starting value, so a failure points
// to one setter. Zero and negative sizes must leave the screen as it was.
TEST(TerminalScreen, ResizingKeepsTextAndCursorInside) {
    struct Case {
        const char *name;
        int columns;
        int rows;
        std::vector<std::string> screen;
        int cursorRow;
        int cursorColumn;
        int history;
    };
    // Starting point: 6 x 4 showing "abcdef" "gh" "ij" with the cursor after "ij".
    const Case cases[] = {
        {"narrower cuts the lines", 3, 4, {"abc", "gh", "ij", ""}, 2, 2, 0},
        {"narrower than the cursor puts it at the margin", 1, 4, {"a", "g", "i", ""}, 2, 1, 0},
        {"wider pads the lines", 10, 4, {"abcdef", "gh", "ij", ""}, 2, 2, 0},
        {"fewer rows drop blank rows below the cursor first",
         6,
         3,
         {"abcdef", "gh", "ij"},
         2,
         2,
         0},
        {"fewer rows than the cursor needs push the top into history", 6, 2, {"gh", "ij"}, 1, 2, 1},
        {"more rows add blank rows at the bottom",
         6,
         6,
         {"abcdef", "gh", "ij", "", "", ""},
         2,
         2,
         0},
        {"zero columns are ignored", 0, 4, {"abcdef", "gh", "ij", ""}, 2, 2, 0},
        {"negative rows are ignored", 6, -3, {"abcdef", "gh", "ij", ""}, 2, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTerminalScreen screen(6, 4, 1024);
        screen.Feed("abcdefgh\r\nij");
        screen.SetColumns(c.columns);
        // Going from four rows to three only drops the blank row under the cursor. Going to two
        // leaves no blank row to give up, so "abcdef" moves into history and the cursor goes from
        // row 2 to row 1.
        screen.SetRows(c.rows);
        EXPECT_EQ(ScreenLines(screen), c.screen);
        EXPECT_EQ(screen.CursorRow(), c.cursorRow);
        // Narrowing to one column expects 1, not 0: the cursor rests just past the only cell, as
        // it does after a full line.
        EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
        EXPECT_EQ(screen.HistoryCount(), c.history);
    }
}

// Lowering the limit on a filled history must drop lines from the old end and leave the visible
// rows alone. Of L0 to L98, the ten kept are L89 to L98.
TEST(TerminalScreen, ShorterHistoryLimitKeepsTheNewestLines) {
    TTerminalScreen screen(10, 2, 1024);
    screen.Feed(NumberedLines(0, 100)); // history L0 .. L98
    screen.SetScrollbackRows(10);
    EXPECT_EQ(screen.HistoryCount(), 10);
    EXPECT_EQ(screen.LineText(0), "L89");
    EXPECT_EQ(screen.ScreenText(0), "L99");
    // The new limit has to hold for later scrolling as well: five more lines push out L89 to L93,
    // and the count stays at 10.
    screen.Feed(NumberedLines(100, 5));
    EXPECT_EQ(screen.HistoryCount(), 10);
    EXPECT_EQ(screen.LineText(0), "L94");
}

TEST(TerminalScreen, TextOfARange) {
    struct Case {
        const char *name;
        // The start column is included and the end column is not: columns 1 to 4 of "abcdef" give
        // "bcd". Equal ends therefore select nothing.
        int fromLine, fromColumn, toLine, toColumn;
        std::string expected;
    };
    // Screen of 6 x 4: "abcdef" wrapped into "gh", then "ij  k", then "".
    const Case cases[] = {
        {"part of one line", 0, 1, 0, 4, "bcd"},
        {"a wrapped line joins its continuation", 0, 4, 1, 2, "efgh"},
        {"a line end becomes a newline and drops the padding", 1, 0, 2, 2, "gh\nij"},
        {"blanks inside a line stay", 2, 0, 2, 6, "ij  k"},
        {"blanks before more text stay", 2, 1, 2, 3, "j "},
        {"reversed ends give the same text", 1, 2, 0, 4, "efgh"},
        {"an empty range", 2, 3, 2, 3, ""},
        {"out-of-range ends are clamped", -5, -1, 99, 99, "abcdefgh\nij  k\n"},
    };
    // One screen serves all cases, since they only read from it. The text leaves the fourth row
    // empty, which is why the clamped range ends in a newline.
    TTerminalScreen screen(6, 4, 1024);
    screen.Feed("abcdefgh\r\nij  k");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(screen.Text(c.fromLine, c.fromColumn, c.toLine, c.toColumn), c.expected);
    }
}

// A bell exactly 100 ms after the last beep sounds again, and a silent bell doesn't restart the
// wait. With bells every 60 ms, those at 0, 120 and 240 beep, while 60 and 180 each come only 60
// ms after a beep.
TEST(TerminalScreen, BellBeepsAtMostOncePerInterval) {
    struct Case {
        const char *name;
        std::vector<int> bellTimesMs;
        int expectedBeeps;
    };
    const Case cases[] = {
        {"one bell beeps", {0}, 1},
        {"a flood of bells at once beeps once", std::vector<int>(500, 0), 1},
        {"bells 100 ms apart each beep", {0, 100, 200, 300}, 4},
        {"a bell within 100 ms of a beep is silent", {0, 50, 99, 100, 150, 199}, 2},
        {"the interval counts from the last beep, not the last bell", {0, 60, 120, 180, 240}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An hour past the clock's zero puts the first bell far from a default time point, so it
        // can't be taken for one that follows a beep at time zero.
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        auto now = start;
        int beeps = 0;
        TTerminalScreen screen(10, 2, 0);
        // The clock captures the variable by reference, so setting it before each feed decides the
        // time that bell is judged by, without any real waiting.
        screen.SetClock([&now] { return now; });
        screen.SetBeepHandler([&beeps] { ++beeps; });
        for (int ms : c.bellTimesMs) {
            now = start + std::chrono::milliseconds(ms);
            screen.Feed("\a");
        }
        EXPECT_EQ(beeps, c.expectedBeeps);
    }
}

} // namespace
