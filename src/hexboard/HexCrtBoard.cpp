#include "HexCrtBoard.h"

#include "DevicePixels.h"
#include "HexBoardAccessible.h"
#include "PastedText.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>

namespace {

const QString CellFace = QStringLiteral("MS Sanserif");
const QString InstalledSansFace = QStringLiteral("Liberation Sans");
constexpr int CellPointSize = 9;

constexpr QRgb SentColor = qRgb(168, 168, 168);
constexpr QRgb ReceivedColor = qRgb(220, 102, 0);
constexpr QRgb Black = qRgb(0, 0, 0);

constexpr int CellWidth = THexBoardModel::CellWidth;
constexpr int CellHeight = THexBoardModel::CellHeight;
constexpr int Margin = THexBoardModel::Margin;
constexpr int SentTiles = 256; // sent tiles follow the 256 received ones in the cache

// A frame at 60 per second; the image is rendered at most once in this time under a flood.
constexpr qint64 FrameIntervalMs = 16;
// When more bytes than the board shows arrived since the last frame, nobody can read the cells
// as they pass: the next frame waits twice as long, which halves what a flood costs in drawing
// while the board still follows it.
constexpr qint64 FloodFrameIntervalMs = 2 * FrameIntervalMs;
// While bytes pour in, the scroll bar's slider moves with nearly every frame; it is repainted
// at most this often (ten times a second), which is smooth enough for a slider and saves the
// style's drawing of the bar, and of the panel under it, at every frame.
constexpr qint64 BarIntervalMs = 100;

QString CellText(int value) { return QString::asprintf("%02X", value); }

// The byte as a character: printable ASCII in quotes, control codes, space and DEL by their
// ASCII names, and a bare dot for bytes above 0x7F, whose character depends on an encoding the
// board does not know.
QString CharacterText(std::uint8_t value) {
    static const char *const ControlNames[] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "ETB", "SYN", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP"};
    if (value <= 0x20) {
        return QString::fromLatin1(ControlNames[value]);
    }
    if (value == 0x7F) {
        return QStringLiteral("DEL");
    }
    if (value > 0x7F) {
        return QStringLiteral(".");
    }
    return QStringLiteral("'%1'").arg(QLatin1Char(char(value)));
}

// A gap in milliseconds to the microsecond, signed: a block handed over later than a block read
// after it, or a clock set back, gives a negative gap.
QString GapText(std::int64_t microseconds) {
    const char sign = microseconds < 0 ? '-' : '+';
    const std::uint64_t size =
        microseconds < 0 ? 0 - std::uint64_t(microseconds) : std::uint64_t(microseconds);
    return QString::asprintf("%c%llu.%03u ms", sign, static_cast<unsigned long long>(size / 1000),
                             unsigned(size % 1000));
}

// The cell face may resolve to a font too large for a cell on a screen with a high pixel
// density; it is made smaller until every two-digit text fits the 18 x 16 cell.
QFont FitCellFont(QFont font) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QFontMetrics metrics(font);
        int widest = 0;
        for (int value = 0; value < 256; ++value) {
            widest = std::max(widest, metrics.horizontalAdvance(CellText(value)));
        }
        if (widest <= CellWidth && metrics.height() <= CellHeight) {
            break;
        }
        font.setPixelSize(std::max(6, QFontInfo(font).pixelSize() - 1));
    }
    return font;
}

} // namespace

// The find field: Enter and F3 go to the next match, with Shift to the previous one; Escape
// closes the field.
class THexFindField : public QLineEdit {
public:
    THexFindField(THexCrtBoard *board, QWidget *parent) : QLineEdit(parent), m_board(board) {}

protected:
    bool event(QEvent *event) override {
        // Keys the field acts on are its own, whatever the window binds them to.
        if (event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_F3 || key == Qt::Key_Return ||
                key == Qt::Key_Enter) {
                event->accept();
                return true;
            }
        }
        return QLineEdit::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override {
        const bool back = event->modifiers().testFlag(Qt::ShiftModifier);
        switch (event->key()) {
        case Qt::Key_Escape:
            m_board->HideFind();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F3:
            m_board->FindMatch(!back);
            return;
        default:
            if (event == QKeySequence::Paste) {
                Paste(QClipboard::Clipboard);
                return;
            }
            QLineEdit::keyPressEvent(event);
        }
    }
    // Pastes go through Paste instead of the line edit's own, which would take the whole
    // clipboard as text before cutting it to the field's length.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::MiddleButton && !isReadOnly() &&
            QGuiApplication::clipboard()->supportsSelection()) {
            deselect();
            Paste(QClipboard::Selection);
            event->accept();
            return;
        }
        QLineEdit::mouseReleaseEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override {
        QMenu *menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The standard Paste item, known by its text (before the tab and the key's name).
        for (QAction *item : menu->actions()) {
            if (item->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr("&Paste")) {
                disconnect(item, &QAction::triggered, nullptr, nullptr);
                connect(item, &QAction::triggered, this, [this] { Paste(QClipboard::Clipboard); });
            }
        }
        menu->popup(event->globalPos());
    }

private:
    void Paste(QClipboard::Mode mode) {
        if (isReadOnly()) {
            return;
        }
        const int room = maxLength() - int(text().size()) + int(selectedText().size());
        const QString pasted =
            PastedText(QGuiApplication::clipboard()->mimeData(mode), room, false);
        if (!pasted.isEmpty() || hasSelectedText()) {
            insert(pasted);
        }
    }

    THexCrtBoard *m_board;
};

THexCrtBoard::THexCrtBoard(QWidget *parent)
    : QWidget(parent), m_frameTimer(new QTimer(this)), m_barTimer(new QTimer(this)) {
    // The board paints its whole area from the off-screen image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A click gives it the keys that select, copy and find.
    setFocusPolicy(Qt::ClickFocus);
    THexBoardAccessible::Install();

    if (QFont::substitutes(CellFace).isEmpty()) {
        QFont::insertSubstitution(CellFace, InstalledSansFace);
    }
    // The face is fitted to the cells when the first cell is drawn: measuring it loads the
    // font, which an empty board showing at start-up does not need yet.
    m_cellFont = QFont(CellFace, CellPointSize);
    // Whole pixels in the exact cell colours, as the cells are blitted from a cache.
    m_cellFont.setStyleStrategy(QFont::NoAntialias);

    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, &THexCrtBoard::Frame);
    m_barTimer->setSingleShot(true);
    connect(m_barTimer, &QTimer::timeout, this, &THexCrtBoard::ReleaseScrollBar);
}

THexCrtBoard::~THexCrtBoard() { ReleaseScrollBar(); }

void THexCrtBoard::AttachScrollBar(QScrollBar *bar) {
    if (m_scrollBar == bar) {
        return;
    }
    ReleaseScrollBar();
    if (m_scrollBar) {
        disconnect(m_scrollBar, &QAbstractSlider::valueChanged, this,
                   &THexCrtBoard::ScrollBarChange);
    }
    m_scrollBar = bar;
    if (m_scrollBar) {
        PushToScrollBar();
        connect(m_scrollBar, &QAbstractSlider::valueChanged, this, &THexCrtBoard::ScrollBarChange);
    }
}

void THexCrtBoard::AddBytes(const std::uint8_t *data, TByteKind kind, int n, qint64 time) {
    if (m_model.AddBytes(data, kind, n, time)) {
        DrawCells();
        Invalidate();
    }
    PushPosition();
    emit BytesAdded(data != nullptr ? std::max(n, 0) : 0, kind);
}

void THexCrtBoard::AddBytes(const char *data, TByteKind kind, int n, qint64 time) {
    AddBytes(reinterpret_cast<const std::uint8_t *>(data), kind, n, time);
}

void THexCrtBoard::AddText(const QByteArray &text, TByteKind kind, qint64 time) {
    const char *rest = text.constData();
    qsizetype left = text.size();
    while (left > THexBoardModel::BlockSize) {
        AddBytes(rest, kind, THexBoardModel::BlockSize, time);
        rest += THexBoardModel::BlockSize;
        left -= THexBoardModel::BlockSize;
    }
    AddBytes(rest, kind, int(left), time);
}

int THexCrtBoard::CellAt(const QPoint &point) const {
    if (point.x() < Margin || point.y() < Margin) {
        return -1;
    }
    const int column = (point.x() - Margin) / CellWidth;
    const int row = (point.y() - Margin) / CellHeight;
    if (column >= ColCount() || row >= RowCount()) {
        return -1;
    }
    return m_model.FirstVisibleCell() + row * ColCount() + column;
}

QString THexCrtBoard::CellToolTip(int index) const {
    if (index < 0 || index >= ByteCount()) {
        return {};
    }
    const std::uint8_t value = m_model.CellByte(index);
    const std::int64_t time = m_model.CellTime(index);
    // Whole milliseconds of the time, rounded down also before the epoch.
    const std::int64_t milliseconds = time / 1000 - (time % 1000 < 0 ? 1 : 0);
    // One pass over all the parts, so that a '%' among them is never taken for a placeholder.
    QString text = QStringLiteral("Byte %1: 0x%2 %3 %4\n%5 %6")
                       .arg(QString::number(index), CellText(value), QString::number(value),
                            CharacterText(value),
                            m_model.CellKind(index) == bkSent ? QStringLiteral("sent")
                                                              : QStringLiteral("received"),
                            QDateTime::fromMSecsSinceEpoch(milliseconds)
                                .toString(QStringLiteral("hh:mm:ss.zzz")));
    if (const auto before = m_model.PreviousBlockTime(index)) {
        text +=
            QLatin1Char('\n') + GapText(time - *before) + QStringLiteral(" since the block before");
    }
    return text;
}

bool THexCrtBoard::event(QEvent *event) {
    // On a screen of another pixel density the cells are drawn again at its ratio.
    if (MayChangeRatio(*event) && FollowRatio()) {
        update();
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The board's own keys are not taken by shortcuts of the window.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll ||
            key == QKeySequence::Find || key->key() == Qt::Key_F3) {
            event->accept();
            return true;
        }
    }
    if (event->type() != QEvent::ToolTip) {
        return QWidget::event(event);
    }
    const auto *help = static_cast<QHelpEvent *>(event);
    const int index = CellAt(help->pos());
    const QString text = CellToolTip(index);
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The tip is tied to the cell's rectangle: moving onto another cell asks for its own tip.
    const int shown = index - m_model.FirstVisibleCell();
    QToolTip::showText(help->globalPos(), text, this, CellRangeRect(shown, shown + 1));
    return true;
}

void THexCrtBoard::ScrollToEnd() {
    // Also a view held by a find follows the newest bytes again.
    if (m_model.ScrollToEnd()) {
        PushPosition();
        DrawCells();
        Invalidate();
    }
}

void THexCrtBoard::ScrollBarChange() {
    // Positions the board sets itself are already in the model and drawn by the caller.
    if (m_pushingToBar) {
        return;
    }
    if (m_scrollBar) {
        // The user moves the view: where it shows the newest bytes, it follows them again.
        m_model.ReleaseView();
        m_model.SetPosition(m_scrollBar->value());
        PushPosition();
    }
    DrawCells();
    Invalidate();
}

void THexCrtBoard::Select(int anchor, int caret) {
    m_model.Select(anchor, caret);
    SelectionMoved();
}

void THexCrtBoard::SetAnchor(int index) {
    const bool had = m_model.HasSelection();
    m_model.SetAnchor(index);
    if (had) {
        SelectionMoved();
    }
}

void THexCrtBoard::SelectAll() {
    m_model.SelectAll();
    SelectionMoved();
}

void THexCrtBoard::ClearSelection() {
    if (m_model.HasSelection()) {
        m_model.ClearSelection();
        SelectionMoved();
    }
}

void THexCrtBoard::CopySelection(TCopyFormat format) const {
    if (!m_model.HasSelection()) {
        return;
    }
    QGuiApplication::clipboard()->setMimeData(CopyMimeData(m_model.SelectedBytes(), format));
}

void THexCrtBoard::SelectionMoved() {
    DrawCells();
    Invalidate();
    if (QAccessible::isActive()) {
        int start = 0;
        int end = 0;
        THexBoardAccessible::VisibleSelection(*this, &start, &end);
        QAccessibleTextSelectionEvent changed(this, start, end);
        QAccessible::updateAccessibility(&changed);
    }
    emit SelectionChanged();
}

void THexCrtBoard::ViewMoved() {
    PushPosition();
    DrawCells();
    Invalidate();
}

int THexCrtBoard::CellNear(const QPoint &point) const {
    const int cols = ColCount();
    const int rows = RowCount();
    if (cols == 0 || rows == 0) {
        return 0;
    }
    const int column = std::clamp((point.x() - Margin) / CellWidth, 0, cols - 1);
    const int row = point.y() < Margin ? 0 : std::min((point.y() - Margin) / CellHeight, rows - 1);
    return std::min(m_model.FirstVisibleCell() + row * cols + column, std::max(0, ByteCount() - 1));
}

QRect THexCrtBoard::CellRect(int index) const {
    if (!IsCellVisible(index)) {
        return {};
    }
    const int shown = index - m_model.FirstVisibleCell();
    return CellRangeRect(shown, shown + 1);
}

QString THexCrtBoard::VisibleCellsText() const {
    const int first = m_model.FirstVisibleCell();
    const int cells = std::clamp(ByteCount() - first, 0, m_model.VisibleCellCount());
    QString text;
    text.reserve(cells * 3);
    for (int k = 0; k < cells; ++k) {
        if (k > 0) {
            text += k % ColCount() == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
        }
        text += CellText(m_model.CellByte(first + k));
    }
    return text;
}

void THexCrtBoard::mousePressEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPoint = at;
        if (event->modifiers().testFlag(Qt::ShiftModifier)) {
            // Shift+click extends from the anchor, and a drag goes on extending.
            m_dragging = true;
            m_model.ExtendSelection(CellNear(at));
            SelectionMoved();
        } else {
            m_dragging = false;
            SetAnchor(CellNear(at));
        }
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton && !m_model.IsSelected(CellAt(at))) {
        // A right click inside the selection keeps it for the menu; elsewhere it clears it.
        ClearSelection();
    }
    QWidget::mousePressEvent(event);
}

void THexCrtBoard::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressed || !event->buttons().testFlag(Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    if (!m_dragging && (at - m_pressPoint).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    m_dragging = true;
    m_dragPoint = at;
    if (at.y() < 0 || at.y() >= height()) {
        if (!m_dragTimer) {
            m_dragTimer = new QTimer(this);
            connect(m_dragTimer, &QTimer::timeout, this, &THexCrtBoard::DragScroll);
        }
        if (!m_dragTimer->isActive()) {
            m_dragTimer->start(50);
        }
    } else if (m_dragTimer) {
        m_dragTimer->stop();
    }
    const int caret = CellNear(at);
    if (!m_model.HasSelection() || caret != m_model.SelectionCaret()) {
        m_model.ExtendSelection(caret);
        SelectionMoved();
    }
    event->accept();
}

void THexCrtBoard::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
        m_dragging = false;
        if (m_dragTimer) {
            m_dragTimer->stop();
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void THexCrtBoard::DragScroll() {
    if (!m_pressed || !m_dragging) {
        m_dragTimer->stop();
        return;
    }
    const int step = m_dragPoint.y() < 0 ? -1 : 1;
    if (m_model.SetPosition(Position() + step)) {
        ViewMoved();
    }
    m_model.ExtendSelection(CellNear(m_dragPoint));
    SelectionMoved();
}

void THexCrtBoard::keyPressEvent(QKeyEvent *event) {
    if (event == QKeySequence::Copy) {
        CopySelection(TCopyFormat::Hex);
    } else if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (event == QKeySequence::Find) {
        ShowFind();
    } else if (event->key() == Qt::Key_F3) {
        if (m_findField && !m_findField->text().isEmpty()) {
            FindMatch(!event->modifiers().testFlag(Qt::ShiftModifier));
        } else {
            ShowFind();
        }
    } else if (event->key() == Qt::Key_Escape && m_model.HasSelection()) {
        ClearSelection();
    } else if (event->modifiers() == Qt::ShiftModifier &&
               (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right ||
                event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        const int step = event->key() == Qt::Key_Left    ? -1
                         : event->key() == Qt::Key_Right ? 1
                         : event->key() == Qt::Key_Up    ? -ColCount()
                                                         : ColCount();
        const int caret = m_model.MoveCaret(step);
        if (caret >= 0) {
            if (m_model.ShowCells(caret, caret + 1)) {
                ViewMoved();
            }
            SelectionMoved();
        }
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void THexCrtBoard::wheelEvent(QWheelEvent *event) {
    // The bar scrolls as the desktop's wheel setting says (rows a notch), keeps the fractions of
    // a notch that high-resolution wheels and touchpads send until they add up to a row, and
    // takes Shift or Ctrl as a page; its move reaches the board through ScrollBarChange.
    event->ignore();
    if (m_scrollBar && m_scrollBar->isEnabled()) {
        QCoreApplication::sendEvent(m_scrollBar, event);
    }
}

void THexCrtBoard::ShowFind() {
    if (!m_findBar) {
        m_findBar = new QWidget(this);
        m_findBar->setAutoFillBackground(true);
        auto *layout = new QHBoxLayout(m_findBar);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(4);
        m_findField = new THexFindField(this, m_findBar);
        m_findField->setPlaceholderText(QStringLiteral("Find text or {hex}"));
        m_findField->setClearButtonEnabled(true);
        m_findCount = new QLabel(m_findBar);
        layout->addWidget(m_findField, 1);
        layout->addWidget(m_findCount);
        connect(m_findField, &QLineEdit::textEdited, this, &THexCrtBoard::FindTextEdited);
    }
    PlaceFindBar();
    m_findBar->show();
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

void THexCrtBoard::HideFind() {
    if (m_findBar && !m_findBar->isHidden()) {
        m_findBar->hide();
        setFocus(Qt::OtherFocusReason);
    }
}

bool THexCrtBoard::FindShown() const { return m_findBar && !m_findBar->isHidden(); }

QString THexCrtBoard::FindCountText() const {
    return m_findCount ? m_findCount->text() : QString();
}

void THexCrtBoard::PlaceFindBar() {
    if (!m_findBar) {
        return;
    }
    const int height = m_findBar->sizeHint().height();
    const int width = std::min(this->width(), std::max(240, m_findBar->sizeHint().width()));
    m_findBar->setGeometry(0, this->height() - height, width, height);
}

int THexCrtBoard::RowsAboveFind() const {
    if (!FindShown()) {
        return RowCount();
    }
    // The whole rows between the board's top margin and the find strip; at least one, so that a
    // board hardly taller than the strip still shows the match.
    return std::clamp((m_findBar->geometry().top() - Margin) / CellHeight, 1,
                      std::max(1, RowCount()));
}

void THexCrtBoard::FindTextEdited() { FindMatch(true, false); }

bool THexCrtBoard::FindMatch(bool forward, bool again) {
    if (!m_findField) {
        return false;
    }
    const QString text = m_findField->text();
    const std::string pattern = m_findParser ? m_findParser(text) : text.toUtf8().toStdString();
    int from = 0;
    // Typing goes on from the selected match while it is in view, so that a longer or shorter
    // text keeps the match the user is at when it still matches; a selection the user scrolled
    // away from is not where they look, and the search starts at the top of the view instead.
    const bool fromSelection =
        m_model.HasSelection() && (again || IsCellVisible(m_model.SelectionStart()));
    if (fromSelection) {
        const int start = m_model.SelectionStart();
        from = !again ? start : forward ? start + 1 : start - 1;
    } else {
        const int first = m_model.FirstVisibleCell();
        from = forward ? first : std::min(ByteCount(), first + m_model.VisibleCellCount()) - 1;
    }
    const THexBoardModel::TMatch match = m_model.Find(pattern, from, forward);
    if (pattern.empty()) {
        m_findCount->clear();
    } else if (match.Index < 0) {
        m_findCount->setText(QStringLiteral("No match"));
    } else {
        m_findCount->setText(QStringLiteral("%1 of %2").arg(match.Number).arg(match.Count));
    }
    PlaceFindBar();
    if (match.Index < 0) {
        // Nothing stays selected that does not match, so a copy takes nothing stale.
        if (!pattern.empty()) {
            ClearSelection();
        }
        return false;
    }
    // The view stays with the match, as when the user has scrolled back to it, and the match
    // is brought above the find field, which covers the board's lower rows.
    m_model.HoldView();
    m_model.Select(match.Index, match.Index + int(pattern.size()) - 1);
    if (m_model.ShowCells(match.Index, match.Index + int(pattern.size()), RowsAboveFind())) {
        ViewMoved();
    }
    SelectionMoved();
    return true;
}

QImage THexCrtBoard::RenderedImage() {
    if (m_imageStale) {
        RenderCells();
        // The screen catches up with the image at the next frame.
        Invalidate();
    }
    return m_bitmap;
}

void THexCrtBoard::paintEvent(QPaintEvent *event) {
    const QRect area = event->rect();
    FollowRatio();
    // A frame already asked for renders the changes and repaints them; until then the screen
    // keeps showing the last frame. An image that shows nothing yet is rendered at once.
    if (m_imageStale && (!m_imageValid || !m_frameTimer->isActive())) {
        RenderCells();
    }
    if (!m_changed.isEmpty()) {
        if (!area.contains(m_changed)) {
            update(m_changed);
        }
        m_changed = QRect();
    }
    if (m_bitmap.isNull()) {
        return;
    }
    QPainter painter(this);
    DrawImageArea(painter, area, m_bitmap);
}

void THexCrtBoard::mouseDoubleClickEvent(QMouseEvent *event) {
    QWidget::mouseDoubleClickEvent(event);
    ScrollToEnd();
    event->accept();
}

void THexCrtBoard::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_model.SetBounds(width(), height());
    if (!FollowRatio()) {
        NewImage();
    }
    PlaceFindBar();
    PushToScrollBar();
    DrawCells();
    Invalidate();
}

void THexCrtBoard::Invalidate() {
    // A hidden board is painted in full when it is shown.
    if (isVisible()) {
        ScheduleFrame();
    }
}

void THexCrtBoard::ScheduleFrame() {
    // A frame already asked for will show this change as well.
    if (m_frameTimer->isActive()) {
        return;
    }
    const qint64 interval = m_flooded ? FloodFrameIntervalMs : FrameIntervalMs;
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : interval;
    m_frameTimer->start(int(std::max<qint64>(0, interval - since)));
}

void THexCrtBoard::Frame() {
    m_sinceFrame.restart();
    const std::uint64_t appended = m_model.DroppedBytes() + std::uint64_t(m_model.ByteCount());
    m_flooded =
        appended >= m_appendedAtFrame &&
        appended - m_appendedAtFrame > std::uint64_t(ColCount()) * std::uint64_t(RowCount());
    m_appendedAtFrame = appended;
    if (m_barHeld) {
        const qint64 sinceBar = m_sinceBar.isValid() ? m_sinceBar.elapsed() : BarIntervalMs;
        if (sinceBar >= BarIntervalMs) {
            ReleaseScrollBar();
        } else if (!m_barTimer->isActive()) {
            // The bar is shown where it stands by then.
            m_barTimer->start(int(BarIntervalMs - sinceBar));
        }
    }
    if (m_imageStale && isVisible()) {
        RenderCells();
    }
    if (!m_changed.isEmpty()) {
        update(m_changed);
        m_changed = QRect();
        TellAccessibility();
    }
}

void THexCrtBoard::TellAccessibility() {
    // Only while an assistive technology listens: the text is made anew for each frame.
    if (!QAccessible::isActive()) {
        m_accessibleText.clear();
        return;
    }
    QString text = VisibleCellsText();
    if (text != m_accessibleText) {
        QAccessibleTextUpdateEvent updated(this, 0, m_accessibleText, text);
        m_accessibleText = std::move(text);
        QAccessible::updateAccessibility(&updated);
    }
}

void THexCrtBoard::PushToScrollBar() {
    if (!m_scrollBar) {
        return;
    }
    m_pushingToBar = true;
    m_scrollBar->setRange(0, m_model.Max());
    m_scrollBar->setPageStep(RowCount());
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setValue(Position());
    m_pushingToBar = false;
}

void THexCrtBoard::PushPosition() {
    if (!m_scrollBar || m_scrollBar->value() == Position()) {
        return;
    }
    // While bytes flood in, the position changes with nearly every block, and each change
    // would repaint the bar (and the panel under it) at once. The bar takes every value at
    // once, but its repaint waits for the next frame, when the board repaints too.
    if (!m_barHeld && isVisible() && m_scrollBar->isVisible() && m_scrollBar->updatesEnabled()) {
        m_scrollBar->setUpdatesEnabled(false);
        m_barHeld = true;
        ScheduleFrame();
    }
    m_pushingToBar = true;
    m_scrollBar->setValue(Position());
    m_pushingToBar = false;
}

void THexCrtBoard::ReleaseScrollBar() {
    if (!m_barHeld) {
        return;
    }
    m_barHeld = false;
    m_barTimer->stop();
    m_sinceBar.restart();
    // Enabling updates again repaints the bar.
    if (m_scrollBar) {
        m_scrollBar->setUpdatesEnabled(true);
    }
}

void THexCrtBoard::BuildSelectedGlyphs() { MakeTiles(m_selectedGlyphs, true); }

void THexCrtBoard::RedrawSelection(int kept) {
    const std::uint64_t dropped = m_model.DroppedBytes();
    const bool selected = m_model.HasSelection();
    const std::uint64_t from = selected ? dropped + std::uint64_t(m_model.SelectionStart()) : 0;
    const std::uint64_t to = selected ? dropped + std::uint64_t(m_model.SelectionEnd()) : 0;
    if (from == m_imageSelectedFrom && to == m_imageSelectedTo) {
        return;
    }
    // The cells the image keeps were drawn with the old selection: those whose look changes,
    // the old selection's and the new one's, are drawn again.
    const std::uint64_t first = dropped + std::uint64_t(m_model.FirstVisibleCell());
    const auto redraw = [&](std::uint64_t begin, std::uint64_t end) {
        const std::uint64_t low = std::max(begin, first);
        const std::uint64_t high = std::min(end, first + std::uint64_t(kept));
        if (low < high) {
            DrawCellRange(int(low - first), int(high - first));
            m_changed |= CellRangeRect(int(low - first), int(high - first));
        }
    };
    redraw(m_imageSelectedFrom, m_imageSelectedTo);
    redraw(from, to);
    m_imageSelectedFrom = from;
    m_imageSelectedTo = to;
}

void THexCrtBoard::BuildGlyphs() { MakeTiles(m_glyphs, false); }

void THexCrtBoard::MakeTiles(TCellTiles &tiles, bool selected) const {
    // Each tile is drawn on a canvas of its own size at the board's ratio, so that the digits
    // are drawn for the screen's pixels.
    tiles.Clear();
    QPainter &painter = tiles.Painter();
    painter.setFont(CellFont());
    const QRect cell(0, 0, CellWidth, CellHeight);
    painter.setClipRect(cell);
    for (int tile = 0; tile < 2 * 256; ++tile) {
        const QColor colour(tile >= SentTiles ? SentColor : ReceivedColor);
        tiles.Canvas().fill(selected ? colour : QColor(Black));
        painter.setPen(selected ? QColor(Black) : colour);
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop, CellText(tile % 256));
        tiles.AddCanvas();
    }
}

bool THexCrtBoard::FollowRatio() {
    const qreal ratio = devicePixelRatio();
    if (ratio == m_ratio) {
        return false;
    }
    m_ratio = ratio;
    m_glyphs.Reset(ratio);
    m_selectedGlyphs.Reset(ratio);
    NewImage();
    return true;
}

void THexCrtBoard::NewImage() {
    m_bitmap = DeviceImage(size(), m_ratio);
    if (!m_bitmap.isNull()) {
        m_bitmap.fill(Black);
    }
    m_columnX = DeviceGridLines(Margin, CellWidth, ColCount(), m_ratio);
    m_rowY = DeviceGridLines(Margin, CellHeight, RowCount(), m_ratio);
    m_evenRows = true;
    for (std::size_t row = 1; row < m_rowY.size(); ++row) {
        m_evenRows = m_evenRows && m_rowY[row] - m_rowY[row - 1] == m_glyphs.TileHeight();
    }
    m_inkedCells = 0;
    m_imageValid = false;
    m_changed = QRect();
    m_rowTiles.assign(std::size_t(ColCount()), nullptr);
    DrawCells();
}

void THexCrtBoard::RenderCells() {
    FollowRatio();
    m_imageStale = false;
    ++m_renderCount;
    const int cols = ColCount();
    const int rows = RowCount();
    if (m_bitmap.isNull() || cols == 0 || rows == 0) {
        return;
    }
    // Drawing stops at the first empty cell: the image shows the cells from the first visible
    // one up to the byte count. What a cell of a given appended byte shows never changes, so
    // the cells the image already shows for the same bytes stay as they are.
    const int visible = cols * rows;
    const int firstIndex = m_model.FirstVisibleCell();
    const std::uint64_t first = m_model.DroppedBytes() + std::uint64_t(firstIndex);
    const int inked = std::clamp(m_model.ByteCount() - firstIndex, 0, visible);

    int kept = 0; // cells from the first visible one that the image already shows right
    const QRect allCells(Margin, Margin, cols * CellWidth, rows * CellHeight);
    // Rows of unequal heights (at some fractional ratios) cannot be moved as a block.
    if (m_imageValid && first >= m_imageFirst && (m_evenRows || first == m_imageFirst) &&
        (first - m_imageFirst) % std::uint64_t(cols) == 0 &&
        (first - m_imageFirst) / std::uint64_t(cols) < std::uint64_t(rows)) {
        const int shift = int((first - m_imageFirst) / std::uint64_t(cols));
        kept = std::max(0, m_inkedCells - shift * cols);
        if (shift > 0) {
            ScrollImageRows(shift);
            // The bottom rows still hold what they showed before the move.
            BlackenCells(std::max(kept, (rows - shift) * cols), m_inkedCells);
            m_changed |= allCells;
        }
    } else {
        // The view moved in another way: every cell is drawn again.
        BlackenCells(inked, m_imageValid ? m_inkedCells : 0);
        m_changed |= allCells;
    }
    RedrawSelection(kept);
    if (inked > kept) {
        DrawCellRange(kept, inked);
        m_changed |= CellRangeRect(kept, inked);
    } else if (inked < kept) {
        BlackenCells(inked, kept);
        m_changed |= CellRangeRect(inked, kept);
    }
    m_imageFirst = first;
    m_inkedCells = inked;
    m_imageValid = true;
}

QFont THexCrtBoard::CellFont() const {
    if (!m_cellFontFitted) {
        m_cellFont = FitCellFont(m_cellFont);
        m_cellFontFitted = true;
    }
    return m_cellFont;
}

void THexCrtBoard::DrawCellRange(int from, int to) {
    // The cells' tiles are made when the first cell is drawn.
    if (m_glyphs.Count() == 0) {
        BuildGlyphs();
    }
    const int cols = ColCount();
    const int firstIndex = m_model.FirstVisibleCell();
    const std::uint8_t *bytes = m_model.CellBytes() + firstIndex;
    const TByteKind *kinds = m_model.CellKinds() + firstIndex;
    // Selected cells, counted from the first visible one, take their tiles from the inverted set.
    const bool anySelected = m_model.HasSelection();
    const int selectedFrom = anySelected ? m_model.SelectionStart() - firstIndex : 0;
    const int selectedTo = anySelected ? m_model.SelectionEnd() - firstIndex : 0;
    if (anySelected && m_selectedGlyphs.Count() == 0) {
        BuildSelectedGlyphs();
    }

    // Each cell's tile covers the whole cell, black background included.
    while (from < to) {
        const int row = from / cols;
        const int column = from % cols;
        const int count = std::min(cols - column, to - from);
        for (int c = 0; c < count; ++c) {
            const int index = from + c;
            const int tile = bytes[index] + (kinds[index] == bkSent ? SentTiles : 0);
            const bool selected = index >= selectedFrom && index < selectedTo;
            m_rowTiles[std::size_t(c)] = (selected ? m_selectedGlyphs : m_glyphs).Tile(tile);
        }
        const int top = m_rowY[std::size_t(row)];
        m_glyphs.DrawRow(m_bitmap, top, m_rowY[std::size_t(row) + 1] - top,
                         m_columnX.data() + column, m_rowTiles.data(), count);
        from += count;
    }
}

void THexCrtBoard::ScrollImageRows(int rows) {
    const qsizetype line = m_bitmap.bytesPerLine();
    uchar *top = m_bitmap.bits() + m_rowY.front() * line;
    const int tileHeight = m_glyphs.TileHeight();
    const qsizetype moved = qsizetype(RowCount() - rows) * tileHeight * line;
    std::memmove(top, top + qsizetype(rows) * tileHeight * line, std::size_t(moved));
}

QRect THexCrtBoard::CellRangeRect(int from, int to) const {
    if (from >= to) {
        return {};
    }
    const int cols = ColCount();
    const int firstRow = from / cols;
    const int lastRow = (to - 1) / cols;
    if (firstRow == lastRow) {
        return {Margin + (from % cols) * CellWidth, Margin + firstRow * CellHeight,
                (to - from) * CellWidth, CellHeight};
    }
    return {Margin, Margin + firstRow * CellHeight, cols * CellWidth,
            (lastRow - firstRow + 1) * CellHeight};
}

void THexCrtBoard::BlackenCells(int from, int to) {
    const int cols = ColCount();
    const qsizetype line = m_bitmap.bytesPerLine();
    uchar *bits = m_bitmap.bits();
    while (from < to) {
        const int row = from / cols;
        const int first = from % cols;
        const int last = std::min(cols, first + (to - from));
        for (int y = m_rowY[std::size_t(row)]; y < m_rowY[std::size_t(row) + 1]; ++y) {
            auto *pixels = reinterpret_cast<QRgb *>(bits + y * line);
            std::fill(pixels + m_columnX[std::size_t(first)], pixels + m_columnX[std::size_t(last)],
                      Black);
        }
        from += last - first;
    }
}
