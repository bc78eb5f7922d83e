#include "zqColorPanel.h"

#include <QPainter>

TzqColorPanel::TzqColorPanel(QWidget *parent) : TPanel(parent) { SetBevelOuter(bvNone); }

void TzqColorPanel::SetBorderThick(int value) {
    m_borderThick = value;
    update();
}

TColor TzqColorPanel::GetEdgeColor(int index) const {
    return index >= 0 && index < 4 ? m_edges[index] : clNone;
}

void TzqColorPanel::SetEdgeColor(int index, TColor color) {
    if (index < 0 || index >= 4) {
        return;
    }
    m_edges[index] = color;
    update();
}

void TzqColorPanel::Paint(QPainter &painter) {
    PaintPanel(painter);
    // A thickness below 1 gives the thinnest line there is, one pixel.
    const int thick = m_borderThick;
    const int w = width();
    const int h = height();
    // The order matters: where two edges meet, the one drawn later owns the corner pixel.
    // The right edge stops one pixel above the bottom, which the bottom edge then covers.
    struct Edge {
        int index;
        QPoint from;
        QPoint to;
    };
    const Edge edges[] = {
        {0, QPoint(0, 0), QPoint(0, h)},
        {1, QPoint(0, 0), QPoint(w, 0)},
        {2, QPoint(w - 1, 0), QPoint(w - 1, h - 1)},
        {3, QPoint(0, h - 1), QPoint(w, h - 1)},
    };
    for (const Edge &edge : edges) {
        if (m_edges[edge.index] != clNone) {
            DrawLine(painter, edge.from, edge.to, thick, Resolve(m_edges[edge.index]));
        }
    }
}

void TzqColorPanel::enterEvent(QEnterEvent *) { emit OnMouseEnter(this); }

void TzqColorPanel::leaveEvent(QEvent *) { emit OnMouseLeave(this); }
