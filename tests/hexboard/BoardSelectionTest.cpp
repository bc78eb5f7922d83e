#include "BoardCopy.h"
#include "HexBoardModel.h"
#include "SendText.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <string>

namespace {

// 19 columns and 11 rows.
constexpr int DesignedWidth = 346;
constexpr int DesignedHeight = 193;

// A board that remembers every byte appended, so what a selection holds can be told from the
// stream: byte number k of the stream is stream[k].
struct Board {
    Board() { model.SetBounds(DesignedWidth, DesignedHeight); }
    void Append(const std::string &bytes, TByteKind kind = bkReceived) {
        for (std::size_t done = 0; done < bytes.size(); done += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, bytes.size() - done);
            model.AddBytes(reinterpret_cast<const std::uint8_t *>(bytes.data()) + done, kind,
                           int(n));
        }
        stream += bytes;
    }
    void Append(int n, TByteKind kind = bkReceived) {
        std::string bytes(std::size_t(n), '\0');
        for (int i = 0; i < n; ++i) {
            // Not a multiple of 256, so that a byte shifted by a drop of 2048 looks different.
            bytes[std::size_t(i)] = char((stream.size() + std::size_t(i)) % 251);
        }
        Append(bytes, kind);
    }
    // The stream's bytes numbered first..last, both included.
    std::string Stream(std::uint64_t first, std::uint64_t last) const {
        return stream.substr(std::size_t(first), std::size_t(last - first + 1));
    }
    THexBoardModel model;
    std::string stream;
};

// Selection belongs to the bytes: appending (with the view following and scrolling), moving the
// view and new bounds leave it on the same bytes.
TEST(BoardSelection, StaysOnItsBytesAcrossAppendsScrollsAndResizes) {
    Board b;
    b.Append(300);
    b.model.Select(120, 100);
    const std::string selected = b.Stream(100, 120);
    ASSERT_EQ(b.model.SelectedBytes(), selected);
    EXPECT_EQ(b.model.SelectionStart(), 100);
    EXPECT_EQ(b.model.SelectionEnd(), 121);
    EXPECT_EQ(b.model.SelectionAnchor(), 120);
    EXPECT_EQ(b.model.SelectionCaret(), 100);

    const int before = b.model.Position();
    b.Append(3000, bkSent);
    ASSERT_NE(b.model.Position(), before) << "the view followed the new bytes";
    b.model.SetPosition(0);
    b.model.SetBounds(1000, 700);
    b.model.SetBounds(21, 19);
    for (const THexBoardModel *m : {&b.model}) {
        EXPECT_EQ(m->SelectionStart(), 100);
        EXPECT_EQ(m->SelectionEnd(), 121);
        EXPECT_EQ(m->SelectedBytes(), selected);
        EXPECT_TRUE(m->IsSelected(100));
        EXPECT_TRUE(m->IsSelected(120));
        EXPECT_FALSE(m->IsSelected(99));
        EXPECT_FALSE(m->IsSelected(121));
    }
}

// Dropping the oldest bytes takes the dropped ones out of the selection; a selection of dropped
// bytes only is gone.
TEST(BoardSelection, DroppingTheOldestCutsIntoTheSelection) {
    struct Case {
        const char *name;
        int anchor, caret;      // cells selected on a full board
        bool kept;              // whether a selection is left after one drop
        int start, end;         // what it is then, as cells
        std::uint64_t from, to; // and as byte numbers of the stream, both included
    };
    const Case cases[] = {
        {"all dropped", 10, 2047, false, 0, 0, 0, 0},
        {"cut at the front", 2000, 2100, true, 0, 53, 2048, 2100},
        {"caret before the anchor, cut", 3000, 5, true, 0, 953, 2048, 3000},
        {"after the dropped bytes: moves with them", 4000, 4009, true, 1952, 1962, 4000, 4009},
        {"the whole board", 0, 10239, true, 0, 8192, 2048, 10239},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.Append(10240);
        b.model.Select(c.anchor, c.caret);
        b.Append(1, bkSent); // one byte more drops the oldest 2048
        ASSERT_EQ(b.model.DroppedBytes(), 2048u);
        ASSERT_EQ(b.model.HasSelection(), c.kept);
        if (!c.kept) {
            EXPECT_EQ(b.model.SelectedBytes(), std::string());
            continue;
        }
        EXPECT_EQ(b.model.SelectionStart(), c.start);
        EXPECT_EQ(b.model.SelectionEnd(), c.end);
        EXPECT_EQ(b.model.SelectedBytes(), b.Stream(c.from, c.to));
    }

    // Drops that go on through many rounds of the storage keep it on its bytes until they go.
    Board b;
    b.Append(10240);
    b.model.Select(9000, 9100);
    const std::string selected = b.Stream(9000, 9100);
    for (int round = 0; round < 3; ++round) {
        b.Append(2048);
        ASSERT_TRUE(b.model.HasSelection()) << "round " << round;
        EXPECT_EQ(b.model.SelectedBytes(), selected);
    }
    b.Append(2048);
    b.Append(2048);
    EXPECT_FALSE(b.model.HasSelection()) << "every selected byte was dropped";
}

// Clicks, Shift+clicks and Shift+arrows: the anchor stays, the caret moves, both stay within the
// stored bytes.
TEST(BoardSelection, AnchorAndCaretStayWithinTheStoredBytes) {
    Board empty;
    empty.model.SelectAll();
    EXPECT_FALSE(empty.model.HasSelection());
    EXPECT_EQ(empty.model.MoveCaret(1), -1);
    empty.model.ExtendSelection(5);
    EXPECT_FALSE(empty.model.HasSelection());

    Board b;
    b.Append(50);
    b.model.SetAnchor(10);
    EXPECT_FALSE(b.model.HasSelection()) << "a click selects nothing";
    b.model.ExtendSelection(4);
    EXPECT_EQ(b.model.SelectionStart(), 4);
    EXPECT_EQ(b.model.SelectionEnd(), 11);
    b.model.ExtendSelection(500);
    EXPECT_EQ(b.model.SelectionEnd(), 50) << "past the stored bytes: the last one";
    EXPECT_EQ(b.model.MoveCaret(-19), 30);
    EXPECT_EQ(b.model.SelectedBytes(), b.Stream(10, 30));
    EXPECT_EQ(b.model.MoveCaret(-100), 0);
    EXPECT_EQ(b.model.SelectedBytes(), b.Stream(0, 10));

    b.model.SetAnchor(200);
    EXPECT_EQ(b.model.SelectionAnchor(), 49) << "a click past the bytes anchors at the last";
    EXPECT_EQ(b.model.MoveCaret(-1), 48);
    EXPECT_EQ(b.model.SelectedBytes(), b.Stream(48, 49));

    b.model.SelectAll();
    EXPECT_EQ(b.model.SelectedBytes(), b.stream);
    b.model.ClearSelection();
    EXPECT_EQ(b.model.SelectionSize(), 0);
}

// The three copy forms and the raw bytes, for the bytes a selection gives; the escape form parses
// back to the same bytes in the send box's language.
TEST(BoardSelection, CopyFormsOfTheSelectedBytes) {
    struct Case {
        const char *name;
        std::string received, sent; // appended in this order
        int anchor, caret;          // -1: nothing selected; -2: select all
        std::string hex, cArray, escapes;
    };
    const Case cases[] = {
        {"nothing selected", "AB", "", -1, -1, "", "{ }", ""},
        {"one byte", "A", "", 0, 0, "41", "{ 0x41 }", "{41}"},
        {"0x00 and 0xFF", std::string("\x00\xFF", 2), "", 0, 1, "00 FF", "{ 0x00, 0xFF }",
         "{00 FF}"},
        {"mixed directions",
         "\x02"
         "AB",
         "\x03", 0, 3, "02 41 42 03", "{ 0x02, 0x41, 0x42, 0x03 }", "{02 41 42 03}"},
        {"caret before the anchor", "0123", "", 3, 1, "31 32 33", "{ 0x31, 0x32, 0x33 }",
         "{31 32 33}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.Append(c.received, bkReceived);
        b.Append(c.sent, bkSent);
        if (c.anchor >= 0) {
            b.model.Select(c.anchor, c.caret);
        }
        const std::string bytes = b.model.SelectedBytes();
        EXPECT_EQ(CopyText(bytes, TCopyFormat::Hex).toStdString(), c.hex);
        EXPECT_EQ(CopyText(bytes, TCopyFormat::CArray).toStdString(), c.cArray);
        EXPECT_EQ(CopyText(bytes, TCopyFormat::Escapes).toStdString(), c.escapes);
        EXPECT_EQ(ParseSendText(c.escapes), bytes);
        for (const TCopyFormat format :
             {TCopyFormat::Hex, TCopyFormat::CArray, TCopyFormat::Escapes}) {
            const std::unique_ptr<QMimeData> data(CopyMimeData(bytes, format));
            EXPECT_EQ(data->text(), CopyText(bytes, format));
            EXPECT_EQ(data->data(OctetStreamType()).toStdString(), bytes);
        }
    }

    // The whole board: 10240 bytes, the last of them 10239 % 251 = 0xC7.
    Board b;
    b.Append(10240);
    b.model.SelectAll();
    const std::string all = b.model.SelectedBytes();
    ASSERT_EQ(all.size(), 10240u);
    const QString hex = CopyText(all, TCopyFormat::Hex);
    EXPECT_EQ(hex.size(), 3 * 10240 - 1);
    EXPECT_TRUE(hex.startsWith(QStringLiteral("00 01 02"))) << hex.left(20).toStdString();
    EXPECT_TRUE(hex.endsWith(QStringLiteral("C5 C6 C7"))) << hex.right(20).toStdString();
    const QString cArray = CopyText(all, TCopyFormat::CArray);
    EXPECT_EQ(cArray.count(QStringLiteral("0x")), 10240);
    EXPECT_TRUE(cArray.startsWith(QStringLiteral("{ 0x00, ")));
    EXPECT_TRUE(cArray.endsWith(QStringLiteral(", 0xC7 }")));
    EXPECT_EQ(ParseSendText(CopyText(all, TCopyFormat::Escapes).toStdString()), all);
}

// Finding: text and bytes, matches across blocks, none, and going round at either end.
TEST(BoardSelection, FindGoesRoundInBothDirections) {
    Board b;
    b.Append("OK\r\nERROR\r\n");
    b.Append("O", bkSent);       // a match that starts in one block ...
    b.Append("K\r", bkReceived); // ... and ends in another, of the other direction
    b.Append("\n\xff"
             "OK");

    struct Case {
        const char *name;
        std::string pattern;
        int from;
        bool forward;
        int index, number, count;
    };
    const Case cases[] = {
        {"text, first", "OK", 0, true, 0, 1, 3},
        {"text, next after the first", "OK", 1, true, 11, 2, 3},
        {"a match that spans two blocks", "OK\r\n", 1, true, 11, 2, 2},
        {"bytes", "\r\n", 3, true, 9, 2, 3},
        {"a single byte 0xFF", "\xff", 0, true, 15, 1, 1},
        {"forward past the last goes round to the first", "OK", 17, true, 0, 1, 3},
        {"backward from the start goes round to the last", "OK", -1, false, 16, 3, 3},
        {"backward before the last", "OK", 15, false, 11, 2, 3},
        {"backward from a match finds it", "OK", 11, false, 11, 2, 3},
        {"no match", "OKAY", 0, true, -1, 0, 0},
        {"nothing to look for", "", 0, true, -1, 0, 0},
        {"longer than the board", std::string(40, 'O'), 0, true, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const THexBoardModel::TMatch match = b.model.Find(c.pattern, c.from, c.forward);
        EXPECT_EQ(match.Index, c.index);
        EXPECT_EQ(match.Number, c.number);
        EXPECT_EQ(match.Count, c.count);
    }
    // Matches may overlap.
    Board ones;
    ones.Append("aaaa");
    EXPECT_EQ(ones.model.MatchStarts("aa"), (std::vector<int>{0, 1, 2}));
}

// A find holds the view: new bytes no longer scroll it, as when the user has scrolled back; going
// to the end follows them again.
TEST(BoardSelection, AHeldViewStaysUntilItGoesToTheEnd) {
    Board b;
    b.Append(200);
    ASSERT_TRUE(b.model.IsCellVisible(b.model.ByteCount()));
    b.model.HoldView();
    const int position = b.model.Position();
    b.Append(500);
    EXPECT_EQ(b.model.Position(), position);
    b.model.SetBounds(400, 300);
    EXPECT_EQ(b.model.FirstVisibleCell() / b.model.ColCount(), b.model.Position());
    EXPECT_LE(b.model.FirstVisibleCell(), 0) << "the top byte stays in the top row";

    EXPECT_TRUE(b.model.ScrollToEnd());
    EXPECT_FALSE(b.model.Held());
    const int atEnd = b.model.Position();
    b.Append(2000);
    EXPECT_GT(b.model.Position(), atEnd) << "following again";
}

// Bringing cells into view moves the view the least, and not at all for cells in view.
TEST(BoardSelection, ShowCellsMovesTheViewTheLeast) {
    Board b;
    b.Append(5000);
    b.model.SetPosition(100); // rows 100..110, cells 1900..2108
    EXPECT_FALSE(b.model.ShowCells(1900, 1910));
    EXPECT_EQ(b.model.Position(), 100);
    EXPECT_TRUE(b.model.ShowCells(2109, 2110)) << "the row below comes in at the bottom";
    EXPECT_EQ(b.model.Position(), 101);
    EXPECT_TRUE(b.model.ShowCells(100, 120)) << "rows above come in at the top";
    EXPECT_EQ(b.model.Position(), 5);
    EXPECT_TRUE(b.model.ShowCells(1000, 1000 + 19 * 20)) << "taller than the view: its top";
    EXPECT_EQ(b.model.Position(), 1000 / 19);
}

} // namespace
