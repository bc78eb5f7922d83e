/*
 * Presents a checkable widget to assistive technologies as a kind record of flags, enums and
 * callbacks prescribes. The toolkit's factory call reaches Make, which builds an interface for an
 * object the kind accepts and returns null for others, leaving them to other factories. After
 * that, each query consults the kind first and falls back to QAccessibleWidget for what the kind
 * leaves open. The kind is held by reference, so it must outlive every interface made for it.
 */
#include "CheckableItemAccessible.h"

#include <QAbstractButton>

TCheckableItemAccessible::TCheckableItemAccessible(QWidget *item, const TCheckableItemKind &kind)
    : QAccessibleWidget(item, kind.Role), m_kind(kind) {}

QAccessibleInterface *TCheckableItemAccessible::Make(const QString &className, QObject *object,
                                                     const TCheckableItemKind &kind) {
    // The order matters: Accepts takes a reference and runs only once the object is known to be a
    // non-null widget of the right class. The same test makes the static_cast below valid.
    if (className == QLatin1String(kind.ClassName) && object && object->isWidgetType() &&
        (kind.Accepts == nullptr || kind.Accepts(*object))) {
        return new TCheckableItemAccessible(static_cast<QWidget *>(object), kind);
    }
    return nullptr;
}

QString TCheckableItemAccessible::WithoutMnemonic(const QString &caption) {
    QString plain;
    plain.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // The increment steps over the mark, so the character after it is copied whatever it is:
        // "&Save" gives "Save" and "A && B" gives "A & B". A mark that ends the caption is
        // dropped, and the break prevents a read past the end.
        if (caption[i] == QLatin1Char('&') && ++i == caption.size()) {
            break;
        }
        plain += caption[i];
    }
    return plain;
}

QAbstractButton *TCheckableItemAccessible::Button() const {
    return qobject_cast<QAbstractButton *>(widget());
}

bool TCheckableItemAccessible::IsOn() const {
    // The callback goes first, so an item that is no button can still be on.
    if (m_kind.IsOn != nullptr) {
        return m_kind.IsOn(*widget());
    }
    const QAbstractButton *button = Button();
    return button != nullptr && button->isChecked();
}

QString TCheckableItemAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Name: {
        // The widget's own name would fall back to a label or a group around it; an item of a
        // named kind is named by its caption.
        const QAbstractButton *button = Button();
        if (m_kind.Naming == TCheckableItemKind::TNaming::Widget || button == nullptr) {
            break;
        }
        const QString name = button->accessibleName();
        if (!name.isEmpty()) {
            return name;
        }
        return m_kind.Naming == TCheckableItemKind::TNaming::CaptionWithoutMnemonic
                   ? WithoutMnemonic(button->text())
                   : button->text();
    }
    case QAccessible::Value:
        if (m_kind.ValueOnOff) {
            return IsOn() ? QStringLiteral("on") : QStringLiteral("off");
        }
        break;
    case QAccessible::Description:
        if (m_kind.DescriptionWithToolTip) {
            QStringList parts{widget()->accessibleDescription(), widget()->toolTip()};
            // Empty parts go before the join, or a missing description or tool tip would leave a
            // stray ". " at one end.
            parts.removeAll(QString());
            return parts.join(QStringLiteral(". "));
        }
        break;
    default:
        break;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State TCheckableItemAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    const QAbstractButton *button = Button();
    // An item that is no button has no checkable flag to ask, so it counts as checkable.
    s.checkable = button == nullptr || button->isCheckable();
    s.checked = IsOn();
    if (m_kind.PressedWhileChecked) {
        s.pressed = s.checked || (button != nullptr && button->isDown());
    }
    if (m_kind.ReadOnly) {
        s.readOnly = true;
    }
    return s;
}

bool TCheckableItemAccessible::IsItsAction(const QString &actionName) const {
    switch (m_kind.Action) {
    case TCheckableItemKind::TAction::None:
        return false;
    case TCheckableItemKind::TAction::Press:
        return actionName == pressAction();
    case TCheckableItemKind::TAction::PressOrToggle:
        return actionName == pressAction() || actionName == toggleAction();
    }
    return false;
}

QStringList TCheckableItemAccessible::actionNames() const {
    QStringList names;
    const QAbstractButton *button = Button();
    if (m_kind.Action != TCheckableItemKind::TAction::None && button != nullptr &&
        button->isEnabled()) {
        const bool toggles =
            m_kind.Action == TCheckableItemKind::TAction::PressOrToggle && button->isCheckable();
        // Just one name is offered, though IsItsAction takes both for PressOrToggle: a checkable
        // button lists toggle, yet a press request still clicks it.
        names << (toggles ? toggleAction() : pressAction());
    }
    return names + QAccessibleWidget::actionNames();
}

void TCheckableItemAccessible::doAction(const QString &actionName) {
    QAbstractButton *button = Button();
    // Names outside the kind's action, such as setting the focus, are left to the base class.
    if (button == nullptr || !IsItsAction(actionName)) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    if (button->isEnabled()) {
        // As a click does: in a group, the item clicked becomes the group's choice.
        button->click();
    }
}
