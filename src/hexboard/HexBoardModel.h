#pragma once

#include <cstdint>
#include <memory>
#include <optional>

// What a cell of the board holds; stored as one byte beside each byte of data.
enum TByteKind : std::uint8_t { bkEmpty = 0, bkReceived = 1, bkSent = 2 };

// The hex board without its widget: the cell storage, the byte count and the scroll
// arithmetic. Position is the first visible row; the widget mirrors it into its scroll bar.
// Mutating operations report whether the visible cells may have changed, so the view knows
// when its image is out of date.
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
    // the newest bytes when the first empty cell was in view. Returns whether the visible cells
    // may have changed. Blocks longer than 1024 bytes are taken in pieces of 1024, so no byte is
    // ever stored past cell 10239; the pieces stay one block with one time.
    bool AddBytes(const std::uint8_t *data, TByteKind kind, int n, std::int64_t time = Now());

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
};
