/*
 * Text reaches the box by key, by paste or drop, and from an input method; each of these handlers
 * asks Room before inserting, because insertPlainText itself knows no limit.
 */
#include "SendMemo.h"

#include "PastedText.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

#include <climits>

TSendMemo::TSendMemo(QWidget *parent) : QPlainTextEdit(parent) {}

// A document counts its final paragraph mark as a character, hence the 1 taken off. With a limit
// of 10, 8 characters and 3 of them selected, the room is 10 - 8 + 3 = 5. Text set by the program
// may exceed the limit, so the result is held at 0.
int TSendMemo::Room() const {
    if (m_maxLength <= 0) {
        return INT_MAX;
    }
    const QTextCursor cursor = textCursor();
    const int selected = cursor.selectionEnd() - cursor.selectionStart();
    return std::max(0, m_maxLength - (document()->characterCount() - 1) + selected);
}

// KeyDown goes first, so whatever its receivers do to the text is already in place when Room is
// asked.
void TSendMemo::keyPressEvent(QKeyEvent *event) {
    emit KeyDown(event->key(), event->modifiers());
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const Qt::KeyboardModifiers held =
            event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
        if (held != Qt::NoModifier && !isReadOnly() && Room() >= 1) {
            insertPlainText(QStringLiteral("\n"));
        }
        event->accept();
        return;
    }
    const QString text = event->text();
    // A tab goes into the text like any typed character, so it counts against the limit.
    const bool inserts =
        !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t'));
    // Keys without printable text, such as Backspace or the arrows, pass on even when the box is
    // full.
    if (inserts && !isReadOnly() && Room() < text.size()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TSendMemo::insertFromMimeData(const QMimeData *source) {
    if (!source || !source->hasText() || isReadOnly()) {
        return;
    }
    insertPlainText(PastedText(source, Room(), true));
}

void TSendMemo::inputMethodEvent(QInputMethodEvent *event) {
    const int room = Room();
    // Only the committed text is cut; the preedit text is still being composed and passes
    // unchanged.
    if (event->commitString().size() > room) {
        QInputMethodEvent cut(event->preeditString(), event->attributes());
        cut.setCommitString(event->commitString().left(room), event->replacementStart(),
                            event->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void TSendMemo::contextMenuEvent(QContextMenuEvent *event) {
    // Shown without a loop of its own; it frees itself when closed.
    QMenu *menu = createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (m_extendMenu) {
        menu->addSeparator();
        m_extendMenu(*menu);
    }
    menu->popup(event->globalPos());
}
