#pragma once

#include "DeviceTiles.h"
#include "PortLink.h"
#include "TerminalGlyphs.h"
#include "TerminalScreen.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QKeyEvent;
class QPainter;
class QScrollBar;
class QTimer;
class TComPort;

// The terminal pane: a thin view over a TTerminalScreen. Received bytes go into the screen at
// once and cost no painting; the view repaints at most once per refresh interval. The view is
// kept in an off-screen image built from one cached tile per character: a refresh redraws only
// the rows whose cells, selection or cursor changed and repaints only those rows. Cells form a
// fixed grid of CellWidth x CellHeight units whatever the font's own metrics, starting Margin
// units from the top-left corner; the image and the tiles hold the screen's device pixels, so
// on a high-density screen the text is drawn for its pixels. Typed keys are announced with
// KeysTyped (never echoed); the connection to a port sends them on and feeds the port's received
// bytes in.
class TTerminal : public QWidget {
    Q_OBJECT

public:
    static constexpr int CellWidth = 9;
    static constexpr int CellHeight = 16;
    static constexpr int Margin = 2;
    static constexpr int RefreshIntervalMs = 16;
    // When more than a screenful of lines scrolled by since the last refresh, nobody can read
    // the text as it passes: the next refresh waits twice as long, which halves what a flood
    // costs in drawing while the pane still follows it.
    static constexpr int FloodRefreshIntervalMs = 2 * RefreshIntervalMs;
    // Received bytes that end inside a UTF-8 sequence are shown as Latin-1 characters when
    // nothing more came for this long; continuation bytes arrive far sooner even at low speeds.
    static constexpr int PendingBytesTimeoutMs = 200;

    explicit TTerminal(QWidget *parent = nullptr);
    ~TTerminal() override;

    int Columns() const { return m_screen.Columns(); }
    void SetColumns(int columns);
    int Rows() const { return m_screen.Rows(); }
    void SetRows(int rows);
    int ScrollbackRows() const { return m_screen.ScrollbackRows(); }
    void SetScrollbackRows(int rows);
    // Whether the vertical scroll bar over the history is shown.
    bool Scrollback() const { return m_scrollback; }
    void SetScrollback(bool scrollback);
    // Erases all text and history, puts the cursor home and clears the selection.
    void EraseAll();

    QColor TextColor() const { return m_textColor; }
    void SetTextColor(const QColor &color);
    QColor BackgroundColor() const { return m_backgroundColor; }
    void SetBackgroundColor(const QColor &color);

    // Shows received bytes.
    void Feed(const char *data, std::size_t size);

    // While held, typed keys are not sent (a file transfer owns the line); the pane still keeps
    // them from the window's shortcuts, all but Escape, which the window uses to cancel.
    void SetKeysHeld(bool held) { m_keysHeld = held; }
    bool KeysHeld() const { return m_keysHeld; }

    // Whether the key types something for the port: a key that gives a character or a control
    // byte (Escape gives 27), Enter and Backspace. Function keys, Alt combinations and
    // Ctrl+Tab / Ctrl+Shift+Tab do not; they are the window's.
    static bool IsPortKey(const QKeyEvent &key);

    // The model, for reading the text and for giving the bell another clock.
    const TTerminalScreen &Screen() const { return m_screen; }
    TTerminalScreen &Screen() { return m_screen; }

    // First line of the history or screen shown in the top row (a logical screen index).
    int ViewTop() const;
    QString SelectedText() const;
    // The part of the selection in view, as screen rows and cell boundaries: from (fromRow,
    // fromColumn) up to, not including, (toRow, toColumn). False when none of it is in view.
    bool SelectionInView(int *fromRow, int *fromColumn, int *toRow, int *toColumn) const;

    // Connects the pane to a port: received bytes are read from the port's data-available
    // events, typed keys are written to the port while it is open and dropped otherwise.
    // nullptr disconnects. The port is not owned.
    TComPort *ComPort() const;
    void SetComPort(TComPort *port);

signals:
    // Bytes of a typed key: Enter is 13, Backspace 127, other keys their text in UTF-8.
    void KeysTyped(const QByteArray &bytes);
    // Typed bytes handed to the connected port, just before they are.
    void KeysSent(const QByteArray &bytes);
    // A failure of the connected port while writing typed keys.
    void Failure(const QString &message);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // Tab is a key to send, not a way out of the pane.
    bool focusNextPrevChild(bool next) override;

private:
    struct TCellPosition {
        std::uint64_t Line = 0; // DiscardedLines() plus the logical index
        int Column = 0;         // a cell boundary, 0 .. Columns()
        auto operator<=>(const TCellPosition &) const = default;
    };

    void ScheduleRefresh();
    void Refresh();
    void PlaceScrollBar();
    void ScrollBarMoved(int value);
    TCellPosition PositionAt(const QPoint &point) const;
    bool IsSelected(std::uint64_t line, int column) const;
    void CopySelection();
    // The slot of a tile in the cache, drawn if new; -1 when the cache is full.
    int TileSlot(std::uint32_t key);
    // Draws a glyph (none for an empty cell) on the cell's colour on the tiles' canvas.
    void DrawTile(const TTerminalGlyphs::TGlyph &glyph, bool inverted);
    void ClearTiles();
    // Brings the off-screen image up to date with the screen and returns the changed area.
    QRegion RenderView();
    // Renders what changed and asks for those rows to be repainted.
    void UpdateView();
    // Throws away the image and the tiles, for a new font or colour.
    void ResetView();
    // Takes the window's device-pixel ratio: when it changed, the tiles and the image are made
    // again at the new one. Returns whether it changed.
    bool FollowRatio();
    // Tells assistive technologies what changed in the text in view and where the cursor went.
    void TellAccessibility();

    TTerminalScreen m_screen;
    QScrollBar *m_scrollBar = nullptr;
    QTimer *m_refreshTimer = nullptr;
    std::uint64_t m_scrolledAtRefresh = 0; // lines scrolled off the screen by the last refresh
    QTimer *m_pendingTimer = nullptr;
    bool m_scrollback = false;
    bool m_keysHeld = false;
    bool m_followEnd = true;
    std::uint64_t m_viewTopLine = 0; // as TCellPosition::Line, used while not following the end
    QColor m_textColor{0xC0, 0xC0, 0xC0};
    QColor m_backgroundColor{Qt::black};
    // Opaque tiles of a cell each: the background (or, inverted, the text colour) with the
    // character drawn over it. A key is the code point with the inverted flag; ASCII keys find
    // their slot in a table, others in the hash.
    TDeviceTiles<CellWidth, CellHeight> m_tiles;
    qreal m_ratio = 1.0;
    int m_asciiSlots[256];
    QHash<std::uint32_t, int> m_tileSlots;
    // The slot of each picture drawn: the face and glyph with the inverted flag, so that
    // characters that look alike share a tile.
    QHash<std::uint64_t, int> m_glyphSlots;
    // The faces that draw the characters.
    std::unique_ptr<TTerminalGlyphs> m_glyphs;
    int m_baseline = 12;
    // The off-screen image and what each of its cells and rows shows: the tile key per cell
    // and the cursor's column per row (-1 for none).
    QImage m_view;
    // The image's cell grid lines in its own pixels: Columns() + 1 and Rows() + 1 of them.
    std::vector<int> m_columnX;
    std::vector<int> m_rowY;
    bool m_viewValid = false;
    int m_viewColumns = 0;
    std::vector<std::uint32_t> m_viewKeys;
    std::vector<int> m_viewCursor;
    std::vector<std::uint32_t> m_rowKeys; // one row's keys, reused by every render
    std::vector<const QRgb *> m_rowTiles; // one row's tiles
    QRegion m_unpainted;                  // rendered into the image but not yet repainted on screen

    bool m_selecting = false;
    bool m_hasSelection = false;
    TCellPosition m_selectionAnchor;
    TCellPosition m_selectionEnd;

    TPortLink m_link;
    std::vector<char> m_readBuffer;

    // The text in view and the cursor's offset in it as last told to assistive technologies.
    QString m_accessibleText;
    int m_accessibleCursor = -1;
    std::pair<int, int> m_accessibleSelection{0, 0};
};
