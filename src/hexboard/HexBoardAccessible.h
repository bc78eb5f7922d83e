#pragma once

#include <QAccessibleWidget>

class THexCrtBoard;

// What assistive technologies see of the hex board: a read-only text of the visible cells
// (THexCrtBoard::VisibleCellsText) with the selected cells as its selection, a name, and the
// selection described in words. Offsets count characters of that text: the k-th visible cell is
// the pair at 3 k, so a selection of cells a..b - 1 is the text from 3 a to 3 b - 1.
class THexBoardAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit THexBoardAccessible(THexCrtBoard *board);

    // Makes the toolkit build one of these for every board. Safe to call again.
    static void Install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // The visible part of the selection as offsets start..end (end exclusive), or none.
    static bool VisibleSelection(const THexCrtBoard &board, int *startOffset, int *endOffset);

private:
    THexCrtBoard *Board() const;
    // The cell whose pair holds the character at offset.
    int CellAtOffset(int offset) const;
};
