/*
 * Keeps border settings, turns pointer enter and leave events into signals, and follows the
 * lifetime of a linked palette through one stored connection.
 */
#include "ZqBox.h"

TzqBox::TzqBox(QWidget *parent) : TPanel(parent) { setGeometry(0, 0, 100, 30); }

TzqBox::~TzqBox() { disconnect(m_paletteConnection); }

void TzqBox::SetBorder(TBorders value) {
    m_border = value;
    update();
}

void TzqBox::SetBorderThick(int value) {
    if (value > 0 && value < 7) {
        m_borderThick = value;
        update();
    }
}

void TzqBox::SetColorPalette(TzqPalette *value) {
    if (value == m_colorPalette) {
        return;
    }
    // Without this, destroying the previously linked palette would still run PaletteDestroyed and
    // clear the link to the new one.
    disconnect(m_paletteConnection);
    m_colorPalette = value;
    if (value != nullptr) {
        m_paletteConnection = connect(value, &QObject::destroyed, this, &TzqBox::PaletteDestroyed);
    }
    repaint();
}

void TzqBox::PaletteDestroyed() {
    m_colorPalette = nullptr;
    m_paletteConnection = {};
    repaint();
}

void TzqBox::enterEvent(QEnterEvent *) { emit OnMouseEnter(this); }

void TzqBox::leaveEvent(QEvent *) { emit OnMouseLeave(this); }
