#include "zqFlat.h"

#include <QPainter>

TzqFlat::TzqFlat(QWidget *parent) : TzqCBox(parent) {
    // The fill covers every pixel, so nothing needs to be drawn underneath first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void TzqFlat::SetFillColor(TFillColor value) {
    m_fillColor = value;
    update();
}

void TzqFlat::Paint(QPainter &painter) {
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), Resolve(Color()));
    const QColor silver = Resolve(clSilver);
    const TBorders sides = Border();
    // Each line leaves out its end point, so with the right and bottom lines both drawn the
    // bottom-right corner keeps the fill colour.
    if (sides & brLeft) {
        DrawLine(painter, QPoint(0, 0), QPoint(0, h), 1, silver);
    }
    if (sides & brTop) {
        DrawLine(painter, QPoint(0, 0), QPoint(w, 0), 1, silver);
    }
    if (sides & brRight) {
        DrawLine(painter, QPoint(w - 1, 0), QPoint(w - 1, h - 1), 1, silver);
    }
    if (sides & brBottom) {
        DrawLine(painter, QPoint(0, h - 1), QPoint(w - 1, h - 1), 1, silver);
    }
    PaintCaption(painter);
}
