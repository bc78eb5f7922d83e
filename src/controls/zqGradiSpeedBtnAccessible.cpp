#include "zqGradiSpeedBtnAccessible.h"

#include "zqGradiSpeedBtn.h"

namespace {

QAccessibleInterface *MakeSpeedButtonInterface(const QString &className, QObject *object) {
    if (className == QLatin1String("TzqGradiSpeedButton") && object && object->isWidgetType()) {
        return new TzqGradiSpeedButtonAccessible(static_cast<TzqGradiSpeedButton *>(object));
    }
    return nullptr;
}

// A caption without its mnemonic marks: "&&" stands for "&", a lone "&" marks the next letter.
QString WithoutMnemonic(const QString &caption) {
    QString plain;
    plain.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && ++i == caption.size()) {
            break;
        }
        plain += caption[i];
    }
    return plain;
}

} // namespace

TzqGradiSpeedButtonAccessible::TzqGradiSpeedButtonAccessible(TzqGradiSpeedButton *button)
    : QAccessibleWidget(button, QAccessible::Button) {}

void TzqGradiSpeedButtonAccessible::Install() {
    static const bool installed = [] {
        QAccessible::installFactory(MakeSpeedButtonInterface);
        return true;
    }();
    (void)installed;
}

TzqGradiSpeedButton *TzqGradiSpeedButtonAccessible::Button() const {
    return static_cast<TzqGradiSpeedButton *>(widget());
}

QString TzqGradiSpeedButtonAccessible::text(QAccessible::Text t) const {
    // The widget's own name would fall back to a label or group around it; a button is named by
    // its caption.
    if (t == QAccessible::Name) {
        const QString name = Button()->accessibleName();
        return name.isEmpty() ? WithoutMnemonic(Button()->text()) : name;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State TzqGradiSpeedButtonAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    const TzqGradiSpeedButton &button = *Button();
    s.checkable = button.isCheckable();
    s.checked = button.isChecked();
    s.pressed = button.isDown() || button.isChecked();
    return s;
}

QStringList TzqGradiSpeedButtonAccessible::actionNames() const {
    QStringList names;
    if (Button()->isEnabled()) {
        names << (Button()->isCheckable() ? toggleAction() : pressAction());
    }
    return names + QAccessibleWidget::actionNames();
}

void TzqGradiSpeedButtonAccessible::doAction(const QString &actionName) {
    if (!Button()->isEnabled()) {
        return;
    }
    if (actionName == pressAction() || actionName == toggleAction()) {
        // As a click does: in a group, the button clicked stays down.
        Button()->click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}
