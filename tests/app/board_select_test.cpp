#include "WindowFixture.h"

#include "HexCrtBoard.h"
#include "SendMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

namespace {

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class BoardSelectTest : public WindowFixture {
protected:
    // A window with port 1 open and `bytes` received from the peer, shown on the board.
    TfrmMain &WindowWith(const QByteArray &bytes) {
        TfrmMain &w = MakeWindow();
        EXPECT_TRUE(OpenPortNow(w, 1));
        peer1.peerWrite(bytes);
        EXPECT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == bytes.size(); }));
        return w;
    }
    // Runs the board menu's item with this text.
    static bool Trigger(TfrmMain &w, const QString &text) {
        QMenu menu;
        w.FillHexBoardMenu(menu);
        for (QAction *item : menu.actions()) {
            if (item->text() == text && item->isEnabled()) {
                item->trigger();
                return true;
            }
        }
        return false;
    }
    static QByteArray Bytes(const std::string &bytes) {
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
};

// The board's menu: the copy, send-box and save items want a selection; find and capture do not.
TEST_F(BoardSelectTest, TheMenuOffersSelectionItemsOnlyWithASelection) {
    TfrmMain &w = WindowWith("hello");
    const auto items = [&] {
        QMenu menu;
        w.FillHexBoardMenu(menu);
        QStringList enabled;
        QStringList all;
        for (QAction *item : menu.actions()) {
            if (!item->isSeparator()) {
                all.append(item->text());
                if (item->isEnabled()) {
                    enabled.append(item->text());
                }
            }
        }
        return std::make_pair(all, enabled);
    };
    const QStringList all{QStringLiteral("&Copy"),
                          QStringLiteral("Copy as C &array"),
                          QStringLiteral("Copy as &escapes"),
                          QStringLiteral("Put into &send box"),
                          QStringLiteral("Save &bytes as\u2026"),
                          QStringLiteral("&Find\u2026"),
                          QStringLiteral("Start ca&pture\u2026")};
    EXPECT_EQ(items().first, all);
    EXPECT_EQ(items().second,
              (QStringList{QStringLiteral("&Find\u2026"), QStringLiteral("Start ca&pture\u2026")}));
    w.HexBoard->Select(1, 3);
    EXPECT_EQ(items().second, all);

    ASSERT_TRUE(Trigger(w, QStringLiteral("Copy as C &array")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("{ 0x65, 0x6C, 0x6C }"));
    ASSERT_TRUE(Trigger(w, QStringLiteral("&Copy")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("65 6C 6C"));
    EXPECT_EQ(
        QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("application/octet-stream")),
        QByteArray("ell"));

    // While the port is closed the send box takes no text, so nothing is put into it.
    w.ClosePort();
    w.UpdateSendState();
    EXPECT_FALSE(items().second.contains(QStringLiteral("Put into &send box")));
}

// Bytes selected on the board, copied as escapes, pasted into the send box and sent: the peer
// receives exactly the selected bytes, received and sent ones, zero and 0xFF among them.
TEST_F(BoardSelectTest, EscapesCopiedFromTheBoardSendTheSameBytes) {
    const QByteArray frame("\x02"
                           "A^~{}:\x00\xff\r\n\x03",
                           12);
    TfrmMain &w = WindowWith(QByteArray("noise") + frame);
    // A sent byte after the received frame, selected with it.
    w.mem->setPlainText(QStringLiteral("~7E"));
    QTest::keyClick(w.mem, Qt::Key_Return);
    ASSERT_EQ(peer1.peerRead(1, std::chrono::seconds(5)), QByteArray("~"));
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == 18; }));
    w.HexBoard->Select(5, 17);
    const QByteArray selected = Bytes(w.HexBoard->SelectedBytes());
    ASSERT_EQ(selected, frame + "~");

    ASSERT_TRUE(Trigger(w, QStringLiteral("Copy as &escapes")));
    w.mem->clear();
    w.mem->paste();
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("{02 41 5E 7E 7B 7D 3A 00 FF 0D 0A 03 7E}"));
    QTest::keyClick(w.mem, Qt::Key_Return);
    EXPECT_EQ(peer1.peerRead(std::size_t(selected.size()), std::chrono::seconds(5)), selected);
    EXPECT_TRUE(peer1.peerReadAvailable(std::chrono::milliseconds(100)).isEmpty());

    // "Put into send box" puts the same text at the send box's cursor, and it sends the same.
    w.mem->setPlainText(QStringLiteral("AB"));
    QTextCursor cursor = w.mem->textCursor();
    cursor.setPosition(1);
    w.mem->setTextCursor(cursor);
    w.HexBoard->Select(5, 6);
    ASSERT_TRUE(Trigger(w, QStringLiteral("Put into &send box")));
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("A{02 41}B"));
    QTest::keyClick(w.mem, Qt::Key_Return);
    EXPECT_EQ(peer1.peerRead(4, std::chrono::seconds(5)), QByteArray("A\x02"
                                                                     "AB"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// What does not fit the send box's limit is refused with a box and the box is left as it was.
TEST_F(BoardSelectTest, PuttingMoreThanTheSendBoxTakesIsRefused) {
    TfrmMain &w = WindowWith(QByteArray(20, 'x'));
    ASSERT_EQ(w.mem->MaxLength(), 3996);
    const QString nearlyFull(3996 - 30, QLatin1Char('a'));
    w.mem->setPlainText(nearlyFull);
    w.mem->moveCursor(QTextCursor::End);
    w.HexBoard->Select(0, 9); // 10 bytes: "{" + 29 characters + "}" = 31 characters
    ASSERT_TRUE(Trigger(w, QStringLiteral("Put into &send box")));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains(QStringLiteral("room for 30")))
        << errors.first().toStdString();
    EXPECT_EQ(w.mem->toPlainText(), nearlyFull);

    w.HexBoard->Select(0, 8); // 9 bytes: 28 characters
    ASSERT_TRUE(Trigger(w, QStringLiteral("Put into &send box")));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(w.mem->toPlainText().size(), 3996 - 2);
}

// "Save bytes as" writes the selected bytes raw to the file chosen in the dialog; a file that
// cannot be written is told in a box.
TEST_F(BoardSelectTest, SavedBytesAreTheSelectedOnesRaw) {
    const QByteArray frame("\x00\x01\xfe\xff"
                           "data\r\n",
                           10);
    TfrmMain &w = WindowWith(QByteArray("pre") + frame + "post");
    w.HexBoard->Select(3, 12);
    ASSERT_TRUE(Trigger(w, QStringLiteral("Save &bytes as\u2026")));
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (dialog = w.findChild<QFileDialog *>()) != nullptr; }));
    const QString path = workDir.filePath(QStringLiteral("frame.bin"));
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept(); // the button's slot
    w.WaitForFileWrites();
    EXPECT_EQ(ReadFile(path), frame);

    w.WriteBytesFile(workDir.filePath(QStringLiteral("no such folder/frame.bin")), frame);
    w.WaitForFileWrites();
    ASSERT_TRUE(WaitFor([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(errors.first().contains(QStringLiteral("no such folder")))
        << errors.first().toStdString();
}

// The find field reads the send box's language: control characters, hexadecimal bytes.
TEST_F(BoardSelectTest, FindTakesTheSendBoxLanguage) {
    TfrmMain &w = WindowWith(QByteArray("AT\r\nOK\r\n\xff"));
    ASSERT_TRUE(Trigger(w, QStringLiteral("&Find\u2026")));
    ASSERT_TRUE(w.HexBoard->FindShown());
    struct Case {
        const char *text;
        QByteArray found;
    };
    const Case cases[] = {{"OK^M", "OK\r"}, {"{0D 0A}", "\r\n"}, {"~ff", "\xff"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        w.HexBoard->FindField()->setText(QString::fromLatin1(c.text));
        ASSERT_TRUE(w.HexBoard->FindMatch(true, false));
        EXPECT_EQ(Bytes(w.HexBoard->SelectedBytes()), c.found);
    }
}

} // namespace
