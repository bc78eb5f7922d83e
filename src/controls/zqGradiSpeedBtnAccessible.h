#pragma once

#include <QAccessibleWidget>

class TzqGradiSpeedButton;

// What assistive technologies see of a speed button: a button, named by its caption unless it
// has an accessible name, that can be pressed. A button in a group is a toggle button: it is
// checkable, and checked and pressed while it is down (it then shows its pressed face), so a
// screen reader tells which of the group is down. The toolkit's own view of a checkable button
// that is neither a push button nor a tool button is a check box, which these are not.
class TzqGradiSpeedButtonAccessible : public QAccessibleWidget {
public:
    explicit TzqGradiSpeedButtonAccessible(TzqGradiSpeedButton *button);

    // Makes the toolkit build one of these for every speed button. Safe to call again.
    static void Install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    TzqGradiSpeedButton *Button() const;
};
