#include "HexBoardModel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

THexBoardModel::THexBoardModel() : m_cells(std::make_unique<Cells>()) {
    std::memset(m_cells->bytes, EmptyByte, StoreSize);
    std::memset(m_cells->kinds, bkEmpty, StoreSize);
}

bool THexBoardModel::SetBounds(int width, int height) {
    const int cols = std::max(0, (width - Margin) / CellWidth);
    const int rows = std::max(0, (height - Margin) / CellHeight);
    if (cols == m_colCount && rows == m_rowCount) {
        return false;
    }
    // The position is a row, and a row holds another stretch of bytes once the column count
    // changes: kept as it was, it could put the view past the stored bytes, and a board that
    // followed the newest bytes would stay blank until they reached it. What the user was
    // looking at is taken before the change and brought back into view after it. A board
    // without cells showed nothing the user could have scrolled back to, so it counts as
    // following. A held view counts as scrolled back.
    const bool following = !m_held && (VisibleCellCount() == 0 || IsCellVisible(m_byteCount));
    const int top = FirstVisibleCell();
    m_colCount = cols;
    m_rowCount = rows;
    if (cols == 0) {
        return SetPosition(0);
    }
    if (following) {
        // The row of the first empty cell at the bottom, or the view at the top when all fits.
        return SetPosition(m_byteCount / cols - std::max(rows, 1) + 1);
    }
    if (top < m_byteCount) {
        // Scrolled back: the byte in the top left corner stays in the top row.
        return SetPosition(top / cols);
    }
    // A view the user put past the end stays there, within the new maximum.
    return SetPosition(m_position);
}

bool THexBoardModel::SetPosition(int position) {
    const int clamped = std::clamp(position, 0, Max());
    if (clamped == m_position) {
        return false;
    }
    m_position = clamped;
    return true;
}

bool THexBoardModel::IsCellVisible(int index) const {
    const int first = FirstVisibleCell();
    return first <= index && index < first + VisibleCellCount();
}

bool THexBoardModel::ScrollToEnd() {
    m_held = false;
    if (m_colCount == 0) {
        return false;
    }
    return SetPosition(m_byteCount / m_colCount);
}

void THexBoardModel::DropOldest() {
    const int dropped = m_byteCount >= DropSize + 1 ? DropSize : m_byteCount;
    m_byteCount -= dropped;
    m_droppedBytes += std::uint64_t(dropped);
    m_first += dropped;
    // The selection loses the dropped bytes, and goes when it had no others.
    if (m_selected && std::max(m_anchor, m_caret) < m_droppedBytes) {
        m_selected = false;
    }
    m_anchor = std::max(m_anchor, m_droppedBytes);
    m_caret = std::max(m_caret, m_droppedBytes);
    if (m_anchored && m_byteCount == 0) {
        m_anchored = false;
    }
    if (m_first + CellCount <= StoreSize) {
        return;
    }
    // The kept bytes go back to the front; what lies between them and where they were, the
    // dropped bytes and the kept ones' old places, becomes empty again.
    std::memmove(m_cells->bytes, m_cells->bytes + m_first, m_byteCount);
    std::memmove(m_cells->kinds, m_cells->kinds + m_first, m_byteCount);
    std::memmove(m_cells->times, m_cells->times + m_first,
                 std::size_t(m_byteCount) * sizeof(std::int64_t));
    std::memset(m_cells->bytes + m_byteCount, EmptyByte, m_first);
    std::memset(m_cells->kinds + m_byteCount, bkEmpty, m_first);
    m_first = 0;
}

std::int64_t THexBoardModel::Now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> THexBoardModel::PreviousBlockTime(int index) const {
    if (index <= 0 || index >= m_byteCount) {
        return std::nullopt;
    }
    // Blocks are not marked where they start; a block ends where the kind or the time changes.
    const std::int64_t *times = m_cells->times + m_first;
    const TByteKind *kinds = m_cells->kinds + m_first;
    int before = index - 1;
    while (before >= 0 && times[before] == times[index] && kinds[before] == kinds[index]) {
        --before;
    }
    if (before < 0) {
        return std::nullopt;
    }
    return times[before];
}

bool THexBoardModel::AddBytes(const std::uint8_t *data, TByteKind kind, int n, std::int64_t time) {
    if (data == nullptr || n < 0) {
        n = 0;
    }
    // A stored kind of bkEmpty would end the drawing at that cell and hide every later byte,
    // so such bytes are kept as received ones.
    if (kind == bkEmpty) {
        kind = bkReceived;
    }
    bool redraw = false;
    do {
        const int piece = std::min(n, BlockSize);
        redraw = AddBlock(data, kind, piece, time) || redraw;
        data += piece;
        n -= piece;
    } while (n > 0);
    return redraw;
}

bool THexBoardModel::AddBlock(const std::uint8_t *data, TByteKind kind, int n, std::int64_t time) {
    // A held view stays where it is, like one the user scrolled back.
    const bool tailWasVisible = !m_held && IsCellVisible(m_byteCount);
    const bool viewPastEnd = !m_held && FirstVisibleCell() > m_byteCount;

    bool dropped = false;
    if (n > MaxBytes - m_byteCount) {
        const int top = FirstVisibleCell();
        const int before = m_byteCount;
        DropOldest();
        dropped = true;
        // The view moves with the bytes it showed; the redraw below covers the change.
        if (tailWasVisible) {
            SetPosition(m_byteCount / m_colCount);
        } else if (top < before && m_colCount > 0) {
            // Scrolled back to stored bytes: the byte in the top left corner stays in the top
            // row, so what the user reads does not slide away under them; once it is dropped
            // the view shows the oldest bytes left. A view past the end shows no bytes to keep.
            const int shift = before - m_byteCount;
            SetPosition(top >= shift ? (top - shift) / m_colCount : 0);
        }
    }

    if (n > 0) {
        std::memcpy(m_cells->bytes + m_first + m_byteCount, data, n);
        std::memset(m_cells->kinds + m_first + m_byteCount, kind, n);
        std::fill_n(m_cells->times + m_first + m_byteCount, n, time);
        m_byteCount += n;
    }

    const bool tailVisible = IsCellVisible(m_byteCount);
    if (tailWasVisible) {
        if (!tailVisible) {
            SetPosition(m_byteCount / m_colCount - m_rowCount + 1);
        }
        return true;
    }
    if (tailVisible) {
        return true;
    }
    if (viewPastEnd && FirstVisibleCell() <= m_byteCount) {
        SetPosition(m_byteCount / m_colCount - m_rowCount + 1);
        return true;
    }
    // Scrolled back: the visible cells only changed if the oldest bytes moved under them.
    return dropped;
}

int THexBoardModel::SelectionStart() const {
    return m_selected ? int(std::min(m_anchor, m_caret) - m_droppedBytes) : 0;
}

int THexBoardModel::SelectionEnd() const {
    return m_selected ? int(std::max(m_anchor, m_caret) - m_droppedBytes) + 1 : 0;
}

int THexBoardModel::SelectionAnchor() const {
    return m_anchored ? int(m_anchor - m_droppedBytes) : -1;
}

int THexBoardModel::SelectionCaret() const {
    return m_selected ? int(m_caret - m_droppedBytes) : -1;
}

bool THexBoardModel::IsSelected(int index) const {
    return m_selected && index >= SelectionStart() && index < SelectionEnd();
}

std::string THexBoardModel::SelectedBytes() const {
    if (!m_selected) {
        return {};
    }
    const std::uint8_t *bytes = CellBytes();
    return std::string(reinterpret_cast<const char *>(bytes) + SelectionStart(),
                       std::size_t(SelectionSize()));
}

void THexBoardModel::SetAnchor(int index) {
    m_selected = false;
    m_anchored = m_byteCount > 0;
    m_anchor = m_droppedBytes + std::uint64_t(std::clamp(index, 0, std::max(0, m_byteCount - 1)));
}

void THexBoardModel::Select(int anchor, int caret) {
    if (m_byteCount == 0) {
        m_selected = false;
        m_anchored = false;
        return;
    }
    const auto stored = [this](int index) {
        return m_droppedBytes + std::uint64_t(std::clamp(index, 0, m_byteCount - 1));
    };
    m_anchor = stored(anchor);
    m_caret = stored(caret);
    m_anchored = true;
    m_selected = true;
}

void THexBoardModel::ExtendSelection(int caret) {
    Select(m_anchored ? SelectionAnchor() : m_byteCount - 1, caret);
}

int THexBoardModel::MoveCaret(int delta) {
    if (m_byteCount == 0) {
        return -1;
    }
    const int from = m_selected   ? SelectionCaret()
                     : m_anchored ? SelectionAnchor()
                                  : m_byteCount - 1;
    ExtendSelection(from + delta);
    return SelectionCaret();
}

void THexBoardModel::SelectAll() { Select(0, m_byteCount - 1); }

std::vector<int> THexBoardModel::MatchStarts(std::string_view pattern) const {
    std::vector<int> starts;
    if (pattern.empty()) {
        return starts;
    }
    const char *begin = reinterpret_cast<const char *>(CellBytes());
    const char *end = begin + m_byteCount;
    const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
    for (const char *at = begin;;) {
        at = std::search(at, end, searcher);
        if (at == end) {
            break;
        }
        starts.push_back(int(at - begin));
        ++at;
    }
    return starts;
}

THexBoardModel::TMatch THexBoardModel::Find(std::string_view pattern, int from,
                                            bool forward) const {
    const std::vector<int> starts = MatchStarts(pattern);
    TMatch match;
    match.Count = int(starts.size());
    if (starts.empty()) {
        return match;
    }
    std::size_t k = 0;
    if (forward) {
        k = std::size_t(std::lower_bound(starts.begin(), starts.end(), from) - starts.begin());
        k = k == starts.size() ? 0 : k;
    } else {
        const auto after = std::upper_bound(starts.begin(), starts.end(), from);
        k = after == starts.begin() ? starts.size() - 1 : std::size_t(after - starts.begin()) - 1;
    }
    match.Index = starts[k];
    match.Number = int(k) + 1;
    return match;
}

bool THexBoardModel::ShowCells(int from, int to, int rows) {
    if (m_colCount == 0 || m_rowCount == 0 || from >= to) {
        return false;
    }
    const int shown = rows > 0 ? std::min(rows, m_rowCount) : m_rowCount;
    const int firstRow = from / m_colCount;
    const int lastRow = (to - 1) / m_colCount;
    if (firstRow < m_position || lastRow - firstRow + 1 > shown) {
        return SetPosition(firstRow);
    }
    if (lastRow >= m_position + shown) {
        return SetPosition(lastRow - shown + 1);
    }
    return false;
}
