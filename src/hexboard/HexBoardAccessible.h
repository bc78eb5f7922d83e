#pragma once

#include "ReadOnlyTextAccessible.h"

class THexCrtBoard;

// What assistive technologies see of the hex board: a read-only text of the visible cells
// (THexCrtBoard::VisibleCellsText) with the selected cells as its selection, a name, and the
// selection described in words. Offsets count characters of that text: the k-th visible cell is
// the pair at 3 k, so a selection of cells a..b - 1 is the text from 3 a to 3 b - 1. Unlike most
// read-only texts, the selection and the cursor can be set through the interface.
class THexBoardAccessible : public TReadOnlyTextAccessible {
public:
    explicit THexBoardAccessible(THexCrtBoard *board);

    // Makes the toolkit build one of these for every board. Safe to call again.
    static void Install();

    QString text(QAccessible::Text t) const override;
    using TReadOnlyTextAccessible::text;

    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    int characterCount() const override;

    // The visible part of the selection as offsets start..end (end exclusive), or none.
    static bool VisibleSelection(const THexCrtBoard &board, int *startOffset, int *endOffset);

protected:
    QString ShownText() const override;
    bool ShownSelection(int *startOffset, int *endOffset) const override;
    QRect CharacterArea(int offset) const override;
    int OffsetAt(const QPoint &point) const override;

private:
    THexCrtBoard *Board() const;
    // The cell whose pair holds the character at offset.
    int CellAtOffset(int offset) const;
};
