#include "TerminalScreen.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

namespace {

constexpr char32_t Blank = U' ';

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
    m_capacity = m_historyLimit + m_rows;
    m_cells.assign(static_cast<std::size_t>(m_capacity) * m_columns + SpareCells, Blank);
    m_wrapped.assign(static_cast<std::size_t>(m_capacity), 0);
}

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

void TTerminalScreen::Rebuild(int columns, int rows, int historyLimit) {
    if (columns == m_columns && rows == m_rows && historyLimit == m_historyLimit) {
        return;
    }
    // Which old lines survive: fewer rows first drop blank rows below the cursor, then push
    // the top of the screen into the history; more rows add blank rows at the bottom.
    int keptLines = m_history + m_rows;
    int history = m_history;
    int cursorRow = m_cursorRow;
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
    std::vector<char32_t> cells(static_cast<std::size_t>(capacity) * columns + SpareCells, Blank);
    std::vector<std::uint8_t> wrapped(static_cast<std::size_t>(capacity), 0);
    const int copyColumns = std::min(columns, m_columns);
    for (int index = firstKept; index < keptLines; ++index) {
        const char32_t *from = Line(index);
        const std::size_t to = static_cast<std::size_t>(index - firstKept);
        std::copy(from, from + copyColumns, cells.begin() + to * columns);
        wrapped[to] = m_wrapped[Slot(index)];
    }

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
    m_cursorColumn = std::min(m_cursorColumn, columns);
}

void TTerminalScreen::EraseAll() {
    std::fill(m_cells.begin(), m_cells.end(), Blank);
    std::fill(m_wrapped.begin(), m_wrapped.end(), 0);
    m_discarded += static_cast<std::uint64_t>(m_history + m_rows);
    m_start = 0;
    m_history = 0;
    m_cursorRow = 0;
    m_cursorColumn = 0;
}

void TTerminalScreen::SetClock(TClock clock) {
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
        for (int column = end; column < m_columns && restBlank; ++column) {
            restBlank = cells[column] == Blank;
        }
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

void TTerminalScreen::Feed(const char *data, std::size_t size) {
    const auto *next = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *const end = next + size;
    // A sequence left unfinished by the previous input is completed, or given up, first.
    while (m_need > 0 && next < end) {
        FeedByte(*next++);
    }
    next = FeedRun(next, end);
    // FeedRun leaves the last bytes, which may begin a sequence that the next input completes.
    while (next < end) {
        FeedByte(*next++);
    }
}

namespace {

// How a byte is taken when it starts a character: whether it is one of the control characters
// that act, whether it shows at all, and, for a UTF-8 lead byte, what the following bytes of its
// sequence must be and how the code point is put together.
struct TByteRule {
    bool acts = false;         // BEL, BS, TAB, LF, CR
    std::uint8_t shown = 0;    // 1 unless an ignored control character
    std::uint8_t length = 1;   // bytes of a whole sequence
    std::uint8_t lower = 0x80; // range of the second byte: lower .. lower + span
    std::uint8_t span = 0x3F;
    std::uint8_t leadBits = 0; // code point bits of the lead byte
    std::uint8_t shift = 0;    // drops the bits of the bytes past the sequence's end
    // The third and fourth bytes of the four from the lead on, masked with tailMask, must equal
    // tailBits: continuation bytes where the sequence has them. A byte that leads no sequence
    // asks for what no mask gives, so it never decodes.
    std::uint32_t tailMask = 0xFF;
    std::uint32_t tailBits = 0x100;
};

struct TByteRules {
    TByteRule rule[256];
    constexpr TByteRules() {
        for (int byte = 0; byte < 256; ++byte) {
            TByteRule &r = rule[byte];
            r.acts = byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 13;
            r.shown = byte >= 0x20 ? 1 : 0;
            // The ranges of the second byte exclude overlong forms, surrogates and code points
            // above U+10FFFF, as the byte-by-byte decoder does.
            if (byte >= 0xC2 && byte <= 0xF4) {
                const int need = byte <= 0xDF ? 1 : byte <= 0xEF ? 2 : 3;
                r.tailMask = need == 1 ? 0 : need == 2 ? 0x00C00000 : 0xC0C00000;
                r.tailBits = need == 1 ? 0 : need == 2 ? 0x00800000 : 0x80800000;
                r.length = std::uint8_t(need + 1);
                r.leadBits = need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07;
                r.shift = std::uint8_t(6 * (3 - need));
                const int lower = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
                const int upper = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
                r.lower = std::uint8_t(lower);
                r.span = std::uint8_t(upper - lower);
            }
        }
    }
};

constexpr TByteRules ByteRules;

// The length of the whole and valid UTF-8 sequence that starts at bytes, with its code point
// in character; 1 when none starts there. Reads four bytes.
inline int Decode(const unsigned char *bytes, char32_t &character) {
    const TByteRule &rule = ByteRules.rule[bytes[0]];
    const std::uint32_t four = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                               std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    if ((four & rule.tailMask) != rule.tailBits ||
        std::uint8_t((four >> 8) - rule.lower) > rule.span) {
        return 1;
    }
    character = ((char32_t(bytes[0] & rule.leadBits) << 18) | ((four & 0x3F00) << 4) |
                 ((four & 0x3F0000) >> 10) | ((four & 0x3F000000) >> 24)) >>
                rule.shift;
    return rule.length;
}

// Received bytes are classified sixteen at a time, as bit masks with bit i for the byte at i:
// the control characters that act, all bytes below 0x20 (which take no cell), and the lead
// bytes of whole and valid sequences of two, three and four bytes. Reads the sixteen bytes and
// the three after them.
constexpr int ChunkSize = 16;

struct TChunkMasks {
    unsigned acts;
    unsigned control;
    unsigned twoByte;
    unsigned threeByte;
    unsigned fourByte;
};

#if defined(__SSE2__)

__m128i Load(const unsigned char *bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}

__m128i Bytes(int value) { return _mm_set1_epi8(static_cast<char>(value)); }

unsigned Bits(__m128i mask) { return static_cast<unsigned>(_mm_movemask_epi8(mask)); }

// low <= x <= high for unsigned bytes: the minimum of x - low and high - low is x - low.
__m128i InRange(__m128i x, int low, int high) {
    const __m128i offset = _mm_sub_epi8(x, Bytes(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, Bytes(high - low)), offset);
}

// (x & mask) == bits
__m128i Masked(__m128i x, int mask, int bits) {
    return _mm_cmpeq_epi8(_mm_and_si128(x, Bytes(mask)), Bytes(bits));
}

// Whether all sixteen bytes are printable ASCII (0x20 .. 0x7F), which is most text: as signed
// bytes, everything else is below 0x20.
bool PrintableAscii(const unsigned char *bytes) {
    return _mm_movemask_epi8(_mm_cmplt_epi8(Load(bytes), Bytes(0x20))) == 0;
}

TChunkMasks ClassifyChunk(const unsigned char *bytes) {
    const __m128i first = Load(bytes);
    const __m128i second = Load(bytes + 1);
    const __m128i third = Load(bytes + 2);
    const __m128i fourth = Load(bytes + 3);
    const __m128i acts =
        _mm_or_si128(InRange(first, '\a', '\n'), _mm_cmpeq_epi8(first, Bytes('\r')));

    // The second byte's range excludes overlong forms (after E0 and F0), surrogates (after ED)
    // and code points above U+10FFFF (after F4).
    const __m128i second80to9F = Masked(second, 0xE0, 0x80);
    const __m128i second80to8F = Masked(second, 0xF0, 0x80);
    const __m128i excluded = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, Bytes(0xE0)), second80to9F),
                     _mm_andnot_si128(second80to9F, _mm_cmpeq_epi8(first, Bytes(0xED)))),
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, Bytes(0xF0)), second80to8F),
                     _mm_andnot_si128(second80to8F, _mm_cmpeq_epi8(first, Bytes(0xF4)))));
    const __m128i secondFits = _mm_andnot_si128(excluded, Masked(second, 0xC0, 0x80));
    const __m128i threeFit = _mm_and_si128(secondFits, Masked(third, 0xC0, 0x80));
    const __m128i fourFit = _mm_and_si128(threeFit, Masked(fourth, 0xC0, 0x80));

    return {Bits(acts), Bits(InRange(first, 0x00, 0x1F)),
            Bits(_mm_and_si128(secondFits, InRange(first, 0xC2, 0xDF))),
            Bits(_mm_and_si128(threeFit, InRange(first, 0xE0, 0xEF))),
            Bits(_mm_and_si128(fourFit, InRange(first, 0xF0, 0xF4)))};
}

void WidenChunk(const unsigned char *bytes, char32_t *cells) {
    const __m128i chunk = Load(bytes);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(chunk, zero);
    const __m128i high = _mm_unpackhi_epi8(chunk, zero);
    auto *out = reinterpret_cast<__m128i *>(cells);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high, zero));
}

#else

bool PrintableAscii(const unsigned char *bytes) {
    return std::all_of(bytes, bytes + ChunkSize,
                       [](unsigned char byte) { return byte >= 0x20 && byte < 0x80; });
}

TChunkMasks ClassifyChunk(const unsigned char *bytes) {
    TChunkMasks masks{};
    for (int i = 0; i < ChunkSize; ++i) {
        const unsigned bit = 1u << i;
        char32_t character = 0;
        const int length = Decode(bytes + i, character);
        masks.acts |= ByteRules.rule[bytes[i]].acts ? bit : 0;
        masks.control |= bytes[i] < 0x20 ? bit : 0;
        masks.twoByte |= length == 2 ? bit : 0;
        masks.threeByte |= length == 3 ? bit : 0;
        masks.fourByte |= length == 4 ? bit : 0;
    }
    return masks;
}

void WidenChunk(const unsigned char *bytes, char32_t *cells) {
    for (int i = 0; i < ChunkSize; ++i) {
        cells[i] = bytes[i];
    }
}

#endif

} // namespace

const unsigned char *TTerminalScreen::FeedRun(const unsigned char *next,
                                              const unsigned char *const end) {
    char32_t *row = Row(m_history + m_cursorRow);
    const int columns = m_columns;
    int column = m_cursorColumn;

    // One byte, or one whole sequence, whatever it is. A lead byte of a broken sequence stands
    // for its Latin-1 character, and the continuation bytes after it then stand for theirs, as
    // when the sequence breaks off byte by byte.
    const auto takeOne = [&] {
        const unsigned char byte = *next;
        const TByteRule &rule = ByteRules.rule[byte];
        if (rule.acts) {
            // A line end comes as CR LF: control characters in a row are taken together.
            m_cursorColumn = column;
            bool lineFeed = false;
            do {
                lineFeed = lineFeed || *next == '\n';
                Control(*next++);
            } while (end - next >= 4 && ByteRules.rule[*next].acts);
            column = m_cursorColumn;
            if (lineFeed) {
                row = Row(m_history + m_cursorRow);
            }
            return;
        }
        if (!rule.shown) {
            ++next;
            return;
        }
        char32_t character = byte;
        next += Decode(next, character);
        if (column < columns) {
            row[column++] = character;
            return;
        }
        m_cursorColumn = column;
        Put(character);
        column = m_cursorColumn;
        row = Row(m_history + m_cursorRow);
    };

    // Decoding looks at the three bytes after the one it takes, so the last three of the input
    // are left to the caller, which can keep a sequence waiting for the next input.
    while (end - next >= 4) {
        const int room = columns - column;
        if (room <= 0 || end - next < ChunkSize + 3) {
            takeOne();
            continue;
        }
        const unsigned char *const chunk = next;
        // Text is mostly printable ASCII, which a quicker test than classifying finds.
        if (room >= ChunkSize && PrintableAscii(chunk)) {
            WidenChunk(chunk, row + column);
            column += ChunkSize;
            next += ChunkSize;
            continue;
        }
        const TChunkMasks masks = ClassifyChunk(chunk);
        if ((masks.acts & 1) != 0) {
            takeOne();
            continue;
        }
        unsigned twoByte = masks.twoByte;
        unsigned threeByte = masks.threeByte;
        unsigned fourByte = masks.fourByte;
        if ((masks.acts | masks.control | twoByte | threeByte | fourByte) == 0 &&
            room >= ChunkSize) {
            WidenChunk(chunk, row + column);
            column += ChunkSize;
            next += ChunkSize;
            continue;
        }

        // The chunk's bytes up to the first control character that acts, and no further than
        // the byte that fills the line. A byte keeps a cell unless it is below 0x20 or the
        // continuation of a sequence.
        const int acting = masks.acts != 0 ? std::countr_zero(masks.acts) : ChunkSize;
        int taken = acting;
        const auto limitTo = [&](int count) {
            const unsigned below = (1u << count) - 1;
            twoByte &= below;
            threeByte &= below;
            fourByte &= below;
            taken = count;
        };
        limitTo(acting);
        const auto continuations = [&] {
            const unsigned leads = twoByte | threeByte | fourByte;
            return leads << 1 | (threeByte | fourByte) << 2 | fourByte << 3;
        };
        unsigned keep = ~(masks.control | continuations()) & ((1u << taken) - 1);
        if (room < ChunkSize && std::popcount(keep) > room) {
            unsigned last = keep;
            for (int cell = 1; cell < room; ++cell) {
                last &= last - 1;
            }
            limitTo(std::countr_zero(last) + 1);
            keep &= (1u << taken) - 1;
        }

        // Each byte is written to the cursor's cell, and the cursor moves on only for one that
        // keeps it; the cell the cursor stops on gets back what it held. The line's cells run
        // on into the next line or the spare cells after the last, so writing sixteen is safe.
        char32_t characters[ChunkSize];
        WidenChunk(chunk, characters);
        for (unsigned leads = twoByte | threeByte | fourByte; leads != 0; leads &= leads - 1) {
            const int at = std::countr_zero(leads);
            Decode(chunk + at, characters[at]);
        }
        char32_t *const cells = row + column;
        char32_t held[ChunkSize + 1];
        std::copy(cells, cells + ChunkSize + 1, held);
        for (int i = 0; i < ChunkSize; ++i) {
            row[column] = characters[i];
            column += (keep >> i) & 1;
        }
        row[column] = held[row + column - cells];

        // A sequence that began before the end runs on past it.
        next = chunk + taken + std::countr_one(continuations() >> taken);
        if (taken == acting && acting < ChunkSize) {
            takeOne();
        }
    }
    m_cursorColumn = column;
    return next;
}

void TTerminalScreen::FeedByte(unsigned char byte) {
    if (m_need > 0) {
        if (byte >= m_lower && byte <= m_upper) {
            m_pending[m_pendingLength++] = byte;
            m_code = (m_code << 6) | (byte & 0x3F);
            m_lower = 0x80;
            m_upper = 0xBF;
            if (--m_need == 0) {
                m_pendingLength = 0;
                Put(m_code);
            }
            return;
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
        Put(byte);
    }
}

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

void TTerminalScreen::Put(char32_t c) {
    if (m_cursorColumn >= m_columns) {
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
        m_start = (m_start + 1) % m_capacity;
        ++m_discarded;
    }
    const int bottom = m_history + m_rows - 1;
    char32_t *row = Row(bottom);
    std::fill(row, row + m_columns, Blank);
    m_wrapped[Slot(bottom)] = 0;
}

void TTerminalScreen::Beep() {
    const TTimePoint now = m_clock();
    if (m_hasBeeped && now - m_lastBeep < BeepInterval) {
        return;
    }
    m_hasBeeped = true;
    m_lastBeep = now;
    if (m_beep) {
        m_beep();
    }
}
