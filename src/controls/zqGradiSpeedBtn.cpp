#include "zqGradiSpeedBtn.h"

#include "zqGradiPaint.h"

#include "CheckableItemAccessible.h"
#include "DevicePixels.h"

#include <QButtonGroup>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

QString GroupName(int index) { return QStringLiteral("zqSpeedButtonGroup%1").arg(index); }

// What assistive technologies see of a speed button: a button, named by its caption unless it
// has an accessible name, that can be pressed. A button in a group is a toggle button: it is
// checkable, and checked and pressed while it is down (it then shows its pressed face), so a
// screen reader tells which of the group is down. The toolkit's own view of a checkable button
// that is neither a push button nor a tool button is a check box, which these are not.
constexpr TCheckableItemKind SpeedButtonItem{
    .ClassName = "TzqGradiSpeedButton",
    .Role = QAccessible::Button,
    .Naming = TCheckableItemKind::TNaming::CaptionWithoutMnemonic,
    .Action = TCheckableItemKind::TAction::PressOrToggle,
    .PressedWhileChecked = true,
};

} // namespace

TzqGradiSpeedButton::TzqGradiSpeedButton(QWidget *parent) : TzqGradiButtonBase(parent) {
    setFocusPolicy(Qt::NoFocus);
    TCheckableItemAccessible::Install<SpeedButtonItem>();
}

void TzqGradiSpeedButton::setRoundDegree(int value) {
    m_roundDegree = value;
    update();
}

void TzqGradiSpeedButton::setFontRotate(int value) { ChangeProperty(m_fontRotate, value); }

void TzqGradiSpeedButton::setGroupIndex(int value) {
    if (value == m_groupIndex) {
        return;
    }
    m_groupIndex = value;
    JoinGroup();
    update();
}

// The group of a button is shared by the buttons of the same index under the same parent; it
// is created by the first of them and owned by the parent.
void TzqGradiSpeedButton::JoinGroup() {
    if (QButtonGroup *old = group()) {
        old->removeButton(this);
    }
    if (m_groupIndex == 0) {
        setChecked(false);
        setCheckable(false);
        return;
    }
    setCheckable(true);
    QWidget *owner = parentWidget();
    if (!owner) {
        return;
    }
    auto *shared =
        owner->findChild<QButtonGroup *>(GroupName(m_groupIndex), Qt::FindDirectChildrenOnly);
    if (!shared) {
        shared = new QButtonGroup(owner);
        shared->setObjectName(GroupName(m_groupIndex));
        shared->setExclusive(true);
    }
    shared->addButton(this);
}

int TzqGradiSpeedButton::DrawState() const {
    if (!isEnabled()) {
        return 1;
    }
    if (isChecked()) {
        return 3;
    }
    return isDown() ? 2 : 0;
}

void TzqGradiSpeedButton::PaintRaisedFace(QImage &image, const TzqGradiColors &set) const {
    const QPalette pal = palette();
    const int w = GradiUnits(image).width();
    const int h = GradiUnits(image).height();
    const int r = m_roundDegree;
    TGradiCanvas canvas(image);
    PaintGradientLines(canvas, RoundedGradientLines(w, h, r, m_verticalGradi),
                       QColor::fromRgb(GradiRgb(set.clrBegin(), pal)),
                       QColor::fromRgb(GradiRgb(set.clrEnd(), pal)), m_verticalGradi ? w : h);
    canvas.BrushClear = true;
    canvas.Pen = GradiRgb(set.clrOutBorder(), pal);
    canvas.RoundRect(0, 0, w, h, 2 * r, 2 * r);
    canvas.BrushClear = false;
    canvas.Pen = GradiRgb(set.clrOutBright(), pal);
    canvas.Line(r, 1, w - r, 1);
    canvas.Line(1, r, 1, h - r);
    canvas.Line(1, r, r, 1);
    canvas.Pen = GradiRgb(set.clrOutShadow(), pal);
    canvas.Line(w - 2, r, w - 2, h - r);
    canvas.Line(r, h - 2, w - r, h - 2);
    canvas.Line(w - r, h - 2, w - 1, h - r - 1);
}

void TzqGradiSpeedButton::PaintPressedFace(QImage &image, const TzqGradiColors &set) const {
    const QPalette pal = palette();
    TGradiCanvas canvas(image);
    canvas.Brush = GradiRgb(set.clrDown(), pal);
    canvas.Pen = GradiRgb(set.clrOutBorder(), pal);
    const QSize units = GradiUnits(image);
    canvas.RoundRect(0, 0, units.width(), units.height(), 2 * m_roundDegree, 2 * m_roundDegree);
}

void TzqGradiSpeedButton::PaintCaption(QImage &image, QRgb colour, int state) const {
    const QString display = GradiDisplayText(text());
    // The caption moves one pixel right while held, unless an image list is linked.
    const int shift = (state == 2 && !m_images) ? 1 : 0;
    QPainter painter(&image);
    if (m_images) {
        m_images->Draw(painter, m_iconX, m_iconY, m_imageIndex);
    }
    painter.setFont(CaptionFont());
    painter.setPen(QColor::fromRgb(colour));
    const int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    const QSize units = GradiUnits(image);
    const QRect rect(1 + shift, 1, units.width() - 1, units.height() - 1);
    const bool rotated = m_fontRotate > 0;

    // A turned caption turns about the top-left corner of where it would stand unturned.
    QPoint origin;
    if (m_capX < 0) {
        if (!rotated) {
            painter.drawText(rect, flags, display);
            return;
        }
        origin = painter.boundingRect(rect, flags, display).topLeft();
    } else {
        origin = QPoint(m_capX + shift, m_capY);
    }
    painter.translate(origin);
    if (rotated) {
        painter.rotate(-m_fontRotate / 10.0);
    }
    const int ascent = painter.fontMetrics().ascent();
    if (m_capX < 0) {
        const QRect room(0, 0, 4 * (units.width() + units.height()),
                         painter.fontMetrics().height());
        painter.drawText(room,
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic,
                         display);
    } else {
        painter.drawText(0, ascent, display);
    }
}

bool TzqGradiSpeedButton::PaintButton(QImage &image) const {
    if (!m_colors) {
        return false;
    }
    const TzqGradiColors &set = *m_colors->Resolve(false, m_hover);
    const QPalette pal = palette();
    const int w = width();
    const int h = height();
    QImage bitmap = DeviceImage(QSize(qMax(w, 0), qMax(h, 0)), devicePixelRatio());
    bitmap.fill(GradiRgb(m_color, pal));
    if (w <= 0 || h <= 0) {
        image = bitmap;
        return true;
    }
    const int state = DrawState();
    TColor captionColour = set.clrText();
    if (state == 2 || state == 3) {
        PaintPressedFace(bitmap, set);
        captionColour = set.clrDownText();
    } else {
        PaintRaisedFace(bitmap, set);
    }
    PaintCaption(bitmap, GradiRgb(captionColour, pal), state);
    if (state == 1) {
        GrayOut(bitmap, 120);
    }
    image = bitmap;
    return true;
}

void TzqGradiSpeedButton::paintEvent(QPaintEvent *) {
    QImage bitmap;
    if (PaintButton(bitmap)) {
        QPainter painter(this);
        painter.drawImage(0, 0, bitmap);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    option.icon = icon();
    option.iconSize = iconSize();
    option.state |= (isDown() || isChecked()) ? QStyle::State_Sunken : QStyle::State_Raised;
    if (isChecked()) {
        option.state |= QStyle::State_On;
    }
    painter.drawControl(QStyle::CE_PushButton, option);
}

bool TzqGradiSpeedButton::event(QEvent *e) {
    if (e->type() == QEvent::ParentChange && m_groupIndex != 0) {
        JoinGroup();
    }
    return TzqGradiButtonBase::event(e);
}

void TzqGradiSpeedButton::changeEvent(QEvent *e) {
    TzqGradiButtonBase::changeEvent(e);
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::FontChange) {
        repaint();
    }
}

void TzqGradiSpeedButton::enterEvent(QEnterEvent *e) {
    SetHover(true, TRepaint::AtOnce);
    TzqGradiButtonBase::enterEvent(e);
}

void TzqGradiSpeedButton::leaveEvent(QEvent *e) {
    SetHover(false, TRepaint::AtOnce);
    TzqGradiButtonBase::leaveEvent(e);
}

void TzqGradiSpeedButton::mouseDoubleClickEvent(QMouseEvent *e) {
    if (isSignalConnected(QMetaMethod::fromSignal(&TzqGradiSpeedButton::doubleClicked))) {
        e->accept();
        emit doubleClicked();
        return;
    }
    mousePressEvent(e);
}
