#include "RadioGroup.h"

#include "CheckableItemAccessible.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QRadioButton>
#include <QResizeEvent>

namespace {

// What assistive technologies see of an item of a radio group: a radio button named by its own
// caption (the widget's own name would fall back to the group's caption), checked while it is the
// group's choice. The items leave exclusiveness to the group rather than to themselves (the group
// moves the choice with the arrow keys), which the toolkit would take for check boxes.
constexpr TCheckableItemKind RadioItem{
    .ClassName = "QRadioButton",
    .Accepts =
        [](const QObject &item) { return qobject_cast<TRadioGroup *>(item.parent()) != nullptr; },
    .Role = QAccessible::RadioButton,
    .Naming = TCheckableItemKind::TNaming::Caption,
    .Action = TCheckableItemKind::TAction::Press,
};

} // namespace

TRadioGroup::TRadioGroup(const QString &caption, int columns, QWidget *parent)
    : QGroupBox(caption, parent), m_columns(std::max(1, columns)) {
    m_group.setExclusive(true);
    setFocusPolicy(Qt::NoFocus);
    TCheckableItemAccessible::Install<RadioItem>();
}

void TRadioGroup::AddItem(const QString &text) {
    auto *button = new QRadioButton(text, this);
    const int index = Count();
    // Keyboard movement is ours (arrow keys walk the items in index order), so the buttons
    // must not move focus among themselves.
    button->setAutoExclusive(false);
    button->installEventFilter(this);
    button->setFocusPolicy(index == 0 ? Qt::StrongFocus : Qt::ClickFocus);
    m_group.addButton(button, index);
    connect(button, &QRadioButton::toggled, this,
            [this, index](bool checked) { ItemToggled(index, checked); });
    m_buttons.append(button);
    button->show();
    ArrangeButtons();
}

void TRadioGroup::SetItems(const QStringList &items) {
    for (const QString &item : items) {
        AddItem(item);
    }
}

QString TRadioGroup::Item(int index) const {
    const QRadioButton *button = m_buttons.value(index);
    return button ? button->text() : QString();
}

void TRadioGroup::SetItemDimmed(int index, bool dimmed) {
    QRadioButton *button = m_buttons.value(index);
    if (!button || ItemDimmed(index) == dimmed) {
        return;
    }
    button->setProperty("dimmed", dimmed);
    if (!dimmed) {
        // An empty palette resolves nothing, so the item follows the group's again.
        button->setPalette(QPalette());
        return;
    }
    // The item keeps working (it takes clicks and the focus), so only its colours change: the
    // active and inactive text take the colour of disabled text.
    QPalette palette = button->palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        const QColor grey = palette.color(QPalette::Disabled, role);
        palette.setColor(QPalette::Active, role, grey);
        palette.setColor(QPalette::Inactive, role, grey);
    }
    button->setPalette(palette);
}

bool TRadioGroup::ItemDimmed(int index) const {
    const QRadioButton *button = m_buttons.value(index);
    return button && button->property("dimmed").toBool();
}

void TRadioGroup::SetItemIndex(int index) {
    if (index < -1 || index >= Count()) {
        index = -1;
    }
    if (index == m_itemIndex) {
        return;
    }
    if (index < 0) {
        // An exclusive group refuses to uncheck its last button; lift that for the moment.
        m_group.setExclusive(false);
        const int old = m_itemIndex;
        m_itemIndex = -1;
        if (QRadioButton *button = m_buttons.value(old)) {
            button->setChecked(false);
        }
        m_group.setExclusive(true);
        for (QRadioButton *button : m_buttons) {
            button->setFocusPolicy(button == m_buttons.first() ? Qt::StrongFocus : Qt::ClickFocus);
        }
        return;
    }
    m_buttons[index]->setChecked(true);
}

void TRadioGroup::FocusItem() {
    if (QRadioButton *button = m_buttons.value(m_itemIndex >= 0 ? m_itemIndex : 0)) {
        button->setFocus(Qt::OtherFocusReason);
    }
}

void TRadioGroup::ItemToggled(int index, bool checked) {
    if (!checked || index == m_itemIndex) {
        return;
    }
    m_itemIndex = index;
    // Tab enters the group at its selected item.
    for (int i = 0; i < Count(); ++i) {
        m_buttons[i]->setFocusPolicy(i == index ? Qt::StrongFocus : Qt::ClickFocus);
    }
    emit Click();
}

bool TRadioGroup::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int current = m_buttons.indexOf(static_cast<QRadioButton *>(watched));
        int step = 0;
        switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Right:
            step = 1;
            break;
        case Qt::Key_Up:
        case Qt::Key_Left:
            step = -1;
            break;
        default:
            break;
        }
        // Shift+F10 asks for the context menu as the menu key does. The menu comes when the key
        // is let go, as the window system's menu key brings it: a menu that came on the press
        // would take the release and close again.
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier && current >= 0) {
            m_menuKeyDown = true;
            return true;
        }
        if (step != 0 && current >= 0 && Count() > 0) {
            const int next = (current + step + Count()) % Count();
            m_buttons[next]->setFocus(Qt::OtherFocusReason);
            SetItemIndex(next);
            return true;
        }
    }
    if (event->type() == QEvent::KeyRelease && m_menuKeyDown &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_F10) {
        m_menuKeyDown = false;
        auto *button = static_cast<QRadioButton *>(watched);
        if (m_buttons.contains(button) && !static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
            // The item passes the event on to the group, like every context-menu event it gets.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(0, 0),
                                   button->mapToGlobal(QPoint(0, 0)));
            QCoreApplication::sendEvent(button, &menu);
        }
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

void TRadioGroup::resizeEvent(QResizeEvent *event) {
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void TRadioGroup::ArrangeButtons() {
    if (m_buttons.isEmpty()) {
        return;
    }
    const int perColumn = (Count() + m_columns - 1) / m_columns;
    const int top = fontMetrics().height() + 1;
    const int usable = std::max(1, height() - top - 4);
    const int rowHeight = usable / perColumn;
    const int topMargin = top + (usable % perColumn) / 2;
    const int columnWidth = std::max(1, (width() - 10) / m_columns);
    for (int i = 0; i < Count(); ++i) {
        const int column = i / perColumn;
        const int row = i % perColumn;
        m_buttons[i]->setGeometry(8 + column * columnWidth, topMargin + row * rowHeight,
                                  columnWidth, rowHeight);
    }
}
