/*
 * Presents the visible hex cells to assistive tools as text and converts between text offsets and
 * cell indexes. VisibleStored bounds the cells that count as text, so length, selection, cursor
 * and hit testing agree on where it ends; CellAtOffset leads back from an offset to a cell. The
 * class adds no state of its own and asks the board and its model on each call, so an offset means
 * the same cell only until the view scrolls.
 */
#include "HexBoardAccessible.h"

#include "HexCrtBoard.h"

#include <algorithm>

namespace {

// Characters per cell in the accessible text: two digits and a separator.
constexpr int CellChars = 3;

// The number of stored cells in view.
int VisibleStored(const THexCrtBoard &board) {
    const THexBoardModel &model = board.Model();
    // A view scrolled past the last byte makes the difference negative, which counts as 0. With
    // 100 bytes and first visible cell 96, a view of 32 cells has 4.
    return std::clamp(model.ByteCount() - model.FirstVisibleCell(), 0, model.VisibleCellCount());
}

} // namespace

THexBoardAccessible::THexBoardAccessible(THexCrtBoard *board)
    : TReadOnlyTextAccessible(board, QAccessible::EditableText, QStringLiteral("Hex board")) {}

void THexBoardAccessible::Install() { InstallFor<THexBoardAccessible, THexCrtBoard>(); }

THexCrtBoard *THexBoardAccessible::Board() const { return static_cast<THexCrtBoard *>(widget()); }

QString THexBoardAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Name:
        return QStringLiteral("Hex board");
    case QAccessible::Value:
        return Board()->VisibleCellsText();
    case QAccessible::Description: {
        const THexCrtBoard &board = *Board();
        if (!board.HasSelection()) {
            return QStringLiteral("No bytes selected");
        }
        // Bytes scrolled out of view are described too, unlike in VisibleSelection.
        const std::string bytes = board.SelectedBytes();
        return QStringLiteral("%1 %2 selected: %3")
            .arg(bytes.size())
            .arg(bytes.size() == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"),
                 CopyText(bytes, TCopyFormat::Hex));
    }
    default:
        return QAccessibleWidget::text(t);
    }
}

bool THexBoardAccessible::VisibleSelection(const THexCrtBoard &board, int *startOffset,
                                           int *endOffset) {
    const THexBoardModel &model = board.Model();
    const int first = model.FirstVisibleCell();
    const int from = std::max(model.SelectionStart(), first) - first;
    // Cells 30 to 35 selected with cell 32 first in view give from 0 and to 4, so offsets 0 to 11:
    // the end leaves out the separator after the last pair.
    const int to = std::min(model.SelectionEnd(), first + VisibleStored(board)) - first;
    if (!model.HasSelection() || from >= to) {
        *startOffset = *endOffset = 0;
        return false;
    }
    *startOffset = CellChars * from;
    *endOffset = CellChars * to - 1;
    return true;
}

bool THexBoardAccessible::ShownSelection(int *startOffset, int *endOffset) const {
    return VisibleSelection(*Board(), startOffset, endOffset);
}

int THexBoardAccessible::CellAtOffset(int offset) const {
    // A separator counts with the pair before it, as 2 / 3 is 0. There is no upper bound here, so
    // the cell may lie past the stored bytes.
    return Board()->Model().FirstVisibleCell() + std::max(0, offset) / CellChars;
}

void THexBoardAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0) {
        Board()->ClearSelection();
    }
}

void THexBoardAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) {
        return;
    }
    if (endOffset <= startOffset) {
        Board()->ClearSelection();
        return;
    }
    // The end offset is exclusive but Select takes both cells as included, hence the - 1. Offsets
    // 3 to 8 select cells 1 and 2; a range touching one digit selects its whole byte.
    Board()->Select(CellAtOffset(startOffset), CellAtOffset(endOffset - 1));
}

int THexBoardAccessible::cursorPosition() const {
    const THexBoardModel &model = Board()->Model();
    // With neither selection nor anchor this is -1, which ends as offset 0 below, as does a caret
    // out of view.
    const int caret = model.HasSelection() ? model.SelectionCaret() : model.SelectionAnchor();
    const int shown = caret - model.FirstVisibleCell();
    return shown >= 0 && shown < VisibleStored(*Board()) ? CellChars * shown : 0;
}

void THexBoardAccessible::setCursorPosition(int position) {
    Board()->SetAnchor(CellAtOffset(position));
}

QString THexBoardAccessible::ShownText() const { return Board()->VisibleCellsText(); }

// The length of the cells' text, without making it.
int THexBoardAccessible::characterCount() const {
    const int cells = VisibleStored(*Board());
    return cells > 0 ? CellChars * cells - 1 : 0;
}

QRect THexBoardAccessible::CharacterArea(int offset) const {
    if (offset < 0 || offset >= characterCount()) {
        return {};
    }
    const QRect cell = Board()->CellRect(CellAtOffset(offset));
    // Each digit is half of its cell; the separator after a pair has no place of its own.
    const int half = cell.width() / 2;
    // Remainder 1 is the second digit and takes the right half; the first digit and the separator
    // both take the left.
    return offset % CellChars == 1 ? cell.adjusted(half, 0, 0, 0) : cell.adjusted(0, 0, -half, 0);
}

int THexBoardAccessible::OffsetAt(const QPoint &local) const {
    const int index = Board()->CellAt(local);
    const int shown = index - Board()->Model().FirstVisibleCell();
    if (index < 0 || shown >= VisibleStored(*Board())) {
        return -1;
    }
    const QRect cell = Board()->CellRect(index);
    // Only digits are hit, never a separator: the third visible cell gives 6 or 7.
    return CellChars * shown + (local.x() >= cell.center().x() ? 1 : 0);
}
