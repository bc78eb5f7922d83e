/*
 * Builds the accessible object for a status light when the toolkit asks for one and answers its
 * queries from the light itself, so no state is kept here that could fall behind the light.
 */
#include "StatusLightAccessible.h"

#include "StatusLight.h"

namespace {

QAccessibleInterface *MakeLightInterface(const QString &className, QObject *object) {
    if (className == QLatin1String("TStatusLight") && object && object->isWidgetType()) {
        return new TStatusLightAccessible(static_cast<TStatusLight *>(object));
    }
    // Null leaves the object to the other factories.
    return nullptr;
}

} // namespace

TStatusLightAccessible::TStatusLightAccessible(TStatusLight *light)
    : QAccessibleWidget(light, QAccessible::CheckBox) {}

void TStatusLightAccessible::Install() {
    // The static is initialised on the first call only, so later calls do not add the factory a
    // second time.
    static const bool installed = [] {
        QAccessible::installFactory(MakeLightInterface);
        return true;
    }();
    (void)installed;
}

TStatusLight *TStatusLightAccessible::Light() const {
    return static_cast<TStatusLight *>(widget());
}

QString TStatusLightAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Value:
        return Light()->Lit() ? QStringLiteral("on") : QStringLiteral("off");
    case QAccessible::Description: {
        // What the signal is, and then the tool tip, which a description alone would hide.
        QStringList parts{Light()->accessibleDescription(), Light()->toolTip()};
        // Empty parts would leave a stray separator: the description "RXD" without a tool tip
        // gives "RXD", not "RXD. ".
        parts.removeAll(QString());
        return parts.join(QStringLiteral(". "));
    }
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State TStatusLightAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = Light()->Lit();
    s.readOnly = true;
    return s;
}
