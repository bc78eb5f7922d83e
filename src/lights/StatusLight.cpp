#include "StatusLight.h"

#include "CheckableItemAccessible.h"

#include <QAccessible>
#include <QPainter>

namespace {

QColor ToQColor(TLightColor color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// What assistive technologies see of a status light: a check box that cannot be changed, named
// after the signal (the window gives each light its label as the accessible name), checked while
// the light is lit. A two-state indicator has no role of its own that screen readers speak: the
// toolkit's "indicator" reaches the desktop's accessibility bus as an unknown object, which
// readers pass over, while a check box's checked state is read out by all of them ("RXD, check
// box, checked"). The description is the widget's own followed by its tool tip.
constexpr TCheckableItemKind LightItem{
    .ClassName = "TStatusLight",
    .Role = QAccessible::CheckBox,
    .IsOn = [](const QWidget &light) { return static_cast<const TStatusLight &>(light).Lit(); },
    .ReadOnly = true,
    .ValueOnOff = true,
    .DescriptionWithToolTip = true,
};

} // namespace

TStatusLight::TStatusLight(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(DefaultWidth, DefaultHeight);
    TCheckableItemAccessible::Install<LightItem>();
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
