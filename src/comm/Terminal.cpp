/*
 * Shows a grid of fixed-size character cells and turns keyboard, input-method and mouse events
 * into bytes or a text selection. Received bytes go through Feed into m_screen, and a single-shot
 * timer then leads to Refresh, which brings the scroll bar in line and asks for a repaint;
 * paintEvent reads the cells back and draws them with cached glyph images. The scroll position and
 * the selection ends are absolute line numbers, the screen's discarded count plus a line index, so
 * they keep naming the same text while old lines drop out. Typed input leaves through the
 * KeysTyped signal and is not echoed here.
 */
#include "Terminal.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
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

// A glyph cache larger than this is thrown away; received binary noise must not grow it
// without bound.
constexpr int MaxCachedGlyphs = 4096;
// Code points end at U+10FFFF, so bit 31 is free to tell the two renderings of a character apart
// in one hash: 'A' is 0x41 plain and 0x80000041 selected.
constexpr std::uint32_t InvertedKey = 0x80000000u;

} // namespace

TTerminal::TTerminal(QWidget *parent) : QWidget(parent) {
    // Qt does not clear the background of an opaque widget, so paintEvent must fill the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);

    m_screen.SetBeepHandler([] { QApplication::beep(); });

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(RefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &TTerminal::Refresh);

    // The screen holds back an unfinished UTF-8 sequence. If the rest does not come before the
    // timeout, the held bytes are flushed so that they do not stay invisible.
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

    // Centres the font's height in the cell, then goes down by the ascent: a 16-pixel cell with
    // height 14 and ascent 11 would give 1 + 11 = 12. The clamp keeps the baseline inside the cell
    // when the font is taller than it.
    const QFontMetrics metrics(font());
    m_baseline =
        std::clamp((CellHeight - metrics.height()) / 2 + metrics.ascent(), 1, CellHeight - 1);
}

// The handler registered with the port captures this object, so it has to be removed before the
// object is gone; the port may live on and receive more data.
TTerminal::~TTerminal() {
    if (m_disconnectPort) {
        m_disconnectPort();
    }
}

void TTerminal::SetColumns(int columns) {
    m_screen.SetColumns(columns);
    Refresh();
}

// Fewer rows can push lines into the history, so the scroll range has to follow at once, not only
// the picture.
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
    // With the bar hidden and the wheel ignored there would be no way back to the newest lines, so
    // the view returns to the end.
    if (!scrollback) {
        m_followEnd = true;
    }
    m_scrollBar->setVisible(scrollback);
    PlaceScrollBar();
    Refresh();
}

// The screen counts the erased lines as discarded, so the selection ends no longer name existing
// text; a drag in progress is dropped with them.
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
    // The colors are painted into the cached images, so a change makes them useless.
    m_textColor = color;
    m_glyphs.clear();
    update();
}

void TTerminal::SetBackgroundColor(const QColor &color) {
    if (m_backgroundColor == color) {
        return;
    }
    m_backgroundColor = color;
    // Only the inverted glyphs carry this color, but both kinds share one hash, so all of them are
    // drawn again on demand.
    m_glyphs.clear();
    update();
}

void TTerminal::Feed(const char *data, std::size_t size) {
    m_screen.Feed(data, size);
    // Calling start() on a running timer restarts it, so the timeout counts from the latest block
    // that left a sequence open.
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

// Stopping the timer first saves a second refresh when a direct call comes while one is already
// scheduled.
void TTerminal::Refresh() {
    m_refreshTimer->stop();
    {
        // Unblocked, setRange and setValue could reach ScrollBarMoved, which would overwrite
        // m_followEnd and m_viewTopLine as if the user had scrolled.
        const QSignalBlocker blocker(m_scrollBar);
        m_scrollBar->setRange(0, m_screen.HistoryCount());
        m_scrollBar->setPageStep(m_screen.Rows());
        m_scrollBar->setSingleStep(1);
        m_scrollBar->setValue(ViewTop());
    }
    update();
}

// Maps the view position to a line index between 0 and the history count. With 100 lines
// discarded, m_viewTopLine 130 gives index 30; once 130 or more are discarded the result is 0, the
// oldest line kept.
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
    // Reaching the bottom turns following back on; another position pins an absolute line, which
    // stays at the top while output arrives.
    m_followEnd = value >= m_scrollBar->maximum();
    m_viewTopLine = m_screen.DiscardedLines() + static_cast<std::uint64_t>(value);
    update();
}

// No layout manages the bar, so this has to run again whenever the widget changes size.
void TTerminal::PlaceScrollBar() {
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollBar);
    m_scrollBar->setGeometry(width() - extent, 0, extent, height());
}

void TTerminal::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    PlaceScrollBar();
}

void TTerminal::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange) {
        // The baseline and the cached images depend on the font, while the cell size is not
        // recomputed, so the grid keeps its layout.
        const QFontMetrics metrics(font());
        m_baseline =
            std::clamp((CellHeight - metrics.height()) / 2 + metrics.ascent(), 1, CellHeight - 1);
        m_glyphs.clear();
        update();
    }
    QWidget::changeEvent(event);
}

// Draws a character on first use and returns it from the cache afterwards. The reference points
// into m_glyphs and must not be kept across another call, which may insert or clear.
const QImage &TTerminal::Glyph(char32_t c, bool inverted) {
    const std::uint32_t key = static_cast<std::uint32_t>(c) | (inverted ? InvertedKey : 0);
    auto found = m_glyphs.constFind(key);
    if (found != m_glyphs.constEnd()) {
        return *found;
    }
    if (m_glyphs.size() >= MaxCachedGlyphs) {
        m_glyphs.clear();
    }
    QImage image;
    // Control characters of the Latin-1 range and other unprintable code points keep their
    // cell but show nothing.
    if (QChar::isPrint(c)) {
        image = QImage(CellWidth, CellHeight, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font());
        painter.setPen(inverted ? m_backgroundColor : m_textColor);
        const QString text = QString::fromUcs4(&c, 1);
        const int advance = QFontMetrics(font()).horizontalAdvance(text);
        // A 6-pixel advance in a 10-pixel cell would start at x 2. A glyph wider than the cell
        // starts at 0 and is cut off by the image's right edge.
        painter.drawText(std::max(0, (CellWidth - advance) / 2), m_baseline, text);
    }
    // Unprintable characters are cached as null images, which paintEvent recognises and skips.
    return *m_glyphs.insert(key, image);
}

// Selection ends are boundaries between cells, so a cell counts only if both its left and right
// boundary lie inside. Ends at columns 2 and 4 of one line select cells 2 and 3.
bool TTerminal::IsSelected(std::uint64_t line, int column) const {
    const TCellPosition first = std::min(m_selectionAnchor, m_selectionEnd);
    const TCellPosition last = std::max(m_selectionAnchor, m_selectionEnd);
    return TCellPosition{line, column} >= first && TCellPosition{line, column + 1} <= last;
}

void TTerminal::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, m_backgroundColor);

    const int rows = m_screen.Rows();
    const int columns = m_screen.Columns();
    const int top = ViewTop();
    const std::uint64_t discarded = m_screen.DiscardedLines();
    // Limits the loops to cells the exposed rectangle touches; the clamps cover rectangles that
    // reach into the margin or past the grid.
    const int firstRow = std::max(0, (area.top() - Margin) / CellHeight);
    const int lastRow = std::min(rows - 1, (area.bottom() - Margin) / CellHeight);
    const int firstColumn = std::max(0, (area.left() - Margin) / CellWidth);
    const int lastColumn = std::min(columns - 1, (area.right() - Margin) / CellWidth);

    for (int row = firstRow; row <= lastRow; ++row) {
        const int line = top + row;
        const char32_t *cells = m_screen.Line(line);
        const std::uint64_t absolute = discarded + static_cast<std::uint64_t>(line);
        const int y = Margin + row * CellHeight;
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const int x = Margin + column * CellWidth;
            const bool selected = m_hasSelection && IsSelected(absolute, column);
            if (selected) {
                painter.fillRect(x, y, CellWidth, CellHeight, m_textColor);
            }
            if (cells[column] == U' ') {
                continue;
            }
            const QImage &glyph = Glyph(cells[column], selected);
            if (!glyph.isNull()) {
                painter.drawImage(x, y, glyph);
            }
        }
    }

    // The cursor belongs to the screen rows, so it is drawn only when the view shows exactly those
    // and no history.
    if (m_followEnd || top == m_screen.HistoryCount()) {
        // After the last column is filled the cursor stands one past it, at 80 of 80 columns for
        // example, and is drawn in column 79.
        const int column = std::min(m_screen.CursorColumn(), columns - 1);
        painter.fillRect(Margin + column * CellWidth,
                         Margin + m_screen.CursorRow() * CellHeight + CellHeight - 2, CellWidth, 2,
                         m_textColor);
    }
}

void TTerminal::keyPressEvent(QKeyEvent *event) {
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
    // Keys that give no text, such as the arrows, go to the base class and send nothing.
    if (bytes.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    emit KeysTyped(bytes);
}

void TTerminal::inputMethodEvent(QInputMethodEvent *event) {
    // Only committed text is sent; text still being composed is not shown or transmitted.
    const QByteArray bytes = event->commitString().toUtf8();
    if (!bytes.isEmpty()) {
        emit KeysTyped(bytes);
    }
    event->accept();
}

// Refusing the focus change lets Tab and Backtab arrive in keyPressEvent like other keys.
bool TTerminal::focusNextPrevChild(bool) { return false; }

// Finds the nearest column boundary by adding half a cell: with cells 10 wide, 14 pixels past the
// margin give boundary 1 and 15 give 2. The column may thus equal Columns(), the right edge of the
// last cell.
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
    // Equal ends mean nothing is selected yet, so a plain click just clears the old selection.
    m_selectionEnd = m_selectionAnchor;
    if (m_hasSelection) {
        m_hasSelection = false;
        update();
    }
}

void TTerminal::mouseMoveEvent(QMouseEvent *event) {
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    m_selectionEnd = PositionAt(event->position().toPoint());
    m_hasSelection = m_selectionEnd != m_selectionAnchor;
    update();
}

void TTerminal::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_selectionEnd = PositionAt(event->position().toPoint());
    m_hasSelection = m_selectionEnd != m_selectionAnchor;
    update();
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
    // Going through the scroll bar clamps at both ends and updates the view through
    // ScrollBarMoved. One notch up lowers the value by 3, towards older lines.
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
    // The end can lie past the last line after SetRows has dropped rows from the bottom.
    if (last.Line >= end) {
        last = {end - 1, m_screen.Columns()};
    }
    const std::string text = m_screen.Text(static_cast<int>(first.Line - discarded), first.Column,
                                           static_cast<int>(last.Line - discarded), last.Column);
    return QString::fromStdString(text);
}

void TTerminal::CopySelection() {
    const QString text = SelectedText();
    if (text.isEmpty()) {
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // The primary selection, pasted with the middle button, does not exist on every platform.
    if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}
