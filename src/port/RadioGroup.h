#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QList>
#include <QStringList>

class QRadioButton;

// A captioned group of radio items arranged in columns, filled top to bottom and then left to
// right. ItemIndex is -1 when nothing is selected. Every change of the selection to an item,
// whether the user clicked it or the program set it, is reported as Click; clearing the
// selection reports nothing. Shift+F10 on an item asks for a context menu as the menu key does.
class TRadioGroup : public QGroupBox {
    Q_OBJECT

public:
    TRadioGroup(const QString &caption, int columns, QWidget *parent = nullptr);

    void AddItem(const QString &text);
    void SetItems(const QStringList &items);
    int Count() const { return static_cast<int>(m_buttons.size()); }
    QString Item(int index) const;
    QRadioButton *Button(int index) const { return m_buttons.value(index); }

    // A dimmed item is drawn in the greyed text colour but stays selectable.
    void SetItemDimmed(int index, bool dimmed);
    bool ItemDimmed(int index) const;

    int ItemIndex() const { return m_itemIndex; }
    void SetItemIndex(int index);

    // Gives the keyboard focus to the selected item, or to the first one.
    void FocusItem();

signals:
    void Click();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ArrangeButtons();
    void ItemToggled(int index, bool checked);

    int m_columns = 1;
    int m_itemIndex = -1;
    bool m_menuKeyDown = false; // Shift+F10 was pressed on an item and not let go yet
    QList<QRadioButton *> m_buttons;
    QButtonGroup m_group;
};
