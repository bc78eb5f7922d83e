/*
 * Presents the radio buttons of a TRadioGroup to assistive technologies as checkable items that
 * can be pressed. Install registers a factory through which the toolkit gets an interface for such
 * a button; state and presses go straight to the button, so no copy can go stale.
 */
#include "RadioItemAccessible.h"

#include "RadioGroup.h"

#include <QRadioButton>

namespace {

QAccessibleInterface *MakeItemInterface(const QString &className, QObject *object) {
    // The class name match is what makes the cast below valid.
    if (className == QLatin1String("QRadioButton") && object &&
        qobject_cast<TRadioGroup *>(object->parent())) {
        return new TRadioItemAccessible(static_cast<QRadioButton *>(object));
    }
    // Null declines the object, so radio buttons outside a TRadioGroup are left to other
    // factories.
    return nullptr;
}

} // namespace

TRadioItemAccessible::TRadioItemAccessible(QRadioButton *item)
    : QAccessibleWidget(item, QAccessible::RadioButton) {}

void TRadioItemAccessible::Install() {
    // The static initializer runs once, so repeated calls register one factory.
    static const bool installed = [] {
        QAccessible::installFactory(MakeItemInterface);
        return true;
    }();
    (void)installed;
}

QRadioButton *TRadioItemAccessible::Item() const { return static_cast<QRadioButton *>(widget()); }

QString TRadioItemAccessible::text(QAccessible::Text t) const {
    // The widget's own name would fall back to the group's caption; an item is named by its own
    // caption, which carries no mnemonic.
    if (t == QAccessible::Name) {
        const QString name = Item()->accessibleName();
        return name.isEmpty() ? Item()->text() : name;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State TRadioItemAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = Item()->isChecked();
    return s;
}

QStringList TRadioItemAccessible::actionNames() const {
    QStringList names;
    if (Item()->isEnabled()) {
        names << pressAction();
    }
    return names + QAccessibleWidget::actionNames();
}

void TRadioItemAccessible::doAction(const QString &actionName) {
    // A press on a disabled item is swallowed here, not passed to the base class.
    if (actionName == pressAction()) {
        if (Item()->isEnabled()) {
            // As a click does: the item becomes the group's choice.
            Item()->click();
        }
        return;
    }
    QAccessibleWidget::doAction(actionName);
}
