#include "GuardedText.h"
#include "HexCrtBoard.h"
#include "SendMemo.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Characters pasted in each case: far more than any field keeps (32 MB of memory, mapped but
// never touched unless something reads the text's rest).
constexpr qsizetype PastedLength = 16 * 1000 * 1000;

QString Repeated(const QString &piece, qsizetype length) {
    QString text;
    while (text.size() < length) {
        text += piece;
    }
    return text.left(length);
}

// The send box as the window limits it, and the board's find field, each shown and focused.
struct Fields {
    Fields() {
        memo.SetMaxLength(3996);
        memo.resize(400, 100);
        memo.show();
        board.AttachScrollBar(&bar);
        board.resize(346, 193);
        board.show();
        board.ShowFind();
    }
    TSendMemo memo;
    QScrollBar bar{Qt::Vertical};
    THexCrtBoard board;
};

void PressPaste(QWidget *field) { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); }

// Paste through the find field's own menu, as the right button brings it.
void PasteFromMenu(QWidget *field) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            field->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field, &event);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction *paste = nullptr;
    for (QAction *item : menu->actions()) {
        if (item->text().startsWith(QLineEdit::tr("&Paste"))) {
            paste = item;
        }
    }
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
    menu->close();
}

// A paste of any size looks only at the start of the text that the field can keep: the send box
// its 3996 characters (line ends made LF), the find field its length, and a field without room
// nothing at all; what it keeps is that start.
TEST(Paste, AFieldLooksAtNoMoreOfAPasteThanItKeeps) {
    struct Case {
        const char *name;
        QString start; // the text's start; its rest is never to be read
        std::function<QWidget *(Fields &)> field;
        std::function<void(QWidget *)> paste;
        std::function<QString(Fields &)> kept;
        QString expected;
    };
    const QString lines = Repeated(QStringLiteral("OK 0123\n"), 10000);
    const QString crlfLines = Repeated(QStringLiteral("OK 012\r\n"), 10000);
    const QString letters = Repeated(QStringLiteral("x"), 40000);
    const auto memo = [](Fields &f) -> QWidget * { return &f.memo; };
    const auto find = [](Fields &f) -> QWidget * { return f.board.FindField(); };
    const auto memoText = [](Fields &f) { return f.memo.toPlainText(); };
    const auto findText = [](Fields &f) { return f.board.FindField()->text(); };
    const Case cases[] = {
        {"send box, LF lines", lines, memo, PressPaste, memoText, lines.left(3996)},
        {"send box, CR LF lines", crlfLines, memo, PressPaste, memoText,
         Repeated(QStringLiteral("OK 012\n"), 3996)},
        {"find field, keys", letters, find, PressPaste, findText, letters.left(32767)},
        {"find field, its menu", letters, find, PasteFromMenu, findText, letters.left(32767)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fields fields;
        TGuardedText text(c.start, PastedLength);
        ASSERT_TRUE(text.Mapped());
        QGuiApplication::clipboard()->setMimeData(text.MimeData());
        QWidget *field = c.field(fields);
        field->activateWindow();
        field->setFocus();
        c.paste(field);
        EXPECT_FALSE(text.RestRead()) << "read past what the field keeps";
        EXPECT_EQ(c.kept(fields), c.expected);
        QGuiApplication::clipboard()->clear();
    }
}

// With no room left, a paste leaves the text alone and does not even ask for it.
TEST(Paste, AFullFieldDoesNotReadThePaste) {
    Fields fields;
    const QString full(3996, QLatin1Char('a'));
    fields.memo.setPlainText(full);
    fields.memo.moveCursor(QTextCursor::End);
    TGuardedText text(QString(), PastedLength);
    ASSERT_TRUE(text.Mapped());
    QGuiApplication::clipboard()->setMimeData(text.MimeData());
    // The box's Paste (a key typed into a full box would be refused before it pastes).
    fields.memo.paste();
    EXPECT_FALSE(text.RestRead());
    EXPECT_EQ(fields.memo.toPlainText(), full);
    QGuiApplication::clipboard()->clear();
}

} // namespace
