#pragma once

#include "BoardCopy.h"
#include "DeviceTiles.h"
#include "HexBoardModel.h"

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QTimer;

// The black pane that lists every received and sent byte as a two-digit hexadecimal cell,
// received bytes orange and sent bytes grey. It keeps the last 10240 bytes, follows the newest
// bytes while the first empty cell is in view, and stays still while the user has scrolled
// back; a new size keeps in view what the user was looking at (THexBoardModel::SetBounds).
// Every byte keeps the time its block was read, and the mouse resting on a filled cell shows
// the cell's tool tip (CellToolTip).
// A vertical scroll bar attached with AttachScrollBar shows and sets the first visible row; the
// mouse wheel over the board moves that bar as it would over the bar itself.
//
// Drawing goes into an off-screen image that is brought up to date lazily: a change that the
// board would have to redraw only marks the image out of date and asks for a frame, and the
// image is rendered from a glyph cache once per frame at most. A render draws only what changed
// when it can: cells appended below those already shown, or the view moved on by whole rows
// (the image is scrolled and only the new rows are drawn); only the changed area is repainted.
// The attached scroll bar follows the position at once but is repainted once per frame too.
// The image holds the screen's device pixels: on a high-density screen the digits are drawn for
// its pixels, and on a screen of another density the image and its glyph cache are made again.
//
// Bytes can be selected with the mouse (press and drag; Shift+click extends) and, with the
// board focused, with Shift and the arrow keys and Ctrl+A; selected cells are drawn in their
// byte's colour with black digits. Ctrl+C copies them; Ctrl+F opens a find field over the
// board's lower edge. The selection and the find live in the model (THexBoardModel), so they
// stay on their bytes while the view moves.
class THexCrtBoard : public QWidget {
    Q_OBJECT

public:
    explicit THexCrtBoard(QWidget *parent = nullptr);
    ~THexCrtBoard() override;

    // Binds bar to the board: the bar takes the board's range, page and position, and its
    // value changes call ScrollBarChange. A bar attached earlier is released.
    void AttachScrollBar(QScrollBar *bar);
    QScrollBar *ScrollBar() const { return m_scrollBar; }

    // Appends the first n bytes of data with the given kind, read at time (microseconds since
    // the Unix epoch, UTC). Blocks of more than 1024 bytes are taken in pieces of 1024; pieces
    // of one kind given the same time stay one block (THexBoardModel::PreviousBlockTime).
    void AddBytes(const std::uint8_t *data, TByteKind kind, int n,
                  qint64 time = THexBoardModel::Now());
    void AddBytes(const char *data, TByteKind kind, int n, qint64 time = THexBoardModel::Now());
    // Appends every byte of text, zero bytes included, in pieces of at most 1024 bytes, all
    // with the one time. An empty text still makes one call with no bytes.
    void AddText(const QByteArray &text, TByteKind kind, qint64 time = THexBoardModel::Now());

    bool IsCellVisible(int index) const { return m_model.IsCellVisible(index); }
    // Marks the off-screen image out of date; it is rendered again at the next paint.
    void DrawCells() { m_imageStale = true; }
    // Scrolls so that the row holding the first empty cell is the top row.
    void ScrollToEnd();

    // The index of the cell under point (widget coordinates), or -1 over the margin or the
    // strips right of the last whole column and below the last whole row.
    int CellAt(const QPoint &point) const;
    // The tool tip of the cell at index: its place, the byte in hexadecimal, decimal and as a
    // character, its direction, the local time its block was read and the gap to the block
    // before. Empty for an empty cell.
    QString CellToolTip(int index) const;

    int ColCount() const { return m_model.ColCount(); }
    int RowCount() const { return m_model.RowCount(); }
    int ByteCount() const { return m_model.ByteCount(); }
    int Position() const { return m_model.Position(); }
    const THexBoardModel &Model() const { return m_model; }

    // The selection (see THexBoardModel): selecting redraws the cells whose look changes.
    bool HasSelection() const { return m_model.HasSelection(); }
    std::string SelectedBytes() const { return m_model.SelectedBytes(); }
    void Select(int anchor, int caret);
    // Selects nothing and begins the next Shift selection at index, as a click does.
    void SetAnchor(int index);
    void SelectAll();
    void ClearSelection();
    // Puts the selected bytes on the clipboard: the text in `format` and the raw bytes.
    void CopySelection(TCopyFormat format) const;

    // Turns the find field's text into the bytes to look for; without one the text's UTF-8
    // bytes are looked for as they are.
    using TFindParser = std::function<std::string(const QString &text)>;
    void SetFindParser(TFindParser parser) { m_findParser = std::move(parser); }
    // Shows the find field over the board's lower edge with the keyboard focus in it.
    void ShowFind();
    // Hides the find field and gives the focus back to the board.
    void HideFind();
    bool FindShown() const;
    QLineEdit *FindField() const { return m_findField; }
    // The field's count of matches, "n of m".
    QString FindCountText() const;
    // Selects the next (or previous) match of the field's text after (before) the selection,
    // or from the top (bottom) of the view when nothing is selected, going round at the end,
    // and brings it into view above the find field; the view then stays there as when the user
    // has scrolled back. With `again` false (typing) a selection in view that is a match itself
    // is kept, and a selection out of view is not looked at. When nothing matches, nothing stays
    // selected. Returns whether there is a match.
    bool FindMatch(bool forward, bool again = true);

    // The visible stored cells as text, as assistive technologies read them: hexadecimal pairs
    // separated by a blank within a row and by a line break between rows. The pair of the k-th
    // visible cell starts at offset 3 k.
    QString VisibleCellsText() const;
    // The rectangle of the cell at index in widget coordinates (empty when not in view).
    QRect CellRect(int index) const;

    // The face and size the cells are written in.
    QFont CellFont() const;
    // Brings the off-screen image up to date and returns it.
    QImage RenderedImage();
    // How many times the off-screen image has been rendered.
    int RenderCount() const { return m_renderCount; }

signals:
    // Emitted after each call of AddBytes with its byte count, once bytes are on the board.
    void BytesAdded(int n, TByteKind kind);
    // The selection was made, changed or cleared.
    void SelectionChanged();

public slots:
    // Takes the scroll bar's position as the first visible row and redraws.
    void ScrollBarChange();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class THexFindField;
    using TCellTiles = TDeviceTiles<THexBoardModel::CellWidth, THexBoardModel::CellHeight>;
    // The cell under point, or the nearest stored one when point is over the margin, outside the
    // board or past the stored bytes.
    int CellNear(const QPoint &point) const;
    // After the selection changed: redraw and tell whoever watches.
    void SelectionMoved();
    // After the view was moved by the board itself.
    void ViewMoved();
    void DragScroll();
    void PlaceFindBar();
    // The rows the find field leaves in sight: all of them while it is hidden.
    int RowsAboveFind() const;
    void FindTextEdited();
    void BuildSelectedGlyphs();
    void RedrawSelection(int kept);
    // Tells assistive technologies that the visible cells changed.
    void TellAccessibility();
    void Invalidate();
    void ScheduleFrame();
    void Frame();
    void PushToScrollBar();
    void PushPosition();
    void ReleaseScrollBar();
    void BuildGlyphs();
    // Draws the 2 x 256 tiles of a glyph cache at its ratio; selected: inverted.
    void MakeTiles(TCellTiles &tiles, bool selected) const;
    void RenderCells();
    void DrawCellRange(int from, int to);
    void BlackenCells(int from, int to);
    void ScrollImageRows(int rows);
    QRect CellRangeRect(int from, int to) const;
    // Takes the window's device-pixel ratio: when it changed, the glyph cache and the image are
    // made again at the new one. Returns whether it changed.
    bool FollowRatio();
    // A new, black image for the board's size at the current ratio, and its cell grid.
    void NewImage();

    THexBoardModel m_model;
    // The off-screen image holds one pixel per device pixel. Cells, tiles and the margin are
    // laid out in the widget's units; m_columnX and m_rowY hold the grid lines of the cells in
    // the image's pixels (ColCount() + 1 and RowCount() + 1 of them). At a fractional ratio
    // cells may differ by a pixel; the tiles are as large as the largest cell.
    QImage m_bitmap;
    qreal m_ratio = 1.0;
    std::vector<int> m_columnX;
    std::vector<int> m_rowY;
    bool m_evenRows = true; // every row is as high as a tile
    QPointer<QScrollBar> m_scrollBar;
    // The cell face, made smaller where needed to fit a cell when first asked for.
    mutable QFont m_cellFont;
    mutable bool m_cellFontFitted = false;
    // Glyph cache: one 18 x 16 tile (in units) per byte value, received tiles first, then sent
    // tiles; the selected tiles (the same, inverted) are made when something is first selected.
    TCellTiles m_glyphs{2 * 256};
    TCellTiles m_selectedGlyphs{2 * 256};
    // The bytes the image shows as selected, as byte numbers from..to - 1 (DroppedBytes).
    std::uint64_t m_imageSelectedFrom = 0;
    std::uint64_t m_imageSelectedTo = 0;
    // Mouse selection: the left button is down; it has moved far enough to be a drag.
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressPoint;
    // While a drag is above or below the board, the view moves a row at each tick of this timer
    // and the selection follows it.
    QTimer *m_dragTimer = nullptr;
    QPoint m_dragPoint;
    // The find field and its count, on a strip over the board's lower edge.
    QWidget *m_findBar = nullptr;
    QLineEdit *m_findField = nullptr;
    QLabel *m_findCount = nullptr;
    TFindParser m_findParser;
    QString m_accessibleText; // the visible cells as last told to assistive technologies
    std::vector<const QRgb *> m_rowTiles; // tiles of one cell row, reused by every render
    // What the image shows: the cells from the first visible one that hold glyphs, and which
    // appended byte that first visible cell held (see THexBoardModel::DroppedBytes). Only valid
    // while m_imageValid; a resize or a new image clears it.
    int m_inkedCells = 0;
    std::uint64_t m_imageFirst = 0;
    bool m_imageValid = false;
    bool m_imageStale = true;
    QRect m_changed; // rendered into the image but not yet asked to be repainted on screen
    bool m_pushingToBar = false;
    bool m_barHeld = false; // the bar's repaints wait for a later frame
    int m_renderCount = 0;
    QTimer *m_frameTimer = nullptr;
    QTimer *m_barTimer = nullptr;
    QElapsedTimer m_sinceFrame;
    std::uint64_t m_appendedAtFrame = 0; // bytes appended in all by the last frame
    bool m_flooded = false;              // more than a boardful came before the last frame
    QElapsedTimer m_sinceBar;            // since the bar was last let repaint
};
