#include "CheckableItemAccessible.h"

#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using TNaming = TCheckableItemKind::TNaming;
using TAction = TCheckableItemKind::TAction;

constexpr TCheckableItemKind ToggleButton{
    .ClassName = "QPushButton",
    .Role = QAccessible::Button,
    .Naming = TNaming::CaptionWithoutMnemonic,
    .Action = TAction::PressOrToggle,
    .PressedWhileChecked = true,
};
constexpr TCheckableItemKind RadioItem{
    .ClassName = "QPushButton",
    .Role = QAccessible::RadioButton,
    .Naming = TNaming::Caption,
    .Action = TAction::Press,
};
// An item that is not a button: on while its "on" property is true.
constexpr TCheckableItemKind Lamp{
    .ClassName = "QWidget",
    .Role = QAccessible::CheckBox,
    .IsOn = [](const QWidget &item) { return item.property("on").toBool(); },
    .ReadOnly = true,
    .ValueOnOff = true,
    .DescriptionWithToolTip = true,
};
// Only the buttons whose parent is named "group" are such items.
constexpr TCheckableItemKind GroupItem{
    .ClassName = "QPushButton",
    .Accepts =
        [](const QObject &item) {
            return item.parent() != nullptr &&
                   item.parent()->objectName() == QLatin1String("group");
        },
    .Role = QAccessible::RadioButton,
    .Naming = TNaming::Caption,
    .Action = TAction::Press,
};

// An item without an accessible name of its own is named by its caption, with or without the
// mnemonic marks as its kind says; a name of its own wins.
TEST(CheckableItemAccessible, NamesByCaptionAsTheKindSays) {
    const struct {
        const char *name;
        const TCheckableItemKind &kind;
        const char *caption;
        const char *accessibleName;
        const char *expected;
    } cases[] = {
        {"mnemonic taken out", ToggleButton, "&Go", "", "Go"},
        {"doubled ampersand is one", ToggleButton, "Rock && &roll", "", "Rock & roll"},
        {"ampersand at the end dropped", ToggleButton, "Tail&", "", "Tail"},
        {"caption kept as it is", RadioItem, "&Go", "", "&Go"},
        {"own name wins", ToggleButton, "&1", "Slot 1", "Slot 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton button(QString::fromUtf8(c.caption));
        button.setAccessibleName(QString::fromUtf8(c.accessibleName));
        TCheckableItemAccessible face(&button, c.kind);
        EXPECT_EQ(face.text(QAccessible::Name), QString::fromUtf8(c.expected));
        EXPECT_EQ(face.role(), c.kind.Role);
    }
}

// The one action is the kind's, offered and done only while the item is enabled; doing it
// clicks the item as a click does.
TEST(CheckableItemAccessible, ActionIsTheKindsWhileEnabled) {
    const struct {
        const char *name;
        const TCheckableItemKind &kind;
        bool checkable;
        bool enabled;
        QString offered; // empty: none
        QString other;   // an action that is not the item's: it does not click
    } cases[] = {
        {"checkable toggle button toggles", ToggleButton, true, true,
         QAccessibleActionInterface::toggleAction(), QString()},
        {"plain toggle button is pressed", ToggleButton, false, true,
         QAccessibleActionInterface::pressAction(), QString()},
        {"radio item is pressed, not toggled", RadioItem, true, true,
         QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()},
        {"disabled button offers nothing", ToggleButton, true, false, QString(), QString()},
        {"disabled radio item offers nothing", RadioItem, true, false, QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton button(QStringLiteral("Item"));
        button.setCheckable(c.checkable);
        button.setEnabled(c.enabled);
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        TCheckableItemAccessible face(&button, c.kind);
        const QStringList actions = face.actionNames();
        EXPECT_EQ(actions.contains(QAccessibleActionInterface::pressAction()),
                  c.offered == QAccessibleActionInterface::pressAction());
        EXPECT_EQ(actions.contains(QAccessibleActionInterface::toggleAction()),
                  c.offered == QAccessibleActionInterface::toggleAction());
        if (!c.other.isEmpty()) {
            face.doAction(c.other);
            EXPECT_EQ(clicked.count(), 0) << "another action clicks nothing";
        }
        face.doAction(c.offered.isEmpty() ? QAccessibleActionInterface::pressAction() : c.offered);
        EXPECT_EQ(clicked.count(), c.offered.isEmpty() ? 0 : 1);
        EXPECT_EQ(button.isChecked(), c.checkable && !c.offered.isEmpty());
    }
}

// A toggle button is told pressed while it is down or checked; a radio item is only checked.
TEST(CheckableItemAccessible, PressedWhileCheckedOnlyForKindsThatShowIt) {
    QPushButton button(QStringLiteral("Item"));
    button.setCheckable(true);
    TCheckableItemAccessible toggle(&button, ToggleButton);
    TCheckableItemAccessible radio(&button, RadioItem);
    EXPECT_TRUE(toggle.state().checkable);
    EXPECT_FALSE(toggle.state().checked);
    EXPECT_FALSE(toggle.state().pressed);
    button.setDown(true);
    EXPECT_TRUE(toggle.state().pressed) << "held down";
    button.setDown(false);
    button.setChecked(true);
    EXPECT_TRUE(toggle.state().checked);
    EXPECT_TRUE(toggle.state().pressed);
    EXPECT_TRUE(radio.state().checked);
    EXPECT_FALSE(radio.state().pressed);
    EXPECT_FALSE(radio.state().readOnly);
    button.setCheckable(false);
    EXPECT_FALSE(toggle.state().checkable);
}

// An item that is not a button says from its kind whether it is on: checked, its value "on" or
// "off", read-only, its description followed by its tool tip, and no action.
TEST(CheckableItemAccessible, ItemThatIsNotAButton) {
    QWidget lamp;
    lamp.setAccessibleDescription(QStringLiteral("Power"));
    lamp.setToolTip(QStringLiteral("Lit while the power is on"));
    TCheckableItemAccessible face(&lamp, Lamp);
    EXPECT_TRUE(face.state().checkable);
    EXPECT_TRUE(face.state().readOnly);
    EXPECT_FALSE(face.state().checked);
    EXPECT_EQ(face.text(QAccessible::Value), QStringLiteral("off"));
    EXPECT_EQ(face.text(QAccessible::Description),
              QStringLiteral("Power. Lit while the power is on"));
    EXPECT_TRUE(face.actionNames().isEmpty());
    lamp.setProperty("on", true);
    EXPECT_TRUE(face.state().checked);
    EXPECT_EQ(face.text(QAccessible::Value), QStringLiteral("on"));
    lamp.setToolTip(QString());
    EXPECT_EQ(face.text(QAccessible::Description), QStringLiteral("Power"));
}

// Installed, the kind's items get its interface, and only the objects it accepts.
TEST(CheckableItemAccessible, InstalledForTheItemsTheKindAccepts) {
    TCheckableItemAccessible::Install<GroupItem>();
    TCheckableItemAccessible::Install<GroupItem>();
    QWidget group;
    group.setObjectName(QStringLiteral("group"));
    QWidget other;
    auto *item = new QPushButton(QStringLiteral("&In"), &group);
    auto *stranger = new QPushButton(QStringLiteral("&Out"), &other);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::RadioButton);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("&In"));
    QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(stranger);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->role(), QAccessible::Button);
}

} // namespace
