/*
 * Lays out child widgets against the edges of a panel and paints its bevel, background and
 * caption. Align values and anchors are stored as dynamic properties on the child; childEvent and
 * eventFilter copy them into m_order, and AlignControls works from that cached list when the panel
 * or its frame changes size or an aligned child changes. While it runs, m_aligning keeps the
 * resizes it causes from starting it again. Painting goes from paintEvent through the virtual
 * Paint to PaintPanel, which insets by the same bevel and border as AlignRect, so the two must
 * stay in step.
 */
#include "TPanel.h"

#include <QChildEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QVariant>

#include <algorithm>

namespace {

// The per-control values live on the control itself, so any widget (a label, a text box, a
// panel) can be aligned or anchored without knowing about panels.
constexpr const char *alignProperty = "quendalAlign";
constexpr const char *anchorsProperty = "quendalAnchors";
// The geometry and the parent size are recorded together by SetAnchors. PlaceAnchored always works
// from this pair, so repeated resizing adds up no drift.
constexpr const char *anchorOriginProperty = "quendalAnchorOrigin";
constexpr const char *anchorParentSizeProperty = "quendalAnchorParentSize";

// A widget also counts as hidden before it is first shown, so isHidden() alone would leave the
// children of a panel not yet on screen unplaced. The attribute tells a real hide() call apart.
bool IsExplicitlyHidden(const QWidget *control) {
    return control->isHidden() && control->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

} // namespace

TPanel::TPanel(QWidget *parent) : QWidget(parent) {
    // The panel paints every pixel itself, so nothing needs to be drawn underneath it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    resize(185, 41);
}

TPanel::~TPanel() = default;

void TPanel::SetColor(TColor value) {
    m_color = value;
    update();
}

void TPanel::SetCaption(const QString &value) {
    m_caption = value;
    update();
}

void TPanel::SetAlignment(TAlignment value) {
    m_alignment = value;
    update();
}

void TPanel::SetBevelOuter(TBevelCut value) {
    m_bevelOuter = value;
    // Switching to or from bvNone changes AlignRect by the bevel width, so the children have to
    // move as well.
    AlignControls();
    update();
}

void TPanel::SetBevelWidth(int value) {
    if (value < 1) {
        return;
    }
    m_bevelWidth = value;
    AlignControls();
    update();
}

void TPanel::SetBorderWidth(int value) {
    if (value < 0) {
        return;
    }
    m_borderWidth = value;
    AlignControls();
    update();
}

void TPanel::SetFontColor(TColor value) {
    m_fontColor = value;
    update();
}

void TPanel::SetAlign(QWidget *control, TAlign align) {
    if (control == nullptr) {
        return;
    }
    control->setProperty(alignProperty, static_cast<int>(align));
    // setProperty has already sent the change event, and the panel's eventFilter has refreshed its
    // cached value, so the layout sees the new align. With any other parent the value waits until
    // childEvent reads it.
    if (auto *panel = qobject_cast<TPanel *>(control->parentWidget())) {
        panel->AlignControls();
    }
}

TAlign TPanel::Align(const QWidget *control) {
    if (control == nullptr) {
        return alNone;
    }
    const QVariant value = control->property(alignProperty);
    return value.isValid() ? static_cast<TAlign>(value.toInt()) : alNone;
}

void TPanel::SetAnchors(QWidget *control, Qt::Edges anchors) {
    if (control == nullptr) {
        return;
    }
    control->setProperty(anchorsProperty, static_cast<int>(anchors));
    control->setProperty(anchorOriginProperty, control->geometry());
    const QWidget *parent = control->parentWidget();
    // Without a parent the stored size is invalid, which makes PlaceAnchored leave the control
    // where it is.
    control->setProperty(anchorParentSizeProperty, parent ? parent->size() : QSize());
}

Qt::Edges TPanel::Anchors(const QWidget *control) {
    const QVariant value = control ? control->property(anchorsProperty) : QVariant();
    return value.isValid() ? Qt::Edges(value.toInt()) : (Qt::LeftEdge | Qt::TopEdge);
}

QRect TPanel::AlignRect() const {
    int inset = m_borderWidth;
    if (m_bevelOuter != bvNone) {
        inset += m_bevelWidth;
    }
    // At the initial 185 x 41 with a raised bevel of 1 and no border this gives (1, 1, 183, 39).
    QRect rect = this->rect().adjusted(inset, inset, -inset, -inset);
    // A panel smaller than its frames leaves an empty area at the frame's inner corner.
    rect.setWidth(std::max(0, rect.width()));
    rect.setHeight(std::max(0, rect.height()));
    return rect;
}

void TPanel::AlignControls() {
    if (m_aligning) {
        return;
    }
    m_aligning = true;
    const QRect area = AlignRect();
    int left = area.x();
    int top = area.y();
    // Right and bottom lie one past the last pixel, unlike QRect::right() and bottom(), so plain
    // differences below are widths and heights.
    int right = area.x() + area.width();
    int bottom = area.y() + area.height();

    // Each pass takes its strip from what earlier passes left. In an area of (1, 1, 183, 39), an
    // alTop child 10 high gets (1, 1, 183, 10), an alLeft child 20 wide then gets (1, 11, 20, 29),
    // and alClient gets (21, 11, 163, 29).
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (const TChild &child : std::as_const(m_order)) {
            QWidget *control = child.Control;
            if (!control || child.Align != pass || IsExplicitlyHidden(control)) {
                continue;
            }
            const int width = control->width();
            const int height = control->height();
            QRect place;
            switch (pass) {
            case alTop:
                place = QRect(left, top, right - left, height);
                top += height;
                break;
            case alBottom:
                place = QRect(left, bottom - height, right - left, height);
                bottom -= height;
                break;
            case alLeft:
                place = QRect(left, top, width, bottom - top);
                left += width;
                break;
            case alRight:
                place = QRect(right - width, top, width, bottom - top);
                right -= width;
                break;
            case alClient:
                // No edge moves here, so several alClient children all get the same rectangle and
                // overlap.
                place = QRect(left, top, right - left, bottom - top);
                break;
            case alNone:
                break;
            }
            // Children larger than the area push the edges past each other: an alTop child 50 high
            // in an area 39 high leaves a height of -11, which becomes 0.
            place.setWidth(std::max(0, place.width()));
            place.setHeight(std::max(0, place.height()));
            control->setGeometry(place);
            // A hidden panel gets its resize event only when shown; placing its own children
            // now keeps the whole tree exact before anything is on screen.
            if (auto *panel = qobject_cast<TPanel *>(control)) {
                panel->AlignControls();
            }
        }
    }
    for (const TChild &child : std::as_const(m_order)) {
        // An align value wins over anchors. Hidden anchored children are placed too, since they
        // take no room from the others.
        if (child.Control && child.Align == alNone && child.Anchored) {
            PlaceAnchored(child.Control);
        }
    }
    m_aligning = false;
}

// The result points into m_order and is valid only until an entry is added or removed.
TPanel::TChild *TPanel::FindChild(const QObject *control) {
    for (TChild &child : m_order) {
        if (static_cast<const QObject *>(child.Control.data()) == control) {
            return &child;
        }
    }
    return nullptr;
}

// The layout reads only these cached copies, so this has to run after every change to the child's
// properties.
void TPanel::ReadChildValues(TChild &child) {
    child.Align = Align(child.Control);
    child.Anchored = Anchors(child.Control) != (Qt::LeftEdge | Qt::TopEdge);
}

void TPanel::PlaceAnchored(QWidget *control) {
    const Qt::Edges anchors = Anchors(control);
    if (anchors == (Qt::LeftEdge | Qt::TopEdge)) {
        return;
    }
    const QRect origin = control->property(anchorOriginProperty).toRect();
    const QSize designed = control->property(anchorParentSizeProperty).toSize();
    if (!designed.isValid()) {
        return;
    }
    const int dx = width() - designed.width();
    const int dy = height() - designed.height();
    // With a designed width of 185 and a present width of 205, dx is 20. A child at x 100, 50
    // wide, moves to x 120 when anchored right only, and grows to 70 wide when anchored left and
    // right. A control moved by hand after SetAnchors returns to its recorded place here.
    QRect place = origin;
    if (anchors & Qt::RightEdge) {
        if (anchors & Qt::LeftEdge) {
            place.setWidth(std::max(0, origin.width() + dx));
        } else {
            place.moveLeft(origin.x() + dx);
        }
    }
    if (anchors & Qt::BottomEdge) {
        if (anchors & Qt::TopEdge) {
            place.setHeight(std::max(0, origin.height() + dy));
        } else {
            place.moveTop(origin.y() + dy);
        }
    }
    control->setGeometry(place);
    if (auto *panel = qobject_cast<TPanel *>(control)) {
        panel->AlignControls();
    }
}

void TPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    Paint(painter);
}

void TPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    AlignControls();
}

void TPanel::childEvent(QChildEvent *event) {
    QWidget::childEvent(event);
    QObject *child = event->child();
    if (event->type() == QEvent::ChildAdded && child->isWidgetType()) {
        auto *control = static_cast<QWidget *>(child);
        TChild *known = FindChild(control);
        if (known == nullptr) {
            m_order.append({control});
            control->installEventFilter(this);
            known = &m_order.last();
        }
        // The values may have been set before the control got its parent. Later changes arrive
        // through the event filter installed above.
        ReadChildValues(*known);
        if (known->Align != alNone) {
            AlignControls();
        }
    } else if (event->type() == QEvent::ChildRemoved) {
        // The child may be half destroyed here, so it is only compared, never asked anything.
        const qsizetype before = m_order.size();
        // The QPointer of a child being destroyed is already null by now, so the first test
        // catches it; the address comparison finds a child that is merely moving to another
        // parent.
        m_order.removeIf([child](const TChild &known) {
            return !known.Control || static_cast<QObject *>(known.Control.data()) == child;
        });
        // The size is unchanged for children that were never listed, such as plain objects, and
        // then no layout is needed.
        if (m_order.size() != before) {
            child->removeEventFilter(this);
            AlignControls();
        }
    }
}

void TPanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Colours and font are looked up while painting and the layout doesn't depend on them, so a
    // repaint is enough.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        update();
    }
}

bool TPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched->isWidgetType() && watched->parent() == this) {
        TChild *child = FindChild(watched);
        switch (event->type()) {
        case QEvent::DynamicPropertyChange:
            // The control's align value or anchors may have changed (SetAlign and SetAnchors
            // set them as properties on the control, which may happen after it joined).
            if (child != nullptr) {
                // Only the cache is refreshed here; SetAlign starts the layout itself, and new
                // anchors take effect at the next one.
                ReadChildValues(*child);
            }
            break;
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            // Showing, hiding or resizing an aligned child changes the room left for its siblings.
            // During a layout these events come from setGeometry and must not start another.
            if (!m_aligning && child != nullptr && child->Align != alNone) {
                AlignControls();
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TPanel::Paint(QPainter &painter) { PaintPanel(painter); }

// Shrinks rect by one pixel on every side per ring, so the caller goes on painting inside the
// bevel. A width of 1 on 185 x 41 leaves (1, 1, 183, 39).
void TPanel::PaintBevel(QPainter &painter, QRect &rect, TBevelCut cut, int width) const {
    const QColor light = palette().color(QPalette::Active, QPalette::Light);
    const QColor dark = palette().color(QPalette::Active, QPalette::Dark);
    const QColor topLeft = cut == bvRaised ? light : dark;
    const QColor bottomRight = cut == bvRaised ? dark : light;
    for (int i = 0; i < width && rect.width() > 0 && rect.height() > 0; ++i) {
        const int l = rect.left();
        const int t = rect.top();
        const int r = rect.left() + rect.width() - 1;
        const int b = rect.top() + rect.height() - 1;
        // The top-left pair stops one pixel short of the far corners; the bottom-right pair
        // then runs the full length and owns both of them.
        painter.fillRect(QRect(l, t, r - l, 1), topLeft);
        painter.fillRect(QRect(l, t, 1, b - t), topLeft);
        painter.fillRect(QRect(r, t, 1, b - t + 1), bottomRight);
        painter.fillRect(QRect(l, b, r - l + 1, 1), bottomRight);
        rect.adjust(1, 1, -1, -1);
    }
}

void TPanel::PaintPanel(QPainter &painter) {
    QRect rect = this->rect();
    if (m_bevelOuter != bvNone) {
        PaintBevel(painter, rect, m_bevelOuter, m_bevelWidth);
    }
    // The border frame and the background are both in Color, so one fill draws them.
    if (rect.width() > 0 && rect.height() > 0) {
        painter.fillRect(rect, Resolve(m_color));
    }
    rect.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    // Height isn't tested: the caption is centred on the middle line, so a panel lower than its
    // text still shows part of it.
    if (m_caption.isEmpty() || rect.width() <= 0) {
        return;
    }
    const int fontHeight = QFontMetrics(font()).height();
    const int bottom = rect.top() + rect.height();
    // For a rectangle from 1 to 40 and a font height of 16 this is (40 + 1 - 16) / 2 = 12.
    const int textTop = (bottom + rect.top() - fontHeight) / 2;
    const QRect textRect(rect.left(), textTop, rect.width(), fontHeight);
    Qt::Alignment horizontal = Qt::AlignHCenter;
    if (m_alignment == taLeftJustify) {
        horizontal = Qt::AlignLeft;
    } else if (m_alignment == taRightJustify) {
        horizontal = Qt::AlignRight;
    }
    // The clip cuts the caption to one line's height. It must be undone, because TzqColorPanel
    // draws its edges with the same painter afterwards.
    painter.save();
    painter.setClipRect(textRect);
    painter.setFont(font());
    painter.setPen(Resolve(m_fontColor));
    painter.drawText(textRect,
                     static_cast<int>(horizontal | Qt::AlignTop) | Qt::TextShowMnemonic |
                         Qt::TextExpandTabs,
                     m_caption);
    painter.restore();
}

void TPanel::DrawLine(QPainter &painter, QPoint from, QPoint to, int width, const QColor &color) {
    const bool horizontal = from.y() == to.y();
    const bool vertical = from.x() == to.x();
    if (!horizontal && !vertical) {
        painter.save();
        // A pen of width 0 is cosmetic: one pixel wide under any painter scaling.
        painter.setPen(QPen(color, width > 1 ? width : 0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(from, to);
        painter.restore();
        return;
    }
    // The pixels along the path: from the start point up to the end point, which is left out.
    int first = horizontal ? from.x() : from.y();
    int last = horizontal ? to.x() : to.y();
    // The end point is dropped before the swap, so it stays out in either direction: 0 to 10
    // covers 0..9, and 10 to 0 covers 1..10.
    if (last > first) {
        --last;
    } else if (last < first) {
        ++last;
    }
    if (first > last) {
        std::swap(first, last);
    }
    if (from == to) {
        if (width <= 1) {
            return;
        }
        // An empty range skips the body, so a wide line of no length becomes a single round dot.
        last = first - 1;
    }
    const int thickness = std::max(1, width);
    // Halving rounds down: a width of 3 at y 10 covers rows 9..11, and a width of 4 covers 8..11.
    const int across = (horizontal ? from.y() : from.x()) - thickness / 2;
    if (last >= first) {
        if (horizontal) {
            painter.fillRect(QRect(first, across, last - first + 1, thickness), color);
        } else {
            painter.fillRect(QRect(across, first, thickness, last - first + 1), color);
        }
    }
    if (thickness > 1) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Both ends get a disc, so a wide line reaches past the excluded end point: a width of 3
        // from x 0 to 10 covers -1..11.
        for (QPoint end : {from, to}) {
            painter.drawEllipse(
                QRect(end.x() - thickness / 2, end.y() - thickness / 2, thickness, thickness));
        }
        painter.restore();
    }
}
