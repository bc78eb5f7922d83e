/*
 * Turns the rows in view of a terminal pane into one plain text and answers an assistive
 * technology's questions about it: text, cursor, selection, and which cell an offset or a point
 * belongs to. Each query builds a fresh snapshot from the live screen, so offsets hold only until
 * the screen or the view changes. Columns, kept in step with Text unit by unit, carries the
 * mapping between offsets and cells both ways. A separate comparison of two such texts reduces a
 * change to removals and insertions.
 */
#include "TerminalAccessible.h"

#include "Terminal.h"

#include <algorithm>

namespace {

// Where each line of a text starts, the first at 0.
std::vector<qsizetype> LineStarts(const QString &text) {
    std::vector<qsizetype> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n')) {
            starts.push_back(i + 1);
        }
    }
    return starts;
}

} // namespace

TTerminalVisibleText TTerminalVisibleText::Of(const TTerminal &terminal) {
    const TTerminalScreen &screen = terminal.Screen();
    const int top = terminal.ViewTop();
    const int rows = screen.Rows();
    const int columns = screen.Columns();
    const bool cursorShown = top == screen.HistoryCount();
    // The cursor's column is capped at the width, so it is at most the boundary after the last
    // cell.
    const int cursorColumn = std::min(screen.CursorColumn(), columns);

    // Rows up to the last one with text, or the cursor's.
    int kept = cursorShown ? screen.CursorRow() + 1 : 0;
    // The scan runs upwards and stops at the cursor's row, so blank rows above a shown cursor stay
    // in the text.
    for (int row = rows - 1; row >= kept; --row) {
        if (!screen.LineText(top + row).empty()) {
            kept = row + 1;
            break;
        }
    }

    TTerminalVisibleText shown;
    shown.Text.reserve(qsizetype(kept) * (columns + 1));
    shown.Columns.reserve(std::size_t(kept) * std::size_t(columns + 1));
    int lineEnd = 0; // the column after the text of the row before
    for (int row = 0; row < kept; ++row) {
        if (row > 0) {
            shown.Text += QLatin1Char('\n');
            // lineEnd still belongs to the row before here; it is recomputed only below.
            shown.Columns.push_back(lineEnd);
        }
        shown.RowStart.push_back(int(shown.Text.size()));
        const char32_t *cells = screen.Line(top + row);
        lineEnd = columns;
        while (lineEnd > 0 && cells[lineEnd - 1] == U' ') {
            --lineEnd;
        }
        for (int column = 0; column < lineEnd; ++column) {
            const char32_t c = cells[column];
            // A character above U+FFFF takes two units, and both get its column: one in column 3
            // adds 3, 3. This keeps one Columns entry per unit of Text.
            if (QChar::requiresSurrogates(c)) {
                shown.Text += QChar(QChar::highSurrogate(c));
                shown.Text += QChar(QChar::lowSurrogate(c));
                shown.Columns.insert(shown.Columns.end(), 2, column);
            } else {
                shown.Text += QChar(char16_t(c));
                shown.Columns.push_back(column);
            }
        }
        // Asked while this row is the last one in RowStart, so OffsetOf ends it at the current end
        // of Text. A cursor standing beyond the trimmed text lands there.
        if (cursorShown && row == screen.CursorRow()) {
            shown.Cursor = shown.OffsetOf(row, cursorColumn);
        }
    }
    return shown;
}

int TTerminalVisibleText::RowOf(int offset) const {
    // The first row starting after the offset, less one. With RowStart {0, 3}, offset 2, the line
    // break, is still row 0 and offset 3 is row 1. With no rows the result is 0.
    const auto after = std::upper_bound(RowStart.begin(), RowStart.end(), offset);
    return std::max(0, int(after - RowStart.begin()) - 1);
}

int TTerminalVisibleText::OffsetOf(int row, int column) const {
    if (row < 0 || RowStart.empty()) {
        return 0;
    }
    if (row >= int(RowStart.size())) {
        return int(Text.size());
    }
    // The end leaves out the line break: in "ab\ncd" row 0 ends at 2 and row 1 at 5.
    const int end =
        row + 1 < int(RowStart.size()) ? RowStart[std::size_t(row) + 1] - 1 : int(Text.size());
    for (int offset = RowStart[std::size_t(row)]; offset < end; ++offset) {
        if (Columns[std::size_t(offset)] >= column) {
            return offset;
        }
    }
    return end;
}

std::vector<TTerminalTextChange> TerminalTextChanges(const QString &before, const QString &after) {
    if (before == after) {
        return {};
    }
    // Lines scrolled off the top (none, or some) and text added at the end.
    const std::vector<qsizetype> starts = LineStarts(before);
    // Starts are tried from the top, so the fewest scrolled lines that explain the change win.
    // From "a\nb" to "b\nc", the start 2 leaves "b", which the new text begins with: "a\n" is
    // removed at 0, then "\nc" inserted at 1.
    for (const qsizetype start : starts) {
        const QStringView kept = QStringView(before).mid(start);
        if (after.startsWith(kept)) {
            std::vector<TTerminalTextChange> changes;
            if (start > 0) {
                changes.push_back({0, before.left(start), QString()});
            }
            if (after.size() > kept.size()) {
                // The position counts in the text after the removal above, so the changes must be
                // applied in order.
                changes.push_back({int(kept.size()), QString(), after.mid(kept.size())});
            }
            return changes;
        }
    }
    // Anything else (the view scrolled back, the pane was erased): what differs after the part
    // both share is replaced.
    qsizetype same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same]) {
        ++same;
    }
    return {{int(same), before.mid(same), after.mid(same)}};
}

TTerminalAccessible::TTerminalAccessible(TTerminal *terminal)
    : TReadOnlyTextAccessible(terminal, QAccessible::Terminal) {}

void TTerminalAccessible::Install() { InstallFor<TTerminalAccessible, TTerminal>(); }

TTerminal *TTerminalAccessible::Terminal() const { return static_cast<TTerminal *>(widget()); }

QString TTerminalAccessible::text(QAccessible::Text t) const {
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && text.isEmpty()) {
        text = QStringLiteral("Terminal");
    }
    return text;
}

// Both outputs are always written, 0 and 0 for none. A selection lying only in trimmed blanks
// counts as none: after the text "ab", columns 5 to 8 both map to the end of the line.
bool TTerminalAccessible::VisibleSelection(const TTerminal &terminal,
                                           const TTerminalVisibleText &shown, int *startOffset,
                                           int *endOffset) {
    int fromRow = 0;
    int fromColumn = 0;
    int toRow = 0;
    int toColumn = 0;
    if (terminal.SelectionInView(&fromRow, &fromColumn, &toRow, &toColumn)) {
        *startOffset = shown.OffsetOf(fromRow, fromColumn);
        *endOffset = shown.OffsetOf(toRow, toColumn);
        if (*startOffset < *endOffset) {
            return true;
        }
    }
    *startOffset = *endOffset = 0;
    return false;
}

bool TTerminalAccessible::ShownSelection(int *startOffset, int *endOffset) const {
    return VisibleSelection(*Terminal(), TTerminalVisibleText::Of(*Terminal()), startOffset,
                            endOffset);
}

int TTerminalAccessible::cursorPosition() const {
    // A cursor out of view, -1 in the snapshot, is reported as offset 0.
    return std::max(0, TTerminalVisibleText::Of(*Terminal()).Cursor);
}

QString TTerminalAccessible::ShownText() const {
    return TTerminalVisibleText::Of(*Terminal()).Text;
}

QRect TTerminalAccessible::CharacterArea(int offset) const {
    const TTerminalVisibleText shown = TTerminalVisibleText::Of(*Terminal());
    // The offset just past the text is a valid cursor position but has no character, so it gets an
    // empty area.
    if (offset < 0 || offset >= int(shown.Text.size())) {
        return {};
    }
    return QRect(TTerminal::Margin + shown.Columns[std::size_t(offset)] * TTerminal::CellWidth,
                 TTerminal::Margin + shown.RowOf(offset) * TTerminal::CellHeight,
                 TTerminal::CellWidth, TTerminal::CellHeight);
}

int TTerminalAccessible::OffsetAt(const QPoint &local) const {
    // Margins are refused before dividing, because integer division rounds towards zero: x = 1
    // would give (1 - 2) / 9 = 0 and pass for column 0.
    if (!Terminal()->rect().contains(local) || local.x() < TTerminal::Margin ||
        local.y() < TTerminal::Margin) {
        return -1;
    }
    const TTerminalVisibleText shown = TTerminalVisibleText::Of(*Terminal());
    const int row = (local.y() - TTerminal::Margin) / TTerminal::CellHeight;
    const int column = (local.x() - TTerminal::Margin) / TTerminal::CellWidth;
    if (row >= int(shown.RowStart.size())) {
        return -1;
    }
    const int offset = shown.OffsetOf(row, column);
    // OffsetOf moves to the nearest unit at or after the column, so the column is compared again.
    // In "ab\ncd", column 2 of row 0 hits the line break, while column 5 also yields offset 2,
    // whose column differs, and gives -1.
    return offset < int(shown.Text.size()) && shown.Columns[std::size_t(offset)] == column ? offset
                                                                                           : -1;
}
