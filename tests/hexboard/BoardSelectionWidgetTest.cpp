#include "HexBoardAccessible.h"
#include "HexCrtBoard.h"
#include "SendText.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Orange = qRgb(220, 102, 0);
constexpr QRgb Grey = qRgb(168, 168, 168);

// A shown, active board of the designed size (19 x 11 cells) with its scroll bar, whose find
// field reads the send box's language.
struct ShownBoard {
    ShownBoard() {
        board.AttachScrollBar(&bar);
        board.resize(346, 193);
        board.SetFindParser([](const QString &text) { return ParseSendText(text.toStdString()); });
        board.show();
        board.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&board));
    }
    void Receive(const QByteArray &bytes) { board.AddText(bytes, bkReceived); }
    void Send(const QByteArray &bytes) { board.AddText(bytes, bkSent); }
    QScrollBar bar{Qt::Vertical};
    THexCrtBoard board;
};

// The middle of the cell at index, which must be in view.
QPoint CellCentre(const THexCrtBoard &board, int index) { return board.CellRect(index).center(); }

// The cells as a plain painter writes them, selected ones in their colour with black digits.
QImage ReferenceImage(const THexCrtBoard &board) {
    QImage image(board.size(), QImage::Format_RGB32);
    image.fill(Black);
    QPainter painter(&image);
    painter.setFont(board.CellFont());
    const THexBoardModel &model = board.Model();
    int index = model.FirstVisibleCell();
    for (int r = 0; r < model.RowCount(); ++r) {
        for (int c = 0; c < model.ColCount(); ++c, ++index) {
            if (index >= model.ByteCount()) {
                return image;
            }
            const QColor colour(model.CellKind(index) == bkSent ? Grey : Orange);
            const QRect cell(3 + 18 * c, 3 + 16 * r, 18, 16);
            if (model.IsSelected(index)) {
                painter.fillRect(cell, colour);
                painter.setPen(QColor(Black));
            } else {
                painter.setPen(colour);
            }
            painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop,
                             QString::asprintf("%02X", model.CellByte(index)));
        }
    }
    return image;
}

void ExpectShowsItsCells(THexCrtBoard &board, const char *when) {
    SCOPED_TRACE(when);
    const QImage shown = board.RenderedImage();
    EXPECT_TRUE(shown == ReferenceImage(board));
}

// Selected cells are drawn in their byte's colour with black digits, in every way the image is
// brought up to date: a new selection, one that grows and shrinks, bytes appended, the view
// moved by rows and elsewhere, the oldest bytes dropped, and the selection cleared.
TEST(BoardSelectionWidget, SelectedCellsAreDrawnInverted) {
    ShownBoard s;
    s.Receive("\x02"
              "AB");
    s.Send("\x03");
    const QImage plain = s.board.RenderedImage();
    s.board.Select(1, 3);
    const QImage selected = s.board.RenderedImage();
    ExpectShowsItsCells(s.board, "received and sent cells selected");
    // Cell 1 (received) is orange under its digits, cell 3 (sent) grey; cell 0 stays black.
    EXPECT_EQ(selected.pixel(3 + 18 + 1, 4), Orange);
    EXPECT_EQ(selected.pixel(3 + 18 * 3 + 1, 4), Grey);
    EXPECT_EQ(selected.pixel(3 + 1, 4), Black);

    s.board.Select(0, 1);
    ExpectShowsItsCells(s.board, "shrunk to other cells");
    s.Receive(QByteArray(300, 'x'));
    ExpectShowsItsCells(s.board, "bytes appended, the view following by rows");
    s.board.Select(250, 290);
    ExpectShowsItsCells(s.board, "selected in view after following");
    s.bar.setValue(0);
    ExpectShowsItsCells(s.board, "scrolled back to the top");
    s.bar.setValue(12);
    ExpectShowsItsCells(s.board, "scrolled down by rows");
    s.Receive(QByteArray(10240, 'y'));
    ExpectShowsItsCells(s.board, "the oldest bytes dropped");
    s.board.SelectAll();
    ExpectShowsItsCells(s.board, "everything selected");
    s.board.ClearSelection();
    ExpectShowsItsCells(s.board, "cleared");

    // Nothing selected draws exactly what the board drew before anything was selected.
    ShownBoard again;
    again.Receive("\x02"
                  "AB");
    again.Send("\x03");
    again.board.Select(0, 2);
    again.board.RenderedImage();
    again.board.ClearSelection();
    EXPECT_TRUE(again.board.RenderedImage() == plain);
}

// The mouse: press and drag selects the cells between in board order, a click without a drag
// clears, Shift+click extends, and a right click keeps the selection only inside it.
TEST(BoardSelectionWidget, MouseSelectsClearsAndExtends) {
    ShownBoard s;
    s.Receive(QByteArray("0123456789abcdefghijklmnopqrstuvwxyz"));
    THexCrtBoard &b = s.board;

    // From cell 21 (second row) back up to cell 3: the bytes 3..21.
    QTest::mousePress(&b, Qt::LeftButton, {}, CellCentre(b, 21));
    QTest::mouseMove(&b, CellCentre(b, 10));
    QTest::mouseMove(&b, CellCentre(b, 3));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, CellCentre(b, 3));
    EXPECT_TRUE(b.hasFocus()) << "a click gives the board the focus";
    EXPECT_EQ(b.SelectedBytes(), "3456789abcdefghijkl");

    QTest::mouseClick(&b, Qt::RightButton, {}, CellCentre(b, 5));
    EXPECT_EQ(b.SelectedBytes(), "3456789abcdefghijkl") << "right click inside keeps it";
    QTest::mouseClick(&b, Qt::RightButton, {}, CellCentre(b, 30));
    EXPECT_FALSE(b.HasSelection()) << "right click outside clears it";

    QTest::mouseClick(&b, Qt::LeftButton, {}, CellCentre(b, 2));
    EXPECT_FALSE(b.HasSelection()) << "a click without a drag selects nothing";
    QTest::mouseClick(&b, Qt::LeftButton, Qt::ShiftModifier, CellCentre(b, 5));
    EXPECT_EQ(b.SelectedBytes(), "2345");
    QTest::mouseClick(&b, Qt::LeftButton, Qt::ShiftModifier, CellCentre(b, 0));
    EXPECT_EQ(b.SelectedBytes(), "012") << "Shift+click extends from the same anchor";
    QTest::mouseClick(&b, Qt::LeftButton, {}, CellCentre(b, 7));
    EXPECT_FALSE(b.HasSelection());

    // Dragging past the stored bytes ends the selection at the last one.
    QTest::mousePress(&b, Qt::LeftButton, {}, CellCentre(b, 30));
    QTest::mouseMove(&b, QPoint(b.width() - 2, b.height() - 2));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(b.width() - 2, b.height() - 2));
    EXPECT_EQ(b.SelectedBytes(), "uvwxyz");

    // Dragging below the board scrolls it a row at a time, and the selection goes with it.
    s.Receive(QByteArray(1000, 'z'));
    s.bar.setValue(0);
    QTest::mousePress(&b, Qt::LeftButton, {}, CellCentre(b, 2));
    QTest::mouseMove(&b, QPoint(40, b.height() + 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.Position() >= 3; }));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(40, b.height() + 20));
    const int position = b.Position();
    EXPECT_EQ(s.bar.value(), position);
    EXPECT_EQ(b.Model().SelectionStart(), 2);
    EXPECT_EQ(b.Model().SelectionEnd(), (position + 10) * 19 + 3) << "to the bottom row's cell";
}

// Keys on the focused board: Ctrl+A, Shift+arrows, Ctrl+C with the text and the raw bytes, and
// Escape.
TEST(BoardSelectionWidget, KeysSelectAndCopy) {
    ShownBoard s;
    s.Receive(QByteArray("\x00\xff"
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                         28));
    THexCrtBoard &b = s.board;
    QTest::mouseClick(&b, Qt::LeftButton, {}, CellCentre(b, 1));
    ASSERT_TRUE(b.hasFocus());

    QTest::keyClick(&b, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&b, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(b.SelectedBytes(), "\xff"
                                 "AB");
    QTest::keyClick(&b, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), QStringLiteral("FF 41 42"));
    EXPECT_EQ(copied->data(QStringLiteral("application/octet-stream")), QByteArray("\xff"
                                                                                   "AB"));

    QTest::keyClick(&b, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(b.Model().SelectionCaret(), 3 + 19);
    QTest::keyClick(&b, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&b, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&b, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&b, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(b.SelectedBytes(), std::string("\x00\xff", 2));

    QTest::keyClick(&b, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(b.Model().SelectionSize(), 28);
    QTest::keyClick(&b, Qt::Key_Escape);
    EXPECT_FALSE(b.HasSelection());
}

// The find field: Ctrl+F brings it with the focus, text and bytes in the send box's language are
// found, Enter and F3 go on, Shift goes back, both go round, the count shows, Escape closes it,
// and the view stays with the match until a double-click goes to the end.
TEST(BoardSelectionWidget, FindFieldFindsTextAndBytesAndHoldsTheView) {
    ShownBoard s;
    THexCrtBoard &b = s.board;
    s.Receive(QByteArray("OK\r\n") + QByteArray(400, '.'));
    s.Send(QByteArray("AT\r"));
    s.Receive(QByteArray("O"));
    s.Receive(QByteArray("K\r\n\xff"));
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(&b, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(b.FindShown());
    QLineEdit *field = b.FindField();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->parentWidget()->geometry().bottom(), b.height() - 1)
        << "over the board's lower edge";

    QTest::keyClicks(field, QStringLiteral("OK^M"));
    // Typing finds from the view: the first match in view is the last one.
    EXPECT_EQ(b.Model().SelectionStart(), 407);
    EXPECT_EQ(b.FindCountText(), QStringLiteral("2 of 2"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(b.Model().SelectionStart(), 0) << "Enter goes round to the first";
    EXPECT_EQ(b.Position(), 0) << "the match was scrolled into view";
    EXPECT_EQ(b.FindCountText(), QStringLiteral("1 of 2"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(b.Model().SelectionStart(), 407) << "Shift+Enter goes round to the last";
    QTest::keyClick(field, Qt::Key_F3);
    EXPECT_EQ(b.Model().SelectionStart(), 0);
    QTest::keyClick(field, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(b.Model().SelectionStart(), 407);

    field->clear();
    QTest::keyClicks(field, QStringLiteral("{0D 0A}"));
    EXPECT_EQ(b.SelectedBytes(), "\r\n");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(b.FindCountText(), QStringLiteral("1 of 2"));
    field->clear();
    QTest::keyClicks(field, QStringLiteral("~ff"));
    EXPECT_EQ(b.Model().SelectionStart(), 411);
    EXPECT_EQ(b.FindCountText(), QStringLiteral("1 of 1"));
    field->clear();
    QTest::keyClicks(field, QStringLiteral("NOT THERE"));
    EXPECT_EQ(b.FindCountText(), QStringLiteral("No match"));
    EXPECT_FALSE(b.HasSelection()) << "no match selects nothing";

    // Held: new bytes do not move the view, although the end is in it.
    ASSERT_TRUE(b.IsCellVisible(b.ByteCount()));
    const int position = b.Position();
    s.Receive(QByteArray(600, '-'));
    EXPECT_EQ(b.Position(), position);

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(b.FindShown());
    EXPECT_TRUE(b.hasFocus()) << "the focus goes back to the board";
    // F3 on the board goes on with the field's text.
    field->setText(QStringLiteral("OK"));
    QTest::keyClick(&b, Qt::Key_F3);
    EXPECT_EQ(b.SelectedBytes(), "OK");

    QTest::mouseDClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(b.Model().Held());
    const int atEnd = b.Position();
    s.Receive(QByteArray(600, '-'));
    EXPECT_GT(b.Position(), atEnd) << "after a double-click the board follows again";
}

// A match is brought above the find field, which covers the board's bottom row; when the text
// no longer matches, nothing stays selected, so Ctrl+C copies nothing that does not match.
TEST(BoardSelectionWidget, FindShowsTheMatchAboveTheFieldAndNoMatchSelectsNothing) {
    ShownBoard s;
    THexCrtBoard &b = s.board;
    QByteArray bytes(3000, '.');
    const int bottomRowMatch = 110 * 19 + 5; // in the bottom row of a view at row 100
    bytes.replace(bottomRowMatch, 2, "OK");
    s.Receive(bytes);
    s.bar.setValue(100);
    ASSERT_TRUE(b.IsCellVisible(bottomRowMatch));
    b.ShowFind();
    QLineEdit *field = b.FindField();
    const QRect strip = field->parentWidget()->geometry();
    ASSERT_LT(strip.top(), b.CellRect(bottomRowMatch).bottom()) << "the field covers the match";

    QTest::keyClicks(field, QStringLiteral("OK"));
    ASSERT_EQ(b.Model().SelectionStart(), bottomRowMatch);
    ASSERT_TRUE(b.IsCellVisible(bottomRowMatch + 1));
    EXPECT_LT(b.CellRect(bottomRowMatch + 1).bottom(), strip.top()) << "above the field";
    const int rowsAbove = (strip.top() - 3) / 16;
    EXPECT_EQ(b.Position(), 110 - rowsAbove + 1) << "moved the least";

    QGuiApplication::clipboard()->setText(QStringLiteral("copied before"));
    QTest::keyClicks(field, QStringLiteral("X"));
    EXPECT_EQ(b.FindCountText(), QStringLiteral("No match"));
    EXPECT_FALSE(b.HasSelection());
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(b.hasFocus());
    QTest::keyClick(&b, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copied before"));
}

// Typing in the find field searches from the top of the view; while the selected match is in
// view it searches from that match, so that a longer or shorter text keeps the match the user is
// at as long as it still matches.
TEST(BoardSelectionWidget, TypingFindsFromTheViewOrTheMatchInIt) {
    ShownBoard s;
    THexCrtBoard &b = s.board;
    QByteArray bytes(5000, '.');
    bytes.replace(100, 3, "OK1");
    bytes.replace(3950, 3, "OK2");
    bytes.replace(4000, 3, "OK1");
    s.Receive(bytes);
    s.bar.setValue(0);
    b.ShowFind();
    QLineEdit *field = b.FindField();

    QTest::keyClicks(field, QStringLiteral("OK"));
    ASSERT_EQ(b.Model().SelectionStart(), 100);
    // The user scrolls away from the match, to the view that holds the other two.
    s.bar.setValue(3940 / 19);
    ASSERT_FALSE(b.IsCellVisible(100));
    QTest::keyClicks(field, QStringLiteral("1"));
    EXPECT_EQ(b.Model().SelectionStart(), 4000) << "from the top of the view, not the old match";
    EXPECT_EQ(b.Position(), 3940 / 19) << "a match in view moves nothing";

    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(b.Model().SelectionStart(), 4000) << "the match in view still matches: kept";
    EXPECT_EQ(b.FindCountText(), QStringLiteral("3 of 3"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(b.Model().SelectionStart(), 3950);
    QTest::keyClicks(field, QStringLiteral("2"));
    EXPECT_EQ(b.Model().SelectionStart(), 3950);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("1"));
    EXPECT_EQ(b.Model().SelectionStart(), 4000) << "on from the match to the next that matches";
}

// Assistive technologies read the visible cells and the selection as text.
TEST(BoardSelectionWidget, AccessibleTextIsTheVisibleCellsAndTheSelection) {
    ShownBoard s;
    THexCrtBoard &b = s.board;
    QByteArray bytes;
    for (int i = 0; i < 21; ++i) {
        bytes += char(0x30 + i);
    }
    s.Receive(bytes);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&b);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Hex board"));
    QAccessibleTextInterface *text = face->textInterface();
    ASSERT_NE(text, nullptr);
    const QString shown = QStringLiteral("30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42"
                                         "\n43 44");
    EXPECT_EQ(text->characterCount(), shown.size());
    EXPECT_EQ(text->text(0, text->characterCount()), shown);
    EXPECT_EQ(face->text(QAccessible::Value), shown);
    EXPECT_EQ(text->selectionCount(), 0);
    EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("No bytes selected"));

    b.Select(18, 20);
    int start = -1;
    int end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(shown.mid(start, end - start), QStringLiteral("42\n43 44"));
    EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("3 bytes selected: 42 43 44"));

    // Selecting through the interface selects the cells on the board.
    text->setSelection(0, 3, 8);
    EXPECT_EQ(b.SelectedBytes(), "12");
    EXPECT_EQ(face->role(), QAccessible::EditableText);
    EXPECT_TRUE(face->state().readOnly);

    // Scrolled away from the selection: the text is what is in view, with no selection in it.
    s.Receive(QByteArray(400, 'z'));
    EXPECT_EQ(text->selectionCount(), 0);
    EXPECT_TRUE(text->text(0, 2) == QStringLiteral("7A"));
}

} // namespace
