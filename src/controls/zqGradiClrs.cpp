/*
 * Holds the colours and mark values in fixed arrays and picks the set to paint with. Reads outside
 * the arrays give clNone or 0, and such writes are dropped.
 */
#include "zqGradiClrs.h"

TzqGradiColors::TzqGradiColors(QObject *owner) : QObject(owner) {}

TColor TzqGradiColors::Color(int index) const {
    if (index < 0 || index >= ColorCount) {
        return clNone;
    }
    return m_colors[static_cast<size_t>(index)];
}

// There is no designer, so a change is not announced: each control reads the set when it
// next paints.
void TzqGradiColors::SetColor(int index, TColor value) {
    if (index < 0 || index >= ColorCount) {
        return;
    }
    m_colors[static_cast<size_t>(index)] = value;
}

int TzqGradiColors::Mark(int index) const {
    if (index < 0 || index >= MarkCount) {
        return 0;
    }
    return m_marks[static_cast<size_t>(index)];
}

void TzqGradiColors::SetMark(int index, int value) {
    if (index < 0 || index >= MarkCount) {
        return;
    }
    m_marks[static_cast<size_t>(index)] = value;
}

const TzqGradiColors *TzqGradiColors::Resolve(bool focused, bool hover) const {
    const TzqGradiColors *base = this;
    if (focused && m_colorsFocus) {
        base = m_colorsFocus;
    }
    // The mouse-in link is taken from the set chosen so far. A focus set without one is therefore
    // used under the pointer too, even if this set has a mouse-in link.
    if (hover && base->m_colorsMouseIn) {
        return base->m_colorsMouseIn;
    }
    return base;
}
