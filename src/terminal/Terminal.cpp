#include "Terminal.h"

#include "DevicePixels.h"
#include "TerminalAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace {

// The tile cache holds this many tiles and is emptied when full, so received binary noise
// cannot grow it; a row (at most TTerminalScreen::MaxColumns cells) always fits.
constexpr int MaxCachedGlyphs = 4096;
static_assert(MaxCachedGlyphs >= TTerminalScreen::MaxColumns);
// Characters that share a tile (all that no face has, say) add no tile but one entry each to the
// character table, which is emptied with the tiles once it holds this many.
constexpr qsizetype MaxCachedCharacters = 4 * MaxCachedGlyphs;
constexpr std::uint32_t InvertedKey = 0x80000000u;
// A key no cell has: the cell is not drawn yet.
constexpr std::uint32_t NoKey = 0xFFFFFFFFu;

} // namespace

TTerminal::TTerminal(QWidget *parent) : QWidget(parent), m_tiles(MaxCachedGlyphs) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    ClearTiles();
    TTerminalAccessible::Install();

    m_screen.SetBeepHandler([] { QApplication::beep(); });

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(RefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &TTerminal::Refresh);

    m_pendingTimer = new QTimer(this);
    m_pendingTimer->setSingleShot(true);
    m_pendingTimer->setInterval(PendingBytesTimeoutMs);
    connect(m_pendingTimer, &QTimer::timeout, this, [this] {
        m_screen.FlushPendingBytes();
        ScheduleRefresh();
    });

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setCursor(Qt::ArrowCursor);
    m_scrollBar->setRange(0, 0);
    m_scrollBar->hide();
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &TTerminal::ScrollBarMoved);

    const QFontMetrics metrics(font());
    m_baseline =
        std::clamp((CellHeight - metrics.height()) / 2 + metrics.ascent(), 1, CellHeight - 1);
}

TTerminal::~TTerminal() { m_link.Unlink(); }

void TTerminal::SetColumns(int columns) {
    m_screen.SetColumns(columns);
    Refresh();
}

void TTerminal::SetRows(int rows) {
    m_screen.SetRows(rows);
    Refresh();
}

void TTerminal::SetScrollbackRows(int rows) {
    m_screen.SetScrollbackRows(rows);
    Refresh();
}

void TTerminal::SetScrollback(bool scrollback) {
    if (m_scrollback == scrollback) {
        return;
    }
    m_scrollback = scrollback;
    if (!scrollback) {
        m_followEnd = true;
    }
    m_scrollBar->setVisible(scrollback);
    PlaceScrollBar();
    Refresh();
}

void TTerminal::EraseAll() {
    m_screen.EraseAll();
    m_selecting = false;
    m_hasSelection = false;
    m_followEnd = true;
    Refresh();
}

void TTerminal::SetTextColor(const QColor &color) {
    if (m_textColor == color) {
        return;
    }
    m_textColor = color;
    ResetView();
}

void TTerminal::SetBackgroundColor(const QColor &color) {
    if (m_backgroundColor == color) {
        return;
    }
    m_backgroundColor = color;
    ResetView();
}

void TTerminal::Feed(const char *data, std::size_t size) {
    m_screen.Feed(data, size);
    if (m_screen.HasPendingBytes()) {
        m_pendingTimer->start();
    } else if (m_pendingTimer->isActive()) {
        m_pendingTimer->stop();
    }
    ScheduleRefresh();
}

void TTerminal::ScheduleRefresh() {
    // Under a flood this is reached for every block read; the single-shot timer turns all of
    // them into one repaint per interval.
    if (!m_refreshTimer->isActive()) {
        m_refreshTimer->start();
    }
}

void TTerminal::Refresh() {
    m_refreshTimer->stop();
    const std::uint64_t scrolled =
        m_screen.DiscardedLines() + static_cast<std::uint64_t>(m_screen.HistoryCount());
    const bool flood =
        scrolled >= m_scrolledAtRefresh &&
        scrolled - m_scrolledAtRefresh >= static_cast<std::uint64_t>(m_screen.Rows());
    m_scrolledAtRefresh = scrolled;
    m_refreshTimer->setInterval(flood ? FloodRefreshIntervalMs : RefreshIntervalMs);
    {
        const QSignalBlocker blocker(m_scrollBar);
        m_scrollBar->setRange(0, m_screen.HistoryCount());
        m_scrollBar->setPageStep(m_screen.Rows());
        m_scrollBar->setSingleStep(1);
        m_scrollBar->setValue(ViewTop());
    }
    UpdateView();
}

int TTerminal::ViewTop() const {
    const int history = m_screen.HistoryCount();
    if (m_followEnd) {
        return history;
    }
    const std::uint64_t discarded = m_screen.DiscardedLines();
    if (m_viewTopLine <= discarded) {
        return 0;
    }
    return static_cast<int>(std::min<std::uint64_t>(m_viewTopLine - discarded, history));
}

void TTerminal::ScrollBarMoved(int value) {
    m_followEnd = value >= m_scrollBar->maximum();
    m_viewTopLine = m_screen.DiscardedLines() + static_cast<std::uint64_t>(value);
    UpdateView();
}

void TTerminal::PlaceScrollBar() {
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollBar);
    m_scrollBar->setGeometry(width() - extent, 0, extent, height());
}

void TTerminal::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_viewValid = false;
    PlaceScrollBar();
}

void TTerminal::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange) {
        const QFontMetrics metrics(font());
        m_baseline =
            std::clamp((CellHeight - metrics.height()) / 2 + metrics.ascent(), 1, CellHeight - 1);
        ResetView();
    }
    QWidget::changeEvent(event);
}

void TTerminal::ResetView() {
    ClearTiles();
    m_tiles.Reset(m_ratio);
    m_glyphs.reset();
    m_viewValid = false;
    m_unpainted = QRegion();
    update();
}

void TTerminal::ClearTiles() {
    m_tileSlots.clear();
    m_glyphSlots.clear();
    m_tiles.Clear();
    std::fill(std::begin(m_asciiSlots), std::end(m_asciiSlots), -1);
}

int TTerminal::TileSlot(std::uint32_t key) {
    const char32_t c = key & ~InvertedKey;
    const bool inverted = (key & InvertedKey) != 0;
    int *ascii = c < 128 ? &m_asciiSlots[c + (inverted ? 128 : 0)] : nullptr;
    if (ascii != nullptr && *ascii >= 0) {
        return *ascii;
    }
    if (ascii == nullptr) {
        const auto found = m_tileSlots.constFind(key);
        if (found != m_tileSlots.constEnd()) {
            return *found;
        }
    }
    if (m_tileSlots.size() >= MaxCachedCharacters) {
        return -1;
    }
    // A character seen for the first time may look like one drawn before: every character that
    // no face has shows the same mark, and unprintable ones show an empty cell.
    TTerminalGlyphs::TGlyph glyph;
    std::uint64_t picture = std::uint64_t(1) << 62; // the empty cell
    if (c != U' ' && QChar::isPrint(c)) {
        if (!m_glyphs) {
            m_glyphs = std::make_unique<TTerminalGlyphs>(font());
        }
        glyph = m_glyphs->Find(c);
        picture = (std::uint64_t(glyph.Face) << 32) | glyph.Index;
    }
    picture |= inverted ? std::uint64_t(1) << 63 : 0;
    int slot = -1;
    if (const auto drawn = m_glyphSlots.constFind(picture); drawn != m_glyphSlots.constEnd()) {
        slot = *drawn;
    } else {
        if (m_tiles.Full()) {
            return -1;
        }
        DrawTile(glyph, inverted);
        slot = m_tiles.AddCanvas();
        m_glyphSlots.insert(picture, slot);
    }
    if (ascii != nullptr) {
        *ascii = slot;
    } else {
        m_tileSlots.insert(key, slot);
    }
    return slot;
}

void TTerminal::DrawTile(const TTerminalGlyphs::TGlyph &glyph, bool inverted) {
    // Each tile is the cell's colour with the glyph drawn over it, as painting it straight onto
    // the pane would.
    QPainter &painter = m_tiles.Painter();
    m_tiles.Canvas().fill(inverted ? m_textColor : m_backgroundColor);
    if (glyph.Font != nullptr && glyph.Font->isValid()) {
        QGlyphRun run;
        run.setRawFont(*glyph.Font);
        run.setGlyphIndexes({glyph.Index});
        run.setPositions({QPointF(0, 0)});
        painter.setPen(inverted ? m_backgroundColor : m_textColor);
        const int advance = m_glyphs->Advance(glyph);
        painter.drawGlyphRun(QPointF(std::max(0, (CellWidth - advance) / 2), m_baseline), run);
    }
}

bool TTerminal::IsSelected(std::uint64_t line, int column) const {
    const TCellPosition first = std::min(m_selectionAnchor, m_selectionEnd);
    const TCellPosition last = std::max(m_selectionAnchor, m_selectionEnd);
    return TCellPosition{line, column} >= first && TCellPosition{line, column + 1} <= last;
}

bool TTerminal::FollowRatio() {
    const qreal ratio = devicePixelRatio();
    if (ratio == m_ratio) {
        return false;
    }
    // The tiles are drawn again for the new ratio's pixels, and the image with them.
    m_ratio = ratio;
    ClearTiles();
    m_tiles.Reset(m_ratio);
    m_viewValid = false;
    return true;
}

QRegion TTerminal::RenderView() {
    if (width() <= 0 || height() <= 0) {
        return {};
    }
    FollowRatio();
    const int rows = m_screen.Rows();
    const int columns = m_screen.Columns();
    const std::size_t cellCount = static_cast<std::size_t>(rows) * columns;
    QRegion changed;
    if (!m_viewValid || m_view.size() != DeviceSize(size(), m_ratio) || m_viewColumns != columns ||
        m_viewKeys.size() != cellCount) {
        m_view = DeviceImage(size(), m_ratio);
        m_view.fill(m_backgroundColor);
        m_columnX = DeviceGridLines(Margin, CellWidth, columns, m_ratio);
        m_rowY = DeviceGridLines(Margin, CellHeight, rows, m_ratio);
        m_viewValid = true;
        m_viewColumns = columns;
        m_viewKeys.assign(cellCount, NoKey);
        m_viewCursor.assign(static_cast<std::size_t>(rows), -1);
        changed = rect();
    }
    m_rowKeys.resize(static_cast<std::size_t>(columns));
    m_rowTiles.resize(static_cast<std::size_t>(columns));

    const int top = ViewTop();
    const std::uint64_t discarded = m_screen.DiscardedLines();
    const bool cursorShown = m_followEnd || top == m_screen.HistoryCount();
    const int cursorColumn = std::min(m_screen.CursorColumn(), columns - 1);
    const QRgb cursorColor = m_textColor.rgb();
    const int imageWidth = m_view.width();
    const int imageHeight = m_view.height();
    const qsizetype line = m_view.bytesPerLine();
    uchar *bits = m_view.bits();

    for (int row = 0; row < rows; ++row) {
        const int y = m_rowY[std::size_t(row)];
        if (y >= imageHeight) {
            break;
        }
        const int lines = std::min(m_rowY[std::size_t(row) + 1] - y, imageHeight - y);
        const int index = top + row;
        const char32_t *cells = m_screen.Line(index);
        const std::uint64_t absolute = discarded + static_cast<std::uint64_t>(index);
        for (int column = 0; column < columns; ++column) {
            const bool selected = m_hasSelection && IsSelected(absolute, column);
            m_rowKeys[static_cast<std::size_t>(column)] =
                static_cast<std::uint32_t>(cells[column]) | (selected ? InvertedKey : 0);
        }
        const int cursor = cursorShown && row == m_screen.CursorRow() ? cursorColumn : -1;
        std::uint32_t *shown = m_viewKeys.data() + static_cast<std::size_t>(row) * columns;
        if (cursor == m_viewCursor[static_cast<std::size_t>(row)] &&
            std::equal(m_rowKeys.begin(), m_rowKeys.end(), shown)) {
            continue;
        }
        std::copy(m_rowKeys.begin(), m_rowKeys.end(), shown);
        m_viewCursor[static_cast<std::size_t>(row)] = cursor;

        // The tiles of the row, found before any is copied: a full cache is emptied and the
        // row's tiles made again, so every tile of the row stays valid while it is copied.
        int drawn = 0;
        for (int column = 0; column < columns && m_columnX[std::size_t(column)] < imageWidth;
             ++column) {
            int slot = TileSlot(m_rowKeys[static_cast<std::size_t>(column)]);
            if (slot < 0) {
                ClearTiles();
                column = -1;
                drawn = 0;
                continue;
            }
            m_rowTiles[static_cast<std::size_t>(column)] = m_tiles.Tile(slot);
            drawn = column + 1;
        }
        m_tiles.DrawRow(m_view, y, lines, m_columnX.data(), m_rowTiles.data(), drawn);
        // The cursor is a bar over the two bottom rows (in units) of its cell.
        if (cursor >= 0) {
            const int x = m_columnX[std::size_t(cursor)];
            const int pixels = std::min(m_columnX[std::size_t(cursor) + 1] - x, imageWidth - x);
            const int bar = DevicePixel(Margin + row * CellHeight + CellHeight - 2, m_ratio) - y;
            for (int dy = bar; dy < lines; ++dy) {
                auto *target = reinterpret_cast<QRgb *>(bits + (y + dy) * line) + x;
                std::fill(target, target + std::max(0, pixels), cursorColor);
            }
        }
        // The repainted area, in the widget's units.
        const int top = Margin + row * CellHeight;
        changed += QRect(Margin, top, drawn * CellWidth, CellHeight) & rect();
    }
    return changed;
}

void TTerminal::UpdateView() {
    // A hidden pane is rendered when it is painted.
    if (!isVisible()) {
        return;
    }
    const QRegion changed = RenderView() + m_unpainted;
    m_unpainted = QRegion();
    if (!changed.isEmpty()) {
        update(changed);
    }
    TellAccessibility();
}

void TTerminal::TellAccessibility() {
    // Only while an assistive technology listens: the text is made anew for each refresh.
    if (!QAccessible::isActive()) {
        m_accessibleText.clear();
        m_accessibleCursor = -1;
        m_accessibleSelection = {0, 0};
        return;
    }
    const TTerminalVisibleText shown = TTerminalVisibleText::Of(*this);
    if (shown.Text != m_accessibleText) {
        for (const TTerminalTextChange &change :
             TerminalTextChanges(m_accessibleText, shown.Text)) {
            if (change.Inserted.isEmpty()) {
                QAccessibleTextRemoveEvent removed(this, change.Position, change.Removed);
                QAccessible::updateAccessibility(&removed);
            } else if (change.Removed.isEmpty()) {
                QAccessibleTextInsertEvent inserted(this, change.Position, change.Inserted);
                QAccessible::updateAccessibility(&inserted);
            } else {
                QAccessibleTextUpdateEvent updated(this, change.Position, change.Removed,
                                                   change.Inserted);
                QAccessible::updateAccessibility(&updated);
            }
        }
        m_accessibleText = shown.Text;
    }
    if (shown.Cursor >= 0 && shown.Cursor != m_accessibleCursor) {
        QAccessibleTextCursorEvent moved(this, shown.Cursor);
        QAccessible::updateAccessibility(&moved);
    }
    m_accessibleCursor = shown.Cursor;
    std::pair<int, int> selection{0, 0};
    TTerminalAccessible::VisibleSelection(*this, shown, &selection.first, &selection.second);
    if (selection != m_accessibleSelection) {
        m_accessibleSelection = selection;
        QAccessibleTextSelectionEvent selected(this, selection.first, selection.second);
        QAccessible::updateAccessibility(&selected);
    }
}

void TTerminal::paintEvent(QPaintEvent *event) {
    // The screen may have changed since the last refresh (a paint asked for by the window
    // system, or by rendering into an image); the image is brought up to date first. The rows
    // that changed are repainted on screen as well, since this paint may go elsewhere (an
    // image) or cover only part of them: by the refresh already on its way, or at once when
    // none is.
    m_unpainted += RenderView();
    if (!m_unpainted.isEmpty() && !m_refreshTimer->isActive()) {
        update(m_unpainted);
        m_unpainted = QRegion();
    }
    if (m_view.isNull()) {
        return;
    }
    QPainter painter(this);
    DrawImageArea(painter, event->rect(), m_view);
}

bool TTerminal::IsPortKey(const QKeyEvent &key) {
    // Alt combinations and Ctrl+Tab give no character (the window uses them to choose a slot and
    // to leave the pane), even where the system hands them one.
    if ((key.modifiers() & Qt::AltModifier) != 0) {
        return false;
    }
    if ((key.modifiers() & Qt::ControlModifier) != 0 &&
        (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab)) {
        return false;
    }
    return !key.text().isEmpty() || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter ||
           key.key() == Qt::Key_Backspace;
}

bool TTerminal::event(QEvent *event) {
    // On a screen of another pixel density the text is drawn again at its ratio.
    if (MayChangeRatio(*event) && FollowRatio()) {
        update();
    }
    // A key that types a character is the port's, even one the window also uses as a shortcut:
    // Ctrl+Q typed here is XON (17), not the window's quit key. While a transfer holds the keys
    // they are still kept from the window's shortcuts (and then dropped), so a key meant for the
    // port never closes the window under the transfer; only Escape goes on to cancel it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto &key = *static_cast<QKeyEvent *>(event);
        if (IsPortKey(key) && !(m_keysHeld && key.key() == Qt::Key_Escape)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void TTerminal::keyPressEvent(QKeyEvent *event) {
    if (m_keysHeld) {
        event->ignore();
        return;
    }
    if (!IsPortKey(*event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    QByteArray bytes;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        bytes = QByteArray(1, '\r');
        break;
    case Qt::Key_Backspace:
        bytes = QByteArray(1, '\x7f');
        break;
    default:
        bytes = event->text().toUtf8();
        break;
    }
    if (bytes.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    emit KeysTyped(bytes);
}

void TTerminal::inputMethodEvent(QInputMethodEvent *event) {
    const QByteArray bytes = event->commitString().toUtf8();
    if (!bytes.isEmpty()) {
        emit KeysTyped(bytes);
    }
    event->accept();
}

bool TTerminal::focusNextPrevChild(bool) { return false; }

TTerminal::TCellPosition TTerminal::PositionAt(const QPoint &point) const {
    const int row = std::clamp((point.y() - Margin) / CellHeight, 0, m_screen.Rows() - 1);
    const int column =
        std::clamp((point.x() - Margin + CellWidth / 2) / CellWidth, 0, m_screen.Columns());
    const int line = point.y() < Margin ? ViewTop() : ViewTop() + row;
    return {m_screen.DiscardedLines() + static_cast<std::uint64_t>(line),
            point.x() < Margin ? 0 : column};
}

void TTerminal::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_selecting = true;
    m_selectionAnchor = PositionAt(event->position().toPoint());
    m_selectionEnd = m_selectionAnchor;
    if (m_hasSelection) {
        m_hasSelection = false;
        UpdateView();
    }
}

void TTerminal::mouseMoveEvent(QMouseEvent *event) {
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    m_selectionEnd = PositionAt(event->position().toPoint());
    m_hasSelection = m_selectionEnd != m_selectionAnchor;
    UpdateView();
}

void TTerminal::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_selectionEnd = PositionAt(event->position().toPoint());
    m_hasSelection = m_selectionEnd != m_selectionAnchor;
    UpdateView();
    if (m_hasSelection) {
        CopySelection();
    }
}

void TTerminal::wheelEvent(QWheelEvent *event) {
    if (!m_scrollback) {
        event->ignore();
        return;
    }
    // Three lines per notch of a common wheel (120 units).
    const int lines = event->angleDelta().y() / 40;
    if (lines != 0) {
        m_scrollBar->setValue(m_scrollBar->value() - lines);
    }
    event->accept();
}

QString TTerminal::SelectedText() const {
    if (!m_hasSelection) {
        return {};
    }
    TCellPosition first = std::min(m_selectionAnchor, m_selectionEnd);
    TCellPosition last = std::max(m_selectionAnchor, m_selectionEnd);
    const std::uint64_t discarded = m_screen.DiscardedLines();
    const std::uint64_t end = discarded + static_cast<std::uint64_t>(m_screen.LineCount());
    // Lines that scrolled out of the history, or were erased, are gone from the selection.
    if (last.Line < discarded || first.Line >= end) {
        return {};
    }
    if (first.Line < discarded) {
        first = {discarded, 0};
    }
    if (last.Line >= end) {
        last = {end - 1, m_screen.Columns()};
    }
    const std::string text = m_screen.Text(static_cast<int>(first.Line - discarded), first.Column,
                                           static_cast<int>(last.Line - discarded), last.Column);
    return QString::fromStdString(text);
}

bool TTerminal::SelectionInView(int *fromRow, int *fromColumn, int *toRow, int *toColumn) const {
    if (!m_hasSelection) {
        return false;
    }
    TCellPosition first = std::min(m_selectionAnchor, m_selectionEnd);
    TCellPosition last = std::max(m_selectionAnchor, m_selectionEnd);
    const std::uint64_t top = m_screen.DiscardedLines() + static_cast<std::uint64_t>(ViewTop());
    const std::uint64_t bottom = top + static_cast<std::uint64_t>(m_screen.Rows());
    if (last.Line < top || first.Line >= bottom) {
        return false;
    }
    if (first.Line < top) {
        first = {top, 0};
    }
    if (last.Line >= bottom) {
        last = {bottom - 1, m_screen.Columns()};
    }
    *fromRow = static_cast<int>(first.Line - top);
    *fromColumn = first.Column;
    *toRow = static_cast<int>(last.Line - top);
    *toColumn = last.Column;
    return true;
}

void TTerminal::CopySelection() {
    const QString text = SelectedText();
    if (text.isEmpty()) {
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}
