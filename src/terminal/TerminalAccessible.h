#pragma once

#include "ReadOnlyTextAccessible.h"

#include <QString>

#include <vector>

class TTerminal;

// The rows of the terminal pane in view as one text: a line per row without its trailing
// blanks, joined by line breaks; empty rows at the bottom are left out, except up to the row of
// the cursor while it is shown. Offsets count UTF-16 units of Text.
struct TTerminalVisibleText {
    QString Text;
    // Where each row's line starts in Text; one entry per row kept.
    std::vector<int> RowStart;
    // The column of the cell each unit of Text shows (a line break: the column after the row's
    // text).
    std::vector<int> Columns;
    // The cursor's offset, or -1 when the cursor is not in view.
    int Cursor = -1;

    static TTerminalVisibleText Of(const TTerminal &terminal);
    // The row of the unit at an offset (0 .. Text.size()).
    int RowOf(int offset) const;
    // The offset of the cell at a row and column: the first unit of the row at or after the
    // column, or the end of the row's line.
    int OffsetOf(int row, int column) const;
};

// What changed between two texts of the pane, as an assistive technology should hear it: the
// text that scrolled off the top removed, and what is new at the end inserted, so a screen
// reader speaks the new output rather than the whole pane again.
struct TTerminalTextChange {
    int Position = 0;
    QString Removed;
    QString Inserted;
};
std::vector<TTerminalTextChange> TerminalTextChanges(const QString &before, const QString &after);

// What assistive technologies see of the terminal pane: a terminal named "Terminal" whose text
// is the rows in view, with the cursor and the mouse selection in it. The text is read-only:
// typed keys go to the port, not into it.
class TTerminalAccessible : public TReadOnlyTextAccessible {
public:
    explicit TTerminalAccessible(TTerminal *terminal);

    // Makes the toolkit build one of these for every pane. Safe to call again.
    static void Install();

    QString text(QAccessible::Text t) const override;
    using TReadOnlyTextAccessible::text;

    int cursorPosition() const override;

    // The visible part of the selection in the text shown as offsets start..end (end
    // exclusive), or none.
    static bool VisibleSelection(const TTerminal &terminal, const TTerminalVisibleText &shown,
                                 int *startOffset, int *endOffset);

protected:
    QString ShownText() const override;
    // The selection is made with the mouse; it is read here but not set.
    bool ShownSelection(int *startOffset, int *endOffset) const override;
    QRect CharacterArea(int offset) const override;
    int OffsetAt(const QPoint &point) const override;

private:
    TTerminal *Terminal() const;
};
