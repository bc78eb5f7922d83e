#pragma once

#include <QAccessibleWidget>

class QRadioButton;

// What assistive technologies see of an item of a radio group: a radio button, checked while it
// is the group's choice. The items leave exclusiveness to the group rather than to themselves
// (the group moves the choice with the arrow keys), which the toolkit would take for check boxes.
class TRadioItemAccessible : public QAccessibleWidget {
public:
    explicit TRadioItemAccessible(QRadioButton *item);

    // Makes the toolkit build one of these for every item of a TRadioGroup. Safe to call again.
    static void Install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    QRadioButton *Item() const;
};
