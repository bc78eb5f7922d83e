#include "ZqCBox.h"

#include <QPainter>

TzqCBox::TzqCBox(QWidget *parent) : TzqBox(parent) {
    // Only the caption is painted, so the box must not claim to cover its whole area: the
    // parent's painting has to show through around the text.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TzqCBox::SetCapX(int value) {
    m_capX = value;
    update();
}

void TzqCBox::SetCapY(int value) {
    m_capY = value;
    update();
}

void TzqCBox::Paint(QPainter &painter) { PaintCaption(painter); }

void TzqCBox::PaintCaption(QPainter &painter) {
    const QString caption = Caption();
    if (caption.isEmpty()) {
        return;
    }
    const QRect area = rect();
    painter.save();
    painter.setFont(font());
    painter.setPen(Resolve(FontColor()));
    if (m_capX >= 0) {
        // Plain text from a fixed top-left corner: no mnemonic, no clipping to a text box.
        const QRect from(m_capX + 1, m_capY + 1, 0, 0);
        painter.drawText(from, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine,
                         caption);
    } else {
        Qt::Alignment horizontal = Qt::AlignHCenter;
        if (Alignment() == taLeftJustify) {
            horizontal = Qt::AlignLeft;
        } else if (Alignment() == taRightJustify) {
            horizontal = Qt::AlignRight;
        }
        painter.setClipRect(area);
        painter.drawText(area,
                         static_cast<int>(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine |
                             Qt::TextShowMnemonic,
                         caption);
    }
    painter.restore();
}
