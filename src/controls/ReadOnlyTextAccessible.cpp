/*
 * Implements the toolkit's text interface on top of four questions a subclass answers: the text in
 * view, its selection, where a character lies and which one is at a point. The methods here clamp
 * offsets and convert between widget and screen coordinates. Text is fetched anew on each call, so
 * offsets from an earlier call may no longer fit.
 */
#include "ReadOnlyTextAccessible.h"

#include <QWidget>

#include <algorithm>

TReadOnlyTextAccessible::TReadOnlyTextAccessible(QWidget *widget, QAccessible::Role role,
                                                 const QString &name)
    : QAccessibleWidget(widget, role, name) {}

void *TReadOnlyTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast is needed because the text interface is a second base: the caller gets a bare
    // pointer, which must already point at that part of the object.
    if (type == QAccessible::TextInterface) {
        return static_cast<QAccessibleTextInterface *>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TReadOnlyTextAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.selectableText = true;
    s.multiLine = true;
    return s;
}

void TReadOnlyTextAccessible::selection(int selectionIndex, int *startOffset,
                                        int *endOffset) const {
    if (selectionIndex != 0 || !ShownSelection(startOffset, endOffset)) {
        *startOffset = *endOffset = 0;
    }
}

int TReadOnlyTextAccessible::selectionCount() const {
    int start = 0;
    int end = 0;
    return ShownSelection(&start, &end) ? 1 : 0;
}

void TReadOnlyTextAccessible::addSelection(int startOffset, int endOffset) {
    // Goes through the virtual setSelection, so a subclass that overrides it gets this call too.
    setSelection(0, startOffset, endOffset);
}

void TReadOnlyTextAccessible::removeSelection(int) {}

void TReadOnlyTextAccessible::setSelection(int, int, int) {}

void TReadOnlyTextAccessible::setCursorPosition(int) {}

QString TReadOnlyTextAccessible::text(int startOffset, int endOffset) const {
    const QString all = ShownText();
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    // The clamped start is the lower bound here, so the length can't be negative: offsets 4 and 2
    // in a text of ten become 4 and 4, an empty string.
    endOffset = std::clamp(endOffset, startOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int TReadOnlyTextAccessible::characterCount() const { return int(ShownText().size()); }

QRect TReadOnlyTextAccessible::characterRect(int offset) const {
    const QRect area = CharacterArea(offset);
    if (area.isNull()) {
        return {};
    }
    return QRect(widget()->mapToGlobal(area.topLeft()), area.size());
}

int TReadOnlyTextAccessible::offsetAtPoint(const QPoint &point) const {
    return OffsetAt(widget()->mapFromGlobal(point));
}

void TReadOnlyTextAccessible::scrollToSubstring(int, int) {
    // Every offset names a character in view, so there is nothing to scroll to.
}

QString TReadOnlyTextAccessible::attributes(int offset, int *startOffset, int *endOffset) const {
    *startOffset = std::max(0, offset);
    *endOffset = std::min(characterCount(), *startOffset + 1);
    return {};
}
