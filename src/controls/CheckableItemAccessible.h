#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

#include <cstdint>

class QAbstractButton;

// A kind of item that is on or off (a button of a group, a light, an item of a radio group) and
// how it shows itself to assistive technologies. Each kind is a constant of the unit that makes
// the items.
struct TCheckableItemKind {
    // How an item without an accessible name of its own is named.
    enum class TNaming : std::uint8_t {
        Widget,                 // as the toolkit names a widget
        Caption,                // by its button's caption, which carries no mnemonic
        CaptionWithoutMnemonic, // by its button's caption with the mnemonic marks taken out
    };
    // What its one action does.
    enum class TAction : std::uint8_t {
        None,          // it has none: it cannot be changed
        Press,         // pressed, as a click does
        PressOrToggle, // toggled when it is checkable and pressed otherwise, as a click does
    };

    // The items' class, as the toolkit names it, and, when the class alone does not say it, which
    // of its objects are such items.
    const char *ClassName = "";
    bool (*Accepts)(const QObject &object) = nullptr;

    QAccessible::Role Role = QAccessible::CheckBox;
    TNaming Naming = TNaming::Widget;
    TAction Action = TAction::None;
    // Whether the item is on; null for a button, whose checked state says it.
    bool (*IsOn)(const QWidget &item) = nullptr;
    // Told pressed while it is down or checked (it then shows its pressed face).
    bool PressedWhileChecked = false;
    bool ReadOnly = false;
    // Its value is "on" or "off".
    bool ValueOnOff = false;
    // Its description is followed by its tool tip, which a description alone would hide.
    bool DescriptionWithToolTip = false;
};

// What assistive technologies see of an item of a kind: the kind's role, checkable and checked
// while the item is on, named and pressed as the kind says.
class TCheckableItemAccessible : public QAccessibleWidget {
public:
    TCheckableItemAccessible(QWidget *item, const TCheckableItemKind &kind);

    // Makes the toolkit build one of these for every item of Kind. Safe to call again.
    template <const TCheckableItemKind &Kind> static void Install() {
        static const bool installed = [] {
            QAccessible::installFactory(&MakeFor<Kind>);
            return true;
        }();
        (void)installed;
    }

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

    // A caption without its mnemonic marks: "&&" stands for "&", a lone "&" marks the next
    // letter.
    static QString WithoutMnemonic(const QString &caption);

private:
    static QAccessibleInterface *Make(const QString &className, QObject *object,
                                      const TCheckableItemKind &kind);
    template <const TCheckableItemKind &Kind>
    static QAccessibleInterface *MakeFor(const QString &className, QObject *object) {
        return Make(className, object, Kind);
    }

    // The item as a button, or null when it is not one.
    QAbstractButton *Button() const;
    bool IsOn() const;
    // Whether actionName is the kind's action.
    bool IsItsAction(const QString &actionName) const;

    const TCheckableItemKind &m_kind;
};
