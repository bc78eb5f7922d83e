#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The text of the terminal pane: a grid of cells with a cursor and a history of the lines that
// scrolled off the top. It interprets received bytes as plain text (no escape sequences) and
// knows nothing of widgets, so it can be driven and inspected directly.
//
// Lines are addressed by a logical index: 0 is the oldest line of history, HistoryCount() is
// the top row of the screen and LineCount() - 1 its bottom row. All lines live in one ring of
// (ScrollbackRows + Rows) x Columns cells, so scrolling moves an index instead of text and
// feeding bytes never allocates.
class TTerminalScreen {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;
    using TClock = std::function<TTimePoint()>;
    using TBeepHandler = std::function<void()>;

    static constexpr int TabWidth = 8;
    // A flood of bell characters sounds at most one beep per interval.
    static constexpr std::chrono::milliseconds BeepInterval{100};
    // Upper limits that keep a mistaken size from asking for gigabytes.
    static constexpr int MaxColumns = 2048;
    static constexpr int MaxRows = 1024;
    static constexpr int MaxScrollbackRows = 100000;

    TTerminalScreen(int columns = 80, int rows = 24, int scrollbackRows = 1024);

    // Sizes below 1 (below 0 for the history) are ignored; sizes above the limits are clamped.
    // The text is kept: a narrower screen cuts lines, fewer rows push the top rows into the
    // history when the cursor would otherwise fall off the bottom.
    int Columns() const { return m_columns; }
    void SetColumns(int columns);
    int Rows() const { return m_rows; }
    void SetRows(int rows);
    int ScrollbackRows() const { return m_historyLimit; }
    void SetScrollbackRows(int rows);

    // Erases every line, history included, and puts the cursor home.
    void EraseAll();

    // Interprets received bytes. Text is decoded as UTF-8 where it is valid; every other byte of
    // 128 or more stands for its Latin-1 character. A sequence split across calls still decodes.
    void Feed(const char *data, std::size_t size);
    void Feed(std::string_view bytes) { Feed(bytes.data(), bytes.size()); }
    // Whether the bytes fed so far end inside a UTF-8 sequence, which waits for the next bytes.
    bool HasPendingBytes() const { return m_pendingLength > 0; }
    // Shows the bytes of an unfinished sequence as Latin-1 characters; for when no more bytes
    // came for a while and the sequence was not UTF-8 after all.
    void FlushPendingBytes() { FlushPendingAsLatin1(); }

    // The bell's clock and sound; the defaults are the steady clock and silence.
    void SetClock(TClock clock);
    void SetBeepHandler(TBeepHandler handler);

    // Cursor position on the screen, both from 0. The column equals Columns() after a character
    // was written into the last column: the next character then starts a new line.
    int CursorRow() const { return m_cursorRow; }
    int CursorColumn() const { return m_cursorColumn; }

    int HistoryCount() const { return m_history; }
    int LineCount() const { return m_history + m_rows; }
    // Lines discarded so far (off the top of the history, or by EraseAll). The sum of this and a
    // logical index names a line for as long as it exists, however much text follows.
    std::uint64_t DiscardedLines() const { return m_discarded; }

    // Columns() cells of the line at a logical index (0 .. LineCount() - 1). A blank cell is ' '.
    const char32_t *Line(int index) const;
    // Whether the text of the line continues on the next one because it reached the margin.
    bool LineWrapped(int index) const;
    // The line as UTF-8 without its trailing blanks.
    std::string LineText(int index) const;
    // A screen row (0 .. Rows() - 1) as UTF-8 without its trailing blanks.
    std::string ScreenText(int row) const { return LineText(m_history + row); }

    // The text from (fromLine, fromColumn) up to, not including, (toLine, toColumn) as UTF-8.
    // Columns are cell boundaries 0 .. Columns(). Line ends become '\n' unless the line wrapped;
    // trailing blanks before a line end are left out.
    std::string Text(int fromLine, int fromColumn, int toLine, int toColumn) const;

private:
    // Cells after the last line of the ring that belong to no line: taking received text may
    // write this far past the end of the last line before it puts the cells back.
    static constexpr int SpareCells = 16;

    char32_t *Row(int index) { return m_cells.data() + Slot(index) * m_columns; }
    std::size_t Slot(int index) const {
        return (static_cast<std::size_t>(m_start) + static_cast<std::size_t>(index)) %
               static_cast<std::size_t>(m_capacity);
    }
    void Rebuild(int columns, int rows, int historyLimit);
    // Takes the bytes from next on, sixteen at a time where it can, up to the last three of the
    // input, which it leaves to FeedByte; returns where it stopped. Needs no unfinished sequence.
    const unsigned char *FeedRun(const unsigned char *next, const unsigned char *end);
    // Takes one byte, whatever the state: the decoder's, the margin's or the cursor's.
    void FeedByte(unsigned char byte);
    void Control(unsigned char byte);
    void Put(char32_t c);
    void FlushPendingAsLatin1();
    void LineFeed();
    void Beep();

    int m_columns = 80;
    int m_rows = 24;
    int m_historyLimit = 1024;
    int m_capacity = 0;
    int m_start = 0;
    int m_history = 0;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    std::uint64_t m_discarded = 0;
    std::vector<char32_t> m_cells;
    std::vector<std::uint8_t> m_wrapped;

    // UTF-8 decoding state: the bytes of an unfinished sequence, how many more it needs, the
    // code point so far and the range the next byte must fall in.
    unsigned char m_pending[4] = {};
    int m_pendingLength = 0;
    int m_need = 0;
    char32_t m_code = 0;
    unsigned char m_lower = 0x80;
    unsigned char m_upper = 0xBF;

    TClock m_clock;
    TBeepHandler m_beep;
    bool m_hasBeeped = false;
    TTimePoint m_lastBeep{};
};
