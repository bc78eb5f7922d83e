#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a cell of the board holds; stored as one byte beside each byte of data.
enum TByteKind : std::uint8_t { bkEmpty = 0, bkReceived = 1, bkSent = 2 };

// The hex board without its widget: the cell storage, the byte count, the scroll arithmetic,
// the selection and finding. Position is the first visible row; the widget mirrors it into its
// scroll bar. Mutating operations report whether the visible cells may have changed, so the
// view knows when its image is out of date.
//
// The selection belongs to bytes, not to cells: it is kept as the numbers of its first and last
// byte counted from the first byte ever appended, so appending, scrolling and new bounds leave
// it on the same bytes, and dropping the oldest bytes takes the dropped ones out of it.
class THexBoardModel {
public:
    static constexpr int MaxBytes = 10240;         // the most bytes held at once
    static constexpr int CellCount = MaxBytes + 1; // the last cell always stays empty
    static constexpr int DropSize = 2048;          // bytes dropped in one step when full
    static constexpr int BlockSize = 1024;         // the largest block appended in one step
    static constexpr int Margin = 3;               // pixels left and above the first cell
    static constexpr int CellWidth = 18;
    static constexpr int CellHeight = 16;
    static constexpr std::uint8_t EmptyByte = 32;

    THexBoardModel();
    THexBoardModel(const THexBoardModel &) = delete;
    THexBoardModel &operator=(const THexBoardModel &) = delete;

    int ColCount() const { return m_colCount; }
    int RowCount() const { return m_rowCount; }
    int ByteCount() const { return m_byteCount; }
    int Position() const { return m_position; }
    // Bytes dropped off the front since the board was made. Cell index i holds the byte that was
    // appended as byte number DroppedBytes() + i, and what such a byte shows never changes, so
    // a view can tell which cells it already shows from this count and the first visible cell.
    std::uint64_t DroppedBytes() const { return m_droppedBytes; }
    // The highest position; with no whole column there is nothing to scroll.
    int Max() const { return m_colCount > 0 ? MaxBytes / m_colCount : 0; }
    int FirstVisibleCell() const { return m_position * m_colCount; }
    int VisibleCellCount() const { return m_colCount * m_rowCount; }

    std::uint8_t CellByte(int index) const { return m_cells->bytes[m_first + index]; }
    TByteKind CellKind(int index) const { return m_cells->kinds[m_first + index]; }
    const std::uint8_t *CellBytes() const { return m_cells->bytes + m_first; }
    const TByteKind *CellKinds() const { return m_cells->kinds + m_first; }
    // When the block holding the byte was read, in microseconds since the Unix epoch (UTC).
    // Meaningless for an empty cell.
    std::int64_t CellTime(int index) const { return m_cells->times[m_first + index]; }
    // The time of the block stored before the one holding the byte, or none when that block is
    // the first stored one (its predecessor was never stored or has been dropped). Bytes of one
    // kind with one time that follow each other are one block, however many calls appended
    // them: a caller that splits a read into pieces passes every piece the read's time.
    std::optional<std::int64_t> PreviousBlockTime(int index) const;

    // The system clock in microseconds since the Unix epoch, the time a block gets by default.
    static std::int64_t Now();

    // Takes the board's pixel size: columns and rows that fit whole. When they change, the
    // view keeps in sight what the user was looking at: while the first empty cell was in view
    // its row becomes the bottom row (or the view starts at row 0 when everything fits), and
    // while the user had scrolled back the byte that was in the top left corner stays in the
    // top row. The position stays within the new maximum. Returns whether it changed.
    bool SetBounds(int width, int height);
    // Moves the view, clamped to 0..Max. Returns whether the position changed.
    bool SetPosition(int position);
    bool IsCellVisible(int index) const;
    // Puts the row of the first empty cell at the top. Returns whether the position changed.
    bool ScrollToEnd();

    // Drops the oldest 2048 bytes (or all when there are no more), moving the rest to the
    // front. It neither scrolls nor reports a redraw; AddBytes decides both.
    void DropOldest();
    // Appends n bytes of one kind read at time (microseconds since the Unix epoch), following
    // the newest bytes when the first empty cell was in view. When the oldest bytes are dropped
    // while the user has scrolled back (or a find holds the view), the byte in the top left
    // corner stays in the top row, or the view shows the oldest row once that byte is dropped.
    // Returns whether the visible cells may have changed. Blocks longer than 1024 bytes are
    // taken in pieces of 1024, so no byte is ever stored past cell 10239; the pieces stay one
    // block with one time.
    bool AddBytes(const std::uint8_t *data, TByteKind kind, int n, std::int64_t time = Now());

    // The selection, as cell indexes: from SelectionStart up to, not including, SelectionEnd.
    // The anchor is where it was begun (a press, a click), the caret where it was extended to;
    // either may be the later one.
    bool HasSelection() const { return m_selected; }
    int SelectionStart() const;
    int SelectionEnd() const;
    int SelectionSize() const { return m_selected ? SelectionEnd() - SelectionStart() : 0; }
    int SelectionAnchor() const;
    int SelectionCaret() const;
    bool IsSelected(int index) const;
    // The selected bytes in board order, received and sent alike.
    std::string SelectedBytes() const;
    // Puts the anchor on the stored byte nearest to index and selects nothing, as a click does.
    void SetAnchor(int index);
    // Selects the bytes from anchor to caret, both included, in whichever order; indexes past
    // the stored bytes are taken as the last stored byte. Selects nothing on an empty board.
    void Select(int anchor, int caret);
    // Selects from the anchor (the last byte when there is none) to caret.
    void ExtendSelection(int caret);
    // Moves the caret by delta cells, beginning a selection at the anchor when there is none,
    // as Shift with an arrow key does. Returns the new caret, or -1 on an empty board.
    int MoveCaret(int delta);
    void SelectAll();
    void ClearSelection() { m_selected = false; }

    // One match of a find: the cell where it starts, its number among all matches (from 1) and
    // how many there are. Index is -1 when there is none.
    struct TMatch {
        int Index = -1;
        int Number = 0;
        int Count = 0;
    };
    // Every cell where the stored bytes hold pattern, in order; matches may overlap. Bytes that
    // were appended in separate blocks match like any others.
    std::vector<int> MatchStarts(std::string_view pattern) const;
    // The first match starting at or after from, going round to the first one; or, backwards,
    // the last match starting at or before from, going round to the last one.
    TMatch Find(std::string_view pattern, int from, bool forward) const;

    // Stops following the newest bytes although the first empty cell may be in view, as when
    // the user has scrolled back: a find leaves the view where it put it. ScrollToEnd and
    // ReleaseView end it.
    void HoldView() { m_held = true; }
    void ReleaseView() { m_held = false; }
    bool Held() const { return m_held; }
    // Moves the view the least that brings the cells from..to - 1 into its first rows rows (all
    // of them when rows is 0 or more than the view has; fewer when something covers the view's
    // lower rows), the first of them first when they do not all fit. Returns whether the
    // position changed.
    bool ShowCells(int from, int to, int rows = 0);

private:
    // The cells are a window into longer arrays: dropping the oldest bytes moves the window on
    // instead of moving the bytes. Only when the window would run past the end of the arrays,
    // at every seventeenth drop, are the kept bytes moved back to the front.
    static constexpr int StoreSize = CellCount + 16 * DropSize;

    struct Cells {
        std::uint8_t bytes[StoreSize];
        TByteKind kinds[StoreSize];
        std::int64_t times[StoreSize]; // each byte's block time; not cleared when emptied
    };

    bool AddBlock(const std::uint8_t *data, TByteKind kind, int n, std::int64_t time);

    std::unique_ptr<Cells> m_cells;
    // Where cell 0 is in the arrays. Everything after the last byte is always empty, so the
    // window shows empty cells after the bytes wherever it is.
    int m_first = 0;
    int m_colCount = 0;
    int m_rowCount = 0;
    int m_byteCount = 0;
    int m_position = 0;
    std::uint64_t m_droppedBytes = 0;
    // Selection ends and the anchor as byte numbers (see DroppedBytes); the anchor is kept
    // without a selection, for a selection that a later Shift+click or Shift+arrow begins.
    bool m_selected = false;
    bool m_anchored = false;
    std::uint64_t m_anchor = 0;
    std::uint64_t m_caret = 0;
    bool m_held = false;
};
