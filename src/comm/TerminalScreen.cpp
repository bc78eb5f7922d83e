/*
 * Keeps terminal text in a ring of fixed-width lines, the history first and the visible rows after
 * it, with the cursor row counted from the top visible one. Feed decodes UTF-8 across calls and
 * passes the results to Control or Put, which move the cursor and, through LineFeed, advance the
 * ring. Lines are addressed by an index from the oldest one kept, which Slot turns into a place in
 * the ring. m_discarded counts lines that are gone; added to an index it gives a number that stays
 * with its line.
 */
#include "TerminalScreen.h"

#include <algorithm>
#include <utility>

namespace {

constexpr char32_t Blank = U' ';

// The length follows from the size of the code point: U+20AC takes three bytes, E2 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

TTerminalScreen::TTerminalScreen(int columns, int rows, int scrollbackRows)
    : m_clock([] { return std::chrono::steady_clock::now(); }) {
    columns = std::clamp(columns, 1, MaxColumns);
    rows = std::clamp(rows, 1, MaxRows);
    scrollbackRows = std::clamp(scrollbackRows, 0, MaxScrollbackRows);
    m_columns = columns;
    m_rows = rows;
    m_historyLimit = scrollbackRows;
    // One slot for each line that can exist: 1000 history lines and 24 rows need 1024. A full ring
    // has no spare slot, so LineFeed reuses the oldest.
    m_capacity = m_historyLimit + m_rows;
    m_cells.assign(static_cast<std::size_t>(m_capacity) * m_columns, Blank);
    m_wrapped.assign(static_cast<std::size_t>(m_capacity), 0);
}

// Values below 1 are ignored and leave the screen as it is, while values that are too large are
// cut to the limit.
void TTerminalScreen::SetColumns(int columns) {
    if (columns < 1) {
        return;
    }
    Rebuild(std::min(columns, MaxColumns), m_rows, m_historyLimit);
}

void TTerminalScreen::SetRows(int rows) {
    if (rows < 1) {
        return;
    }
    Rebuild(m_columns, std::min(rows, MaxRows), m_historyLimit);
}

void TTerminalScreen::SetScrollbackRows(int rows) {
    if (rows < 0) {
        return;
    }
    Rebuild(m_columns, m_rows, std::min(rows, MaxScrollbackRows));
}

// Copies the surviving lines into a new ring that starts at slot 0. Text is not wrapped anew:
// fewer columns cut lines off, more columns pad them with blanks.
void TTerminalScreen::Rebuild(int columns, int rows, int historyLimit) {
    if (columns == m_columns && rows == m_rows && historyLimit == m_historyLimit) {
        return;
    }
    // Which old lines survive: fewer rows first drop blank rows below the cursor, then push
    // the top of the screen into the history; more rows add blank rows at the bottom.
    int keptLines = m_history + m_rows;
    int history = m_history;
    int cursorRow = m_cursorRow;
    // Going from 24 to 18 rows with the cursor in row 20, shrink is 6: the 3 rows below the cursor
    // go, 3 top rows move into the history, and the cursor ends in row 17, the new bottom.
    if (rows < m_rows) {
        const int shrink = m_rows - rows;
        const int dropBelow = std::min(shrink, m_rows - 1 - m_cursorRow);
        const int pushUp = shrink - dropBelow;
        keptLines -= dropBelow;
        history += pushUp;
        cursorRow -= pushUp;
    }
    int firstKept = 0;
    if (history > historyLimit) {
        firstKept = history - historyLimit;
        history = historyLimit;
    }

    const int capacity = historyLimit + rows;
    std::vector<char32_t> cells(static_cast<std::size_t>(capacity) * columns, Blank);
    std::vector<std::uint8_t> wrapped(static_cast<std::size_t>(capacity), 0);
    const int copyColumns = std::min(columns, m_columns);
    // Line and Slot still read the old ring here, so the members may change only after this loop.
    for (int index = firstKept; index < keptLines; ++index) {
        const char32_t *from = Line(index);
        const std::size_t to = static_cast<std::size_t>(index - firstKept);
        std::copy(from, from + copyColumns, cells.begin() + to * columns);
        wrapped[to] = m_wrapped[Slot(index)];
    }

    // Kept lines lose firstKept from their index and the count gains as much, so their absolute
    // numbers stay the same.
    m_discarded += static_cast<std::uint64_t>(firstKept);
    m_cells = std::move(cells);
    m_wrapped = std::move(wrapped);
    m_columns = columns;
    m_rows = rows;
    m_historyLimit = historyLimit;
    m_capacity = capacity;
    m_start = 0;
    m_history = history;
    m_cursorRow = std::clamp(cursorRow, 0, rows - 1);
    // A column equal to the width is valid: the row is full and the next character wraps.
    m_cursorColumn = std::min(m_cursorColumn, columns);
}

void TTerminalScreen::EraseAll() {
    std::fill(m_cells.begin(), m_cells.end(), Blank);
    std::fill(m_wrapped.begin(), m_wrapped.end(), 0);
    // Screen rows count as discarded along with the history, so positions saved earlier cannot
    // match the new blank lines.
    m_discarded += static_cast<std::uint64_t>(m_history + m_rows);
    m_start = 0;
    m_history = 0;
    m_cursorRow = 0;
    m_cursorColumn = 0;
}

void TTerminalScreen::SetClock(TClock clock) {
    // An empty clock is refused because Beep calls it unchecked; the beep handler, in contrast,
    // may be empty.
    if (clock) {
        m_clock = std::move(clock);
    }
}

void TTerminalScreen::SetBeepHandler(TBeepHandler handler) { m_beep = std::move(handler); }

const char32_t *TTerminalScreen::Line(int index) const {
    return m_cells.data() + Slot(index) * m_columns;
}

bool TTerminalScreen::LineWrapped(int index) const { return m_wrapped[Slot(index)] != 0; }

std::string TTerminalScreen::LineText(int index) const {
    const char32_t *cells = Line(index);
    int end = m_columns;
    while (end > 0 && cells[end - 1] == Blank) {
        --end;
    }
    std::string text;
    for (int column = 0; column < end; ++column) {
        AppendUtf8(text, cells[column]);
    }
    return text;
}

// Takes the two positions in either order and leaves out the cell at the later column.
// Out-of-range values are clamped.
std::string TTerminalScreen::Text(int fromLine, int fromColumn, int toLine, int toColumn) const {
    const int last = LineCount() - 1;
    fromLine = std::clamp(fromLine, 0, last);
    toLine = std::clamp(toLine, 0, last);
    fromColumn = std::clamp(fromColumn, 0, m_columns);
    toColumn = std::clamp(toColumn, 0, m_columns);
    if (std::pair(fromLine, fromColumn) > std::pair(toLine, toColumn)) {
        std::swap(fromLine, toLine);
        std::swap(fromColumn, toColumn);
    }
    std::string text;
    for (int line = fromLine; line <= toLine; ++line) {
        const char32_t *cells = Line(line);
        const int begin = line == fromLine ? fromColumn : 0;
        int end = line == toLine ? toColumn : m_columns;
        // Blanks that run on to the end of the line are padding, not text.
        bool restBlank = true;
        // Looks past the selection's end: in "ab  cd" a selection ending at column 4 keeps its two
        // blanks, because text follows them.
        for (int column = end; column < m_columns && restBlank; ++column) {
            restBlank = cells[column] == Blank;
        }
        // A wrapped line continues in the next one, so its blanks count as text and no newline is
        // put after it.
        const bool wrapped = line < toLine && LineWrapped(line);
        if (restBlank && !wrapped) {
            while (end > begin && cells[end - 1] == Blank) {
                --end;
            }
        }
        for (int column = begin; column < end; ++column) {
            AppendUtf8(text, cells[column]);
        }
        if (line < toLine && !wrapped) {
            text.push_back('\n');
        }
    }
    return text;
}

// The decoding state lives in members, so a sequence may be split between calls. For E2 82 AC,
// m_code goes from 0x02 to 0x82 to 0x20AC while m_need falls from 2 to 0.
void TTerminalScreen::Feed(const char *data, std::size_t size) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (m_need > 0) {
            if (byte >= m_lower && byte <= m_upper) {
                m_pending[m_pendingLength++] = byte;
                m_code = (m_code << 6) | (byte & 0x3F);
                // Only the second byte can have a narrowed range; later ones accept all of 80 to
                // BF.
                m_lower = 0x80;
                m_upper = 0xBF;
                if (--m_need == 0) {
                    m_pendingLength = 0;
                    Put(m_code);
                }
                continue;
            }
            // The sequence broke off: its bytes were not UTF-8 after all, and this byte starts
            // afresh.
            FlushPendingAsLatin1();
        }
        if (byte < 0x20) {
            Control(byte);
        } else if (byte < 0x80) {
            Put(byte);
        } else if (byte >= 0xC2 && byte <= 0xF4) {
            // The ranges of the second byte exclude overlong forms, surrogates and code points
            // above U+10FFFF.
            m_pending[0] = byte;
            m_pendingLength = 1;
            m_lower = 0x80;
            m_upper = 0xBF;
            if (byte <= 0xDF) {
                m_need = 1;
                m_code = byte & 0x1F;
            } else if (byte <= 0xEF) {
                m_need = 2;
                m_code = byte & 0x0F;
                if (byte == 0xE0) {
                    m_lower = 0xA0;
                } else if (byte == 0xED) {
                    m_upper = 0x9F;
                }
            } else {
                m_need = 3;
                m_code = byte & 0x07;
                if (byte == 0xF0) {
                    m_lower = 0x90;
                } else if (byte == 0xF4) {
                    m_upper = 0x8F;
                }
            }
        } else {
            // Bytes that cannot start a sequence, 80 to C1 and F5 to FF, stand for the Latin-1
            // character of the same value: B0 becomes a degree sign.
            Put(byte);
        }
    }
}

// Puts each held byte as a character of its own, so a broken E2 82 takes two cells, U+00E2 and
// U+0082.
void TTerminalScreen::FlushPendingAsLatin1() {
    const int length = m_pendingLength;
    m_pendingLength = 0;
    m_need = 0;
    m_lower = 0x80;
    m_upper = 0xBF;
    for (int i = 0; i < length; ++i) {
        Put(m_pending[i]);
    }
}

// Line feed keeps the column; only carriage return resets it. Other control bytes, ESC included,
// are dropped, so the rest of an escape sequence appears as text.
void TTerminalScreen::Control(unsigned char byte) {
    switch (byte) {
    case 7:
        Beep();
        break;
    case 8:
        if (m_cursorColumn > 0) {
            --m_cursorColumn;
        }
        break;
    case 9:
        if (m_cursorColumn < m_columns - 1) {
            // With a TabWidth of 8, columns 0 to 7 go to 8. A tab stops at the last column instead
            // of wrapping, and leaves the cells it passes unchanged.
            m_cursorColumn = std::min((m_cursorColumn / TabWidth + 1) * TabWidth, m_columns - 1);
        }
        break;
    case 10:
        LineFeed();
        break;
    case 13:
        m_cursorColumn = 0;
        break;
    default:
        break;
    }
}

// Wrapping waits for the next character, so a line that exactly fills the width and is followed by
// CR LF leaves no empty line behind.
void TTerminalScreen::Put(char32_t c) {
    if (m_cursorColumn >= m_columns) {
        // The mark has to come before LineFeed, after which the same expression names the next
        // line.
        m_wrapped[Slot(m_history + m_cursorRow)] = 1;
        m_cursorColumn = 0;
        LineFeed();
    }
    Row(m_history + m_cursorRow)[m_cursorColumn++] = c;
}

void TTerminalScreen::LineFeed() {
    if (m_cursorRow < m_rows - 1) {
        ++m_cursorRow;
        return;
    }
    // At the bottom the top row becomes history; once the history is full its oldest line is
    // overwritten by moving the start of the ring.
    if (m_history < m_historyLimit) {
        ++m_history;
    } else {
        // Every kept line's index falls by one here, which the higher m_discarded makes up for.
        m_start = (m_start + 1) % m_capacity;
        ++m_discarded;
    }
    // With 2 history lines and 3 rows, the new bottom takes the slot of the former oldest line, so
    // its old cells and wrap mark must be cleared.
    const int bottom = m_history + m_rows - 1;
    char32_t *row = Row(bottom);
    std::fill(row, row + m_columns, Blank);
    m_wrapped[Slot(bottom)] = 0;
}

void TTerminalScreen::Beep() {
    const TTimePoint now = m_clock();
    // Suppressed bells do not move m_lastBeep, so a steady stream still sounds once per interval.
    // m_hasBeeped lets the first one through whatever the clock reads.
    if (m_hasBeeped && now - m_lastBeep < BeepInterval) {
        return;
    }
    m_hasBeeped = true;
    m_lastBeep = now;
    if (m_beep) {
        m_beep();
    }
}
