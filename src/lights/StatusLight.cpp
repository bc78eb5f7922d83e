#include "StatusLight.h"

#include "StatusLightAccessible.h"

#include <QAccessible>
#include <QPainter>

namespace {

QColor ToQColor(TLightColor color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

} // namespace

TStatusLight::TStatusLight(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(DefaultWidth, DefaultHeight);
    TStatusLightAccessible::Install();
}

void TStatusLight::SetLit(bool lit) {
    if (m_lit != lit) {
        m_lit = lit;
        update();
        // Told only while an assistive technology listens, and only for a real change: the
        // controller sets every light on each event and tick, mostly to what it already is.
        if (QAccessible::isActive()) {
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void TStatusLight::SetLitColor(TLightColor color) {
    if (m_litColor != color) {
        m_litColor = color;
        update();
    }
}

void TStatusLight::SetNotLitColor(TLightColor color) {
    if (m_notLitColor != color) {
        m_notLitColor = color;
        update();
    }
}

QSize TStatusLight::sizeHint() const { return {DefaultWidth, DefaultHeight}; }

void TStatusLight::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(m_lit ? m_litColor : m_notLitColor));
}
