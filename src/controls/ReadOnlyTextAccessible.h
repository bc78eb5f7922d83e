#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

// What assistive technologies see of a widget that shows text nobody types into: a multi-line,
// read-only text whose selection can be read. A subclass gives the text in view, its selected
// part and where each character is; offsets count UTF-16 units of that text. Selecting and moving
// the cursor through the interface do nothing unless a subclass lets them.
class TReadOnlyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    TReadOnlyTextAccessible(QWidget *widget, QAccessible::Role role,
                            const QString &name = QString());

    // Makes the toolkit build a TAccessible for every widget of class TWidget. Safe to call
    // again.
    template <class TAccessible, class TWidget> static void InstallFor() {
        static const bool installed = [] {
            QAccessible::installFactory(
                [](const QString &className, QObject *object) -> QAccessibleInterface * {
                    if (className == QLatin1String(TWidget::staticMetaObject.className()) &&
                        object != nullptr && object->isWidgetType()) {
                        return new TAccessible(static_cast<TWidget *>(object));
                    }
                    return nullptr;
                });
            return true;
        }();
        (void)installed;
    }

    using QAccessibleWidget::text;

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    // Sets the one selection there is.
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

protected:
    // The whole text in view.
    virtual QString ShownText() const = 0;
    // The selected part of the text in view as offsets start..end (end exclusive), or false
    // when nothing in view is selected.
    virtual bool ShownSelection(int *startOffset, int *endOffset) const = 0;
    // Where the character at offset is drawn, in the widget's coordinates; a null rectangle
    // when the offset names no character.
    virtual QRect CharacterArea(int offset) const = 0;
    // The offset of the character drawn at a point in the widget's coordinates, or -1.
    virtual int OffsetAt(const QPoint &point) const = 0;
};
