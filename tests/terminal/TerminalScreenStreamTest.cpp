#include "TerminalScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <vector>

// Long streams of received bytes fed to the screen in blocks cut anywhere, compared after every
// block with a plain model that takes one byte at a time. The screen takes whole runs of text at
// once, so this is where a run that crosses the margin, a sequence cut by a block end or a
// control character inside a run would show a difference.

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// The screen's rules written the plainest way: a list of lines, the cursor, and a UTF-8 decoder
// that looks at one byte at a time.
class ReferenceScreen {
public:
    ReferenceScreen(int columns, int rows, int historyLimit)
        : m_columns(columns), m_rows(rows), m_historyLimit(historyLimit) {
        for (int i = 0; i < rows; ++i) {
            m_lines.emplace_back(columns, U' ');
            m_wrapped.push_back(false);
        }
    }

    void Feed(const std::string &bytes, TimePoint now) {
        for (char c : bytes) {
            Byte(static_cast<unsigned char>(c), now);
        }
    }

    void FlushPending() {
        const std::vector<unsigned char> pending = m_pending;
        m_pending.clear();
        m_need = 0;
        for (unsigned char byte : pending) {
            Put(byte);
        }
    }

    int m_columns, m_rows, m_historyLimit;
    std::deque<std::u32string> m_lines;
    std::deque<bool> m_wrapped;
    int m_history = 0;
    std::uint64_t m_discarded = 0;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    int m_beeps = 0;
    std::vector<unsigned char> m_pending;

private:
    void Byte(unsigned char byte, TimePoint now) {
        if (m_need > 0) {
            if (byte >= m_lower && byte <= m_upper) {
                m_pending.push_back(byte);
                m_code = (m_code << 6) | (byte & 0x3F);
                m_lower = 0x80;
                m_upper = 0xBF;
                if (--m_need == 0) {
                    m_pending.clear();
                    Put(m_code);
                }
                return;
            }
            FlushPending();
        }
        if (byte >= 0xC2 && byte <= 0xF4) {
            m_pending = {byte};
            m_lower = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
            m_upper = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
            m_need = byte <= 0xDF ? 1 : byte <= 0xEF ? 2 : 3;
            m_code = byte & (byte <= 0xDF ? 0x1F : byte <= 0xEF ? 0x0F : 0x07);
            return;
        }
        switch (byte) {
        case '\a':
            if (!m_hasBeeped || now - m_lastBeep >= TTerminalScreen::BeepInterval) {
                m_hasBeeped = true;
                m_lastBeep = now;
                ++m_beeps;
            }
            return;
        case '\b':
            m_cursorColumn = std::max(0, m_cursorColumn - 1);
            return;
        case '\t':
            if (m_cursorColumn < m_columns - 1) {
                m_cursorColumn = std::min((m_cursorColumn / 8 + 1) * 8, m_columns - 1);
            }
            return;
        case '\n':
            LineFeed();
            return;
        case '\r':
            m_cursorColumn = 0;
            return;
        default:
            if (byte >= 0x20) {
                Put(byte);
            }
        }
    }

    void Put(char32_t c) {
        if (m_cursorColumn >= m_columns) {
            m_wrapped[m_history + m_cursorRow] = true;
            m_cursorColumn = 0;
            LineFeed();
        }
        m_lines[m_history + m_cursorRow][m_cursorColumn++] = c;
    }

    void LineFeed() {
        if (m_cursorRow < m_rows - 1) {
            ++m_cursorRow;
            return;
        }
        m_lines.emplace_back(m_columns, U' ');
        m_wrapped.push_back(false);
        if (m_history < m_historyLimit) {
            ++m_history;
        } else {
            m_lines.pop_front();
            m_wrapped.pop_front();
            ++m_discarded;
        }
    }

    int m_need = 0;
    char32_t m_code = 0;
    unsigned char m_lower = 0x80;
    unsigned char m_upper = 0xBF;
    bool m_hasBeeped = false;
    TimePoint m_lastBeep{};
};

void ExpectSame(const TTerminalScreen &screen, const ReferenceScreen &reference) {
    ASSERT_EQ(screen.HistoryCount(), reference.m_history);
    ASSERT_EQ(screen.DiscardedLines(), reference.m_discarded);
    ASSERT_EQ(screen.CursorRow(), reference.m_cursorRow);
    ASSERT_EQ(screen.CursorColumn(), reference.m_cursorColumn);
    ASSERT_EQ(screen.HasPendingBytes(), !reference.m_pending.empty());
    for (int line = 0; line < screen.LineCount(); ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        const std::u32string cells(screen.Line(line), screen.Columns());
        ASSERT_EQ(cells, reference.m_lines[line]);
        ASSERT_EQ(screen.LineWrapped(line), reference.m_wrapped[line]);
    }
}

// Pieces that streams are built of: text, every control character the screen acts on, ones it
// ignores, UTF-8 that is whole, overlong, a surrogate, too high, cut short or broken by another
// lead byte, and Latin-1 bytes.
const std::vector<std::string> Pieces = {
    "Hello, world",
    "0123456789abcdefghijklmnopqrstuvwxyz",
    " ",
    "~\x7F",
    "\r\n",
    "\n",
    "\r",
    "\t",
    "\b",
    "\b\b\b",
    "\a",
    std::string("\x00\x01\x1B\x1F", 4),
    "\xC3\xA9",
    "\xED\x95\x9C\xEA\xB8\x80",
    "\xF0\x9F\x98\x80",
    "\xF4\x8F\xBF\xBF",
    "\xE0\xA0\x80",
    "\xC0\xAF",
    "\xE0\x80\xAF",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xF0\x8F\xBF\xBF",
    "\xC3",
    "\xE2\x82",
    "\xF0\x9F\x98",
    "\xE2\xC3\xA9",
    "\xF0\x9F\xC3\xA9",
    "\xC3\r",
    "\xE9",
    "\x80\xBF\xC1\xF5\xFF",
};

std::string PieceStream(std::mt19937 &random, std::size_t size) {
    std::string stream;
    while (stream.size() < size) {
        // Text is the common case, so long runs of it are drawn more often.
        const std::size_t piece = random() % (Pieces.size() + 4);
        stream += piece < Pieces.size() ? Pieces[piece] : Pieces[piece % 2];
    }
    return stream;
}

std::string RandomStream(std::mt19937 &random, std::size_t size) {
    std::string stream(size, '\0');
    for (char &c : stream) {
        c = static_cast<char>(random() & 0xFF);
    }
    return stream;
}

// Printable ASCII with now and then a line end: mostly long runs that reach the margin.
std::string TextStream(std::mt19937 &random, std::size_t size) {
    std::string stream;
    while (stream.size() < size) {
        const unsigned r = random() % 200;
        stream += r == 0   ? "\r\n"
                  : r == 1 ? "\t"
                  : r == 2 ? "\xC3\xA9"
                           : std::string(1, ' ' + r % 95);
    }
    return stream;
}

TEST(TerminalScreenStream, BlocksCutAnywhereShowWhatOneByteAtATimeShows) {
    struct Case {
        const char *name;
        int columns, rows, history;
        std::string (*stream)(std::mt19937 &, std::size_t);
        std::size_t largestBlock;
    };
    const Case cases[] = {
        {"pieces on a small screen with a short history", 7, 3, 5, PieceStream, 40},
        {"pieces on a wide screen", 80, 5, 20, PieceStream, 700},
        {"random bytes on a small screen", 9, 4, 3, RandomStream, 64},
        {"random bytes in large blocks", 80, 24, 30, RandomStream, 5000},
        {"text on a one-column screen without history", 1, 1, 0, TextStream, 50},
        {"text on a screen of eight columns", 8, 2, 4, TextStream, 100},
        {"text in large blocks", 80, 24, 10, TextStream, 9000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(1234);
        const std::string stream = c.stream(random, 60000);
        TTerminalScreen screen(c.columns, c.rows, c.history);
        ReferenceScreen reference(c.columns, c.rows, c.history);
        // Each clock reading moves time on, so a flood of bells beeps now and then and both
        // sides must read the clock once per bell to agree.
        TimePoint screenNow{};
        TimePoint referenceNow{};
        int screenBeeps = 0;
        screen.SetClock([&screenNow] { return screenNow += std::chrono::milliseconds(30); });
        screen.SetBeepHandler([&screenBeeps] { ++screenBeeps; });

        std::size_t at = 0;
        while (at < stream.size()) {
            const std::size_t block =
                std::min<std::size_t>(1 + random() % c.largestBlock, stream.size() - at);
            const std::string bytes = stream.substr(at, block);
            screen.Feed(bytes);
            for (char byte : bytes) {
                if (byte == '\a') {
                    referenceNow += std::chrono::milliseconds(30);
                }
                reference.Feed(std::string(1, byte), referenceNow);
            }
            // The pane shows an unfinished sequence as Latin-1 when nothing follows it for a while.
            if (random() % 16 == 0) {
                screen.FlushPendingBytes();
                reference.FlushPending();
            }
            SCOPED_TRACE("after " + std::to_string(at + block) + " bytes");
            ExpectSame(screen, reference);
            ASSERT_EQ(screenBeeps, reference.m_beeps);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
            at += block;
        }
    }
}

} // namespace
