#pragma once

#include <QAccessibleWidget>

class TStatusLight;

// What assistive technologies see of a status light: a check box that cannot be changed, named
// after the signal (the window gives each light its label as the accessible name), checked while
// the light is lit. A two-state indicator has no role of its own that screen readers speak: the
// toolkit's "indicator" reaches the desktop's accessibility bus as an unknown object, which
// readers pass over, while a check box's checked state is read out by all of them ("RXD, check
// box, checked"). The description is the widget's own followed by its tool tip.
class TStatusLightAccessible : public QAccessibleWidget {
public:
    explicit TStatusLightAccessible(TStatusLight *light);

    // Makes the toolkit build one of these for every light. Safe to call again.
    static void Install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

private:
    TStatusLight *Light() const;
};
