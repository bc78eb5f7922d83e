/*
 * Drives a THexCrtBoard through appended bytes, its scroll bar, resizes and events sent straight
 * to it, then checks the position, stored cells, tool tips and pixels that result. The pixel
 * checks rest on one yardstick: ReferenceImage redraws the visible cells from the model with a
 * fresh painter, and the board's own image must equal it exactly. Appending alone draws nothing,
 * so a test about reusing an earlier image has to call RenderedImage before it makes its change. A
 * QApplication must exist before the first board is built.
 */
#include "HexCrtBoard.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// qRgb sets alpha to 255, which is also what pixel() returns for a Format_RGB32 image, so these
// values can be compared with pixels directly. Received bytes are orange, sent bytes grey.
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Orange = qRgb(220, 102, 0);
constexpr QRgb Grey = qRgb(168, 168, 168);

// A shown board of the designed size (19 x 11 cells) with its scroll bar attached first, as
// the main window builds it.
struct ShownBoard {
    // After a margin of 3 pixels the default width holds (346 - 3) / 18 = 19 whole columns and the
    // default height (193 - 3) / 16 = 11 whole rows; the 1 and 14 pixels left over belong to no
    // cell.
    explicit ShownBoard(int width = 346, int height = 193) {
        board.AttachScrollBar(&bar);
        board.resize(width, height);
        board.show();
    }
    // Declared before the board because members are destroyed in reverse order: the bar the board
    // is attached to outlives it.
    QScrollBar bar{Qt::Vertical};
    THexCrtBoard board;
};

// Byte i is i modulo 256, so an expected value can be worked out from its index, and a length
// above 255 includes every byte value. Zero gives an empty array.
QByteArray Sequence(int n) {
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i) {
        bytes[i] = char(i);
    }
    return bytes;
}

// Adds blocks of at most 1024 bytes, the last one taking the rest: 3000 goes in as 1024, 1024 and
// 952. The values start again at 0 with each call, and n = 0 adds nothing.
void Receive(THexCrtBoard &board, int n) {
    const QByteArray bytes = Sequence(n);
    for (int done = 0; done < n; done += 1024) {
        board.AddBytes(bytes.constData() + done, bkReceived, std::min(1024, n - done));
    }
}

// The cells as a plain painter writes them: black, then each stored cell from the first
// visible one, its text's top-left corner at the cell's corner.
QImage ReferenceImage(const THexCrtBoard &board) {
    // The format matters: QImage counts images of different formats as unequal even when their
    // pixels look the same.
    QImage image(board.size(), QImage::Format_RGB32);
    image.fill(Black);
    QPainter painter(&image);
    painter.setFont(board.CellFont());
    const THexBoardModel &model = board.Model();
    // The index runs on from row to row, so the cell at row r and column c is the first visible
    // cell plus r * ColCount() + c.
    int index = model.FirstVisibleCell();
    for (int r = 0; r < model.RowCount(); ++r) {
        for (int c = 0; c < model.ColCount(); ++c, ++index) {
            // The bound is tested first so that the model is not asked about an index beyond
            // MaxBytes; MaxBytes itself is still looked up. Stored cells have no holes, so the
            // first empty one ends the picture and the rest stays black.
            if (index > THexBoardModel::MaxBytes || model.CellKind(index) == bkEmpty) {
                return image;
            }
            painter.setPen(QColor(model.CellKind(index) == bkSent ? Grey : Orange));
            painter.drawText(QRect(3 + 18 * c, 3 + 16 * r, 18, 16), Qt::AlignLeft | Qt::AlignTop,
                             QString::asprintf("%02X", model.CellByte(index)));
        }
    }
    return image;
}

// Two black images also match, so this alone does not prove that digits are visible; a test that
// needs that must count pixels as well. A failed size check leaves only this helper, and the
// calling test goes on.
void ExpectShowsItsCells(THexCrtBoard &board) {
    const QImage shown = board.RenderedImage();
    ASSERT_EQ(shown.size(), board.size());
    EXPECT_TRUE(shown == ReferenceImage(board));
}

// sendEvent delivers before it returns, so callers can check the position right away. The point
// lies in the first cell at ordinary sizes; on a board of a few pixels it can lie outside, and the
// event still arrives.
void DoubleClick(THexCrtBoard &board) {
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonDblClick, at, board.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&board, &press);
}

TEST(HexCrtBoard, DesignedSizeGivesCellsAndScrollRange) {
    struct Case {
        const char *name;
        bool attachFirst;
    };
    // Attaching the bar before or after sizing must end in the same range, so neither order may
    // leave the bar with stale limits.
    for (const Case &c :
         {Case{"bar attached before sizing", true}, Case{"bar attached to a sized board", false}}) {
        SCOPED_TRACE(c.name);
        QScrollBar bar(Qt::Vertical);
        THexCrtBoard board;
        if (c.attachFirst) {
            board.AttachScrollBar(&bar);
        }
        board.resize(346, 193);
        board.show();
        if (!c.attachFirst) {
            board.AttachScrollBar(&bar);
        }
        EXPECT_EQ(board.ColCount(), 19);
        EXPECT_EQ(board.RowCount(), 11);
        EXPECT_EQ(bar.minimum(), 0);
        // 10240 / 19 is 538 with remainder 18: the last position puts the row holding cell 10240,
        // the one just past a full store, on top.
        EXPECT_EQ(bar.maximum(), 538);
        EXPECT_EQ(bar.pageStep(), 11);
        EXPECT_EQ(bar.singleStep(), 1);
        EXPECT_EQ(board.ScrollBar(), &bar);
    }
}

TEST(HexCrtBoard, ReceivedThenSentCellsArePaintedInPlace) {
    ShownBoard shown;
    THexCrtBoard &board = shown.board;
    board.AddBytes("\x41\x42\x43", bkReceived, 3);
    board.AddBytes("\x0D", bkSent, 1);
    const QImage image = board.RenderedImage();

    const QRgb colors[] = {Orange, Orange, Orange, Grey};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const QRect cell(3 + 18 * c, 3, 18, 16);
        int inked = 0;
        // Starts at the right edge so that min() can only lower it. A cell without ink therefore
        // fails the left edge check as well as the ink count.
        int leftmost = cell.right();
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (pixel != Black) {
                    // Demands the exact pen colour, so a smoothed glyph edge blended with black
                    // fails too.
                    ASSERT_EQ(pixel, colors[c]) << "at " << x << "," << y;
                    ++inked;
                    leftmost = std::min(leftmost, x);
                }
            }
        }
        EXPECT_GT(inked, 20) << "two digits are written";
        EXPECT_LE(leftmost - cell.left(), 3) << "the text starts at the cell's left edge";
    }
    // The four written cells cover 72 x 16 pixels from (3, 3). Everything outside must be black,
    // which catches ink that spills over and cells drawn in the wrong place.
    const QRect written(3, 3, 4 * 18, 16);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!written.contains(x, y)) {
                ASSERT_EQ(image.pixel(x, y), Black) << "at " << x << "," << y;
            }
        }
    }
    // The digits themselves: the same image as a painter writing "41", "42", "43", "0D".
    EXPECT_TRUE(image == ReferenceImage(board));
}

TEST(HexCrtBoard, RenderedImageMatchesAPlainPainterInEveryState) {
    struct Case {
        const char *name;
        std::function<void(ShownBoard &)> act;
    };
    // Where a case calls RenderedImage halfway, it leaves an older image behind, and the final
    // check then covers the change from that image rather than a first drawing.
    const Case cases[] = {
        {"empty", [](ShownBoard &) {}},
        {"part of the first row", [](ShownBoard &s) { Receive(s.board, 7); }},
        {"both kinds over several rows",
         [](ShownBoard &s) {
             Receive(s.board, 40);
             s.board.AddText(Sequence(60), bkSent);
             Receive(s.board, 25);
         }},
        {"full view followed by more", [](ShownBoard &s) { Receive(s.board, 3000); }},
        {"scrolled back into the middle",
         [](ShownBoard &s) {
             Receive(s.board, 3000);
             s.board.RenderedImage();
             s.bar.setValue(40);
         }},
        {"scrolled past the end: earlier cells are cleared",
         [](ShownBoard &s) {
             // 500 bytes end in row 500 / 19 = 26, while row 30 starts at cell 570. The new view
             // holds no bytes at all, and the digits of the earlier render must be gone.
             Receive(s.board, 500);
             s.board.RenderedImage();
             s.bar.setValue(30);
         }},
        {"view holding fewer cells than the last render",
         [](ShownBoard &s) {
             // From row 0 the view is full with 19 * 11 = 209 cells. From row 10 it holds only
             // cells 190 to 299, which is 110, so the last 99 places must turn black again.
             Receive(s.board, 300);
             s.bar.setValue(0);
             s.board.RenderedImage();
             s.bar.setValue(10);
         }},
        {"after dropping the oldest",
         [](ShownBoard &s) {
             Receive(s.board, 10240);
             s.board.RenderedImage();
             s.board.AddBytes("\xFF", bkSent, 1);
         }},
        {"resized after drawing",
         [](ShownBoard &s) {
             Receive(s.board, 700);
             s.board.RenderedImage();
             // The new size gives 27 columns and 7 rows, so nearly every byte moves to another
             // place and the old picture cannot be kept.
             s.board.resize(500, 120);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownBoard shown;
        c.act(shown);
        ExpectShowsItsCells(shown.board);
    }
}

TEST(HexCrtBoard, DroppingWithTheViewAtTheEndKeepsTheNewByteOnTop) {
    ShownBoard shown;
    THexCrtBoard &board = shown.board;
    Receive(board, 10240);
    // Index 10240 is the cell after the last stored byte. It has to be in view here, because the
    // view follows appends only while the tail is visible.
    ASSERT_TRUE(board.IsCellVisible(10240));

    board.AddBytes("\x5A", bkReceived, 1);
    // One byte more than 10240 drops the oldest 2048: 10240 - 2048 + 1 = 8193. The new byte lands
    // in cell 8192, and cell 0 now holds what was byte 2048.
    EXPECT_EQ(board.ByteCount(), 8193);
    EXPECT_EQ(board.Model().CellByte(8192), 0x5A);
    EXPECT_EQ(board.Model().CellByte(0), std::uint8_t(2048 % 256));
    // 8192 / 19 = 431. That row starts at cell 8189, so the new byte is the fourth cell of the top
    // row; a drop puts the tail row on top instead of at the bottom.
    EXPECT_EQ(board.Position(), 431);
    EXPECT_EQ(shown.bar.value(), 431);
    ExpectShowsItsCells(board);
}

TEST(HexCrtBoard, FollowsTheTailOnlyWhileItIsInView) {
    {
        SCOPED_TRACE("tail in the last visible row moves one row on");
        ShownBoard shown;
        // With 200 bytes the tail is in row 200 / 19 = 10, the last of rows 0 to 10, and nothing
        // moves. With 210 it is in row 11, so the position becomes 11 - 11 + 1 = 1.
        Receive(shown.board, 200);
        ASSERT_EQ(shown.board.Position(), 0);
        Receive(shown.board, 10);
        EXPECT_EQ(shown.board.Position(), 1);
        EXPECT_EQ(shown.bar.value(), 1);
        ExpectShowsItsCells(shown.board);
    }
    {
        SCOPED_TRACE("scrolled back: neither the view nor the drawn cells change");
        ShownBoard shown;
        Receive(shown.board, 1000);
        shown.bar.setValue(0);
        ASSERT_EQ(shown.board.Position(), 0);
        const QImage before = shown.board.RenderedImage();
        // Read after RenderedImage, so the count already includes that render. The later call must
        // hand back the same picture without adding to it.
        const int renders = shown.board.RenderCount();
        Receive(shown.board, 50);
        EXPECT_EQ(shown.board.Position(), 0);
        EXPECT_EQ(shown.bar.value(), 0);
        EXPECT_TRUE(shown.board.RenderedImage() == before);
        EXPECT_EQ(shown.board.RenderCount(), renders) << "nothing visible changed";
    }
    {
        SCOPED_TRACE("viewing past the end: appends reach the view, then run past it");
        ShownBoard shown;
        Receive(shown.board, 100);
        // Row 20 starts at cell 380, beyond the 100 stored bytes. At 200 bytes the tail is still
        // above the view and the position stays; at 700 it has passed the view's last cell, 588,
        // and the view moves to row 26 so that tail row 36 is at the bottom.
        shown.bar.setValue(20);
        Receive(shown.board, 100);
        EXPECT_EQ(shown.board.Position(), 20);
        Receive(shown.board, 500);
        EXPECT_EQ(shown.board.Position(), 700 / 19 - 11 + 1);
        EXPECT_EQ(shown.bar.value(), shown.board.Position());
        ExpectShowsItsCells(shown.board);
    }
}

TEST(HexCrtBoard, SentTextIsAppendedInPiecesOfAtMost1024) {
    struct Case {
        const char *name;
        int length;
        std::vector<int> pieces;
    };
    const Case cases[] = {
        {"2500 bytes", 2500, {1024, 1024, 452}},     {"exactly one piece", 1024, {1024}},
        {"one byte over a piece", 1025, {1024, 1}},  {"exactly two pieces", 2048, {1024, 1024}},
        {"empty text still makes one call", 0, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownBoard shown;
        std::vector<int> pieces;
        // A connection to a plain lambda is direct: it runs inside AddText, once for each piece,
        // so the list is complete when AddText returns.
        QObject::connect(&shown.board, &THexCrtBoard::BytesAdded, [&pieces](int n, TByteKind kind) {
            EXPECT_EQ(kind, bkSent);
            pieces.push_back(n);
        });
        const QByteArray text = Sequence(c.length); // zero bytes included
        shown.board.AddText(text, bkSent);
        EXPECT_EQ(pieces, c.pieces);
        ASSERT_EQ(shown.board.ByteCount(), c.length);
        for (int i = 0; i < c.length; ++i) {
            // Both sides are compared as unsigned bytes; where char is signed, values from 128 up
            // would otherwise be negative on one side.
            ASSERT_EQ(shown.board.Model().CellByte(i), std::uint8_t(text[i])) << "cell " << i;
            ASSERT_EQ(shown.board.Model().CellKind(i), bkSent) << "cell " << i;
        }
    }
}

TEST(HexCrtBoard, ZeroBytesShowAsDoubleZeroCells) {
    ShownBoard shown;
    // The length is given explicitly because a plain C string would end at the first zero byte.
    shown.board.AddText(QByteArray("\0\0A\0", 4), bkSent);
    ASSERT_EQ(shown.board.ByteCount(), 4);
    const QImage image = shown.board.RenderedImage();
    int inked = 0;
    // Covers only the first cell, x 3 to 20 and y 3 to 18, which holds a zero byte and must still
    // show grey digits.
    for (int y = 3; y < 19; ++y) {
        for (int x = 3; x < 21; ++x) {
            inked += image.pixel(x, y) == Grey;
        }
    }
    EXPECT_GT(inked, 20);
    ExpectShowsItsCells(shown.board);
}

TEST(HexCrtBoard, DoubleClickPutsTheTailRowOnTop) {
    ShownBoard shown;
    Receive(shown.board, 1000);
    shown.bar.setValue(0);
    DoubleClick(shown.board);
    // 1000 / 19 = 52, and row 52 starts at cell 988, so only the last 12 bytes stay in view.
    // Unlike following, a double click puts the tail row at the top.
    EXPECT_EQ(shown.board.Position(), 1000 / 19);
    EXPECT_EQ(shown.bar.value(), 1000 / 19);
    ExpectShowsItsCells(shown.board);
}

TEST(HexCrtBoard, WideningClampsThePositionToTheNewMaximum) {
    ShownBoard shown;
    shown.bar.setValue(538);
    ASSERT_EQ(shown.board.Position(), 538);
    shown.board.resize(700, 193);
    EXPECT_EQ(shown.board.ColCount(), 38);
    // (700 - 3) / 18 gives 38 columns and 10240 / 38 gives 269. The old position 538 would be out
    // of range, so bar and board must both come down to the new maximum.
    EXPECT_EQ(shown.bar.maximum(), 269);
    EXPECT_EQ(shown.bar.value(), 269);
    EXPECT_EQ(shown.board.Position(), 269);
}

// Counts exact orange only, which means ink of received bytes. A result above zero rules out the
// case where the board and the reference match because both are black.
int OrangePixels(const QImage &image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) == Orange;
        }
    }
    return count;
}

// Making the board bigger or smaller keeps the newest bytes in view while the board followed
// them, and the byte on top in view while the user had scrolled back; bytes that come after
// the new size show as well.
TEST(HexCrtBoard, ANewSizeKeepsTheCellsTheUserWasLookingAt) {
    struct Case {
        const char *name;
        int stored;
        int scrolledTo; // -1: following the appends
        int width, height;
        int position, max; // after the new size
    };
    // 1000 x 900 holds 55 x 56 cells, 201 x 193 holds 11 x 11.
    const Case cases[] = {
        {"following, enlarged until everything fits", 512, -1, 1000, 900, 0, 186},
        {"following, enlarged", 5000, -1, 1000, 900, 5000 / 55 - 55, 186},
        {"following, narrowed", 512, -1, 201, 193, 512 / 11 - 10, 930},
        {"scrolled back, enlarged", 5000, 100, 1000, 900, 100 * 19 / 55, 186},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownBoard shown;
        Receive(shown.board, c.stored);
        if (c.scrolledTo >= 0) {
            shown.bar.setValue(c.scrolledTo);
        }
        // Leaves a picture of the old size behind, so the checks below also show that it is not
        // used for the new one.
        shown.board.RenderedImage();

        shown.board.resize(c.width, c.height);
        EXPECT_EQ(shown.board.Position(), c.position);
        EXPECT_EQ(shown.bar.value(), c.position);
        EXPECT_EQ(shown.bar.maximum(), c.max);
        ExpectShowsItsCells(shown.board);
        EXPECT_GT(OrangePixels(shown.board.RenderedImage()), 0) << "the board is not blank";

        Receive(shown.board, 20);
        // The index is the first empty cell after the 20 new bytes. It is visible only where the
        // view was following; a view that was scrolled back must stay where it is.
        EXPECT_EQ(shown.board.IsCellVisible(c.stored + 20), c.scrolledTo < 0);
        ExpectShowsItsCells(shown.board);
        EXPECT_GT(OrangePixels(shown.board.RenderedImage()), 0) << "the board is not blank";
    }
}

TEST(HexCrtBoard, ScrollBarMovesTheView) {
    ShownBoard shown;
    Receive(shown.board, 3000);
    shown.bar.setValue(12);
    EXPECT_EQ(shown.board.Position(), 12);
    ExpectShowsItsCells(shown.board);
    shown.bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page is the 11 visible rows: 12 + 11 = 23.
    EXPECT_EQ(shown.board.Position(), 23);
}

// The wheel over the board moves its scroll bar: the desktop's rows a notch, fractions of a notch
// from high-resolution wheels and touchpads added up until they make a row, a page with Shift.
TEST(HexCrtBoard, WheelMovesTheScrollBar) {
    struct Case {
        const char *name;
        int linesPerNotch;
        std::vector<int> angles; // angleDelta().y() of each event; 120 is one notch
        Qt::KeyboardModifiers modifiers;
        int position; // from 100
    };
    // An event moves angle * lines / 120 rows. At three rows a notch, -15 is 0.375 of a row and
    // eight of them make 3; -30 is 0.75, which moves nothing alone, while two make 1.5 and move
    // one row. With Shift one notch moves the page of 11 rows whatever the line setting.
    const Case cases[] = {
        {"one notch towards the user: three rows down", 3, {-120}, Qt::NoModifier, 103},
        {"one notch away: three rows up", 3, {120}, Qt::NoModifier, 97},
        {"two notches", 3, {-120, -120}, Qt::NoModifier, 106},
        {"the desktop's setting of five rows", 5, {-120}, Qt::NoModifier, 105},
        {"eighths of a notch add up to a notch",
         3,
         {-15, -15, -15, -15, -15, -15, -15, -15},
         Qt::NoModifier,
         103},
        {"a quarter notch is less than a row", 3, {-30}, Qt::NoModifier, 100},
        {"a quarter notch and another make a row", 3, {-30, -30}, Qt::NoModifier, 101},
        {"with Shift a page", 3, {-120}, Qt::ShiftModifier, 111},
    };
    // The setting belongs to the whole application, so it is kept here and put back after the loop
    // for the tests that follow.
    const int systemLines = QApplication::wheelScrollLines();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setWheelScrollLines(c.linesPerNotch);
        ShownBoard shown;
        Receive(shown.board, 5000);
        shown.bar.setValue(100);
        ASSERT_EQ(shown.board.Position(), 100);
        const QPointF at(40, 40);
        for (const int angle : c.angles) {
            QWheelEvent wheel(at, shown.board.mapToGlobal(at), QPoint(), QPoint(0, angle),
                              Qt::NoButton, c.modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&shown.board, &wheel);
        }
        EXPECT_EQ(shown.bar.value(), c.position);
        EXPECT_EQ(shown.board.Position(), c.position);
    }
    QApplication::setWheelScrollLines(systemLines);
}

TEST(HexCrtBoard, TinyBoardsNeitherDivideByZeroNorCrash) {
    struct Case {
        const char *name;
        int width, height;
    };
    // One cell needs 3 + 18 = 21 by 3 + 16 = 19 pixels. A width of 20 or a height of 18 is one
    // pixel short and leaves no whole column or row.
    const Case cases[] = {
        {"no column, no row", 10, 10}, {"exactly one cell", 21, 19}, {"no column", 20, 100},
        {"no row", 100, 18},           {"one pixel", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownBoard shown(c.width, c.height);
        // Appending, scrolling to the end, double clicking and moving the bar each work out a
        // position from the column or row count. Whatever they arrive at must lie between 0 and
        // the bar's maximum, and all 3000 bytes must be stored although few or none can be seen.
        shown.board.AddText(Sequence(3000), bkReceived);
        shown.board.ScrollToEnd();
        DoubleClick(shown.board);
        shown.bar.setValue(3);
        EXPECT_EQ(shown.board.ByteCount(), 3000);
        EXPECT_GE(shown.board.Position(), 0);
        EXPECT_LE(shown.board.Position(), shown.bar.maximum());
        ExpectShowsItsCells(shown.board);
    }
}

TEST(HexCrtBoard, ManyChangesCostOneRenderAtTheNextPaint) {
    ShownBoard shown;
    THexCrtBoard &board = shown.board;
    // Brings the image up to date first, so that only the 100 appends below can cause another
    // render.
    board.RenderedImage();
    const int before = board.RenderCount();
    for (int i = 0; i < 100; ++i) {
        board.AddBytes("\x10\x20", bkReceived, 2);
    }
    EXPECT_EQ(board.RenderCount(), before) << "appending only marks the image out of date";

    // The frame asked for by the appends paints once; a generous deadline, not a timing test.
    QElapsedTimer waited;
    waited.start();
    while (board.RenderCount() == before && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(board.RenderCount(), before + 1);
    QApplication::processEvents();
    EXPECT_EQ(board.RenderCount(), before + 1) << "an up-to-date image is not rendered again";
    // Comes after the counts have been checked because grab() paints the board itself. The
    // conversion is needed since a grabbed image may have another format and would then compare as
    // unequal.
    EXPECT_TRUE(board.grab().toImage().convertToFormat(QImage::Format_RGB32) ==
                ReferenceImage(board));
}

// What the window system shows of a top-level board: its backing store, not a fresh paint.
QImage OnScreen(THexCrtBoard &board) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(board.winId(), 0, 0, board.width(), board.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Runs frames until the screen shows the board's cells; a generous deadline, not a timing test.
bool ScreenShowsItsCells(THexCrtBoard &board) {
    QElapsedTimer waited;
    waited.start();
    // At least one round of events runs before each comparison, since the screen changes only when
    // a paint event has been handled. If the right picture never appears, the result is false
    // after five seconds.
    while (waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (OnScreen(board) == ReferenceImage(board)) {
            return true;
        }
    }
    return false;
}

// Each step starts from an image that shows the cells of the step before it, so appends below
// the shown cells, moves by whole rows, drops and other moves each take their own way through
// a render; every render must still match a plain painter, and so must the screen once the
// next frame has repainted what changed.
TEST(HexCrtBoard, RendersThatKeepTheLastImageMatchAPlainPainter) {
    struct Step {
        const char *name;
        std::function<void(ShownBoard &)> act;
    };
    // The steps build on each other, so their order matters. At the designed size 26 bytes become
    // 226 and move the view to row 1, then 326 move it to row 7, and 1326 to row 59, far more than
    // the 11 visible rows. Adding or moving a step changes which way the later ones take.
    const Step steps[] = {
        {"a few cells", [](ShownBoard &s) { Receive(s.board, 5); }},
        {"the rest of the first row", [](ShownBoard &s) { Receive(s.board, 14); }},
        {"sent bytes after received ones",
         [](ShownBoard &s) { s.board.AddText(Sequence(7), bkSent); }},
        {"the tail leaves the view: one row on", [](ShownBoard &s) { Receive(s.board, 200); }},
        {"several rows on at once", [](ShownBoard &s) { Receive(s.board, 100); }},
        {"further on than the view is high", [](ShownBoard &s) { Receive(s.board, 1000); }},
        {"single bytes",
         [](ShownBoard &s) {
             for (int i = 0; i < 30; ++i) {
                 s.board.AddBytes("\x7E", bkReceived, 1);
             }
         }},
        {"dropping the oldest while following", [](ShownBoard &s) { Receive(s.board, 10000); }},
        {"scrolled back three rows", [](ShownBoard &s) { s.bar.setValue(s.bar.value() - 3); }},
        {"appends while scrolled back", [](ShownBoard &s) { Receive(s.board, 50); }},
        {"scrolled on by two rows", [](ShownBoard &s) { s.bar.setValue(s.bar.value() + 2); }},
        {"a drop moves the cells under a view scrolled back",
         [](ShownBoard &s) { Receive(s.board, 3000); }},
        {"back at the end", [](ShownBoard &s) { DoubleClick(s.board); }},
        {"scrolled past the end", [](ShownBoard &s) { s.bar.setValue(s.bar.maximum()); }},
        {"appends reach the view past the end", [](ShownBoard &s) { Receive(s.board, 3000); }},
    };
    struct Size {
        const char *name;
        int width, height;
    };
    // The wide board has 55 x 24 = 1320 cells, so 226 and 326 bytes still fit without scrolling.
    // The same steps thus meet different conditions there, and their names describe the designed
    // size.
    for (const Size &size : {Size{"designed", 346, 193}, Size{"wide", 1000, 400}}) {
        SCOPED_TRACE(size.name);
        ShownBoard shown(size.width, size.height);
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            step.act(shown);
            ExpectShowsItsCells(shown.board);
        }
    }
    {
        SCOPED_TRACE("on screen, frames between the steps");
        ShownBoard shown;
        // RenderedImage is not called here: what appears comes only from the paint events that
        // each step asked for, so an area missing from a repaint request shows up as a mismatch.
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            step.act(shown);
            EXPECT_TRUE(ScreenShowsItsCells(shown.board));
        }
    }
}

// A local wall-clock time in microseconds since the epoch, so that the expected tool tips can
// spell it out whatever the machine's time zone. Mid June, midday: no clock change near it.
qint64 LocalMicroseconds(int hour, int minute, int second, int millisecond, int microsecond) {
    const QDateTime local(QDate(2026, 6, 15), QTime(hour, minute, second, millisecond));
    return local.toMSecsSinceEpoch() * 1000 + microsecond;
}

TEST(HexCrtBoard, CellToolTipTellsTheByteItsDirectionTimeAndTheGapBefore) {
    ShownBoard shown;
    THexCrtBoard &board = shown.board;
    // The 456 microseconds are below what the tip prints for the time of day, 14:03:07.123, but
    // they count when gaps are worked out.
    const qint64 first = LocalMicroseconds(14, 3, 7, 123, 456);
    board.AddBytes("A\r", bkReceived, 2, first);
    const std::uint8_t sent[] = {0x00, '%'};
    // 12'345 microseconds later is 14:03:07.135801, shown cut off as .135, with a gap of +12.345
    // ms.
    board.AddBytes(sent, bkSent, 2, first + 12'345);
    board.AddText(QByteArray("\xE9"), bkReceived, first + 12'345);
    // Handed over after a block that was read later than it.
    board.AddText(QByteArray(" "), bkSent, first + 11'845);
    // A long text goes in in pieces of 1024 and stays one block read at one time.
    QByteArray text(1100, 'z');
    // The last byte differs from the others, so the tip for index 6 + 1099 = 1105 proves that it
    // reads the end of the second piece, which starts at cell 1030.
    text[1099] = '\x7F';
    board.AddText(text, bkReceived, LocalMicroseconds(14, 3, 8, 999, 999));
    ASSERT_EQ(board.ByteCount(), 1106);

    struct Case {
        const char *name;
        int index;
        const char *text;
    };
    // The long text is read at 14:03:08.999999 and the block before it at 14:03:07.135301, which
    // gives 1864.698 ms. An index without a stored byte, whether past the end or negative, gives
    // an empty tip.
    const Case cases[] = {
        {"the first stored byte has no block before it", 0,
         "Byte 0: 0x41 65 'A'\nreceived 14:03:07.123"},
        {"a control code by its name, in the first block too", 1,
         "Byte 1: 0x0D 13 CR\nreceived 14:03:07.123"},
        {"a sent zero byte, 12.345 ms later", 2,
         "Byte 2: 0x00 0 NUL\nsent 14:03:07.135\n+12.345 ms since the block before"},
        {"a percent sign is not taken for a placeholder", 3,
         "Byte 3: 0x25 37 '%'\nsent 14:03:07.135\n+12.345 ms since the block before"},
        {"received at the same time as the sent block before it", 4,
         "Byte 4: 0xE9 233 .\nreceived 14:03:07.135\n+0.000 ms since the block before"},
        {"a space by its name, before the block ahead of it", 5,
         "Byte 5: 0x20 32 SP\nsent 14:03:07.135\n-0.500 ms since the block before"},
        {"the first piece of a long text", 6,
         "Byte 6: 0x7A 122 'z'\nreceived 14:03:08.999\n+1864.698 ms since the block before"},
        {"the last byte of its second piece has the same time and gap", 1105,
         "Byte 1105: 0x7F 127 DEL\nreceived 14:03:08.999\n+1864.698 ms since the block "
         "before"},
        {"the first empty cell", 1106, ""},
        {"no cell", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(board.CellToolTip(c.index).toStdString(), c.text);
    }
}

TEST(HexCrtBoard, CellToolTipsFollowTheBytesWhenTheOldestAreDropped) {
    ShownBoard shown;
    THexCrtBoard &board = shown.board;
    const qint64 read = LocalMicroseconds(9, 30, 0, 0, 0);
    // This one byte is a block of its own with the clock's time. It fills the store to 10240
    // together with the next 10239 and is among the 2048 bytes dropped later.
    Receive(board, 1);
    const QByteArray full = Sequence(10239);
    board.AddText(full, bkReceived, read);
    board.AddBytes("\x42", bkSent, 1, read + 1000);
    ASSERT_EQ(board.ByteCount(), 8193);

    // Cell 0 is now byte 2047 of the long text, and 2047 % 256 = 255. The block before it is gone,
    // so the tip has no gap line.
    EXPECT_EQ(board.CellToolTip(0).toStdString(), "Byte 0: 0xFF 255 .\nreceived 09:30:00.000")
        << "the rest of a block whose start was dropped is the first stored block";
    EXPECT_EQ(board.CellToolTip(8192).toStdString(),
              "Byte 8192: 0x42 66 'B'\nsent 09:30:00.001\n+1.000 ms since the block before");
}

TEST(HexCrtBoard, BytesWithoutATimeTakeTheClockWhenTheyAreAdded) {
    struct Case {
        const char *name;
        std::function<void(THexCrtBoard &)> add;
    };
    const Case cases[] = {
        {"bytes", [](THexCrtBoard &b) { b.AddBytes(Sequence(3).constData(), bkReceived, 3); }},
        {"unsigned bytes",
         [](THexCrtBoard &b) {
             const std::uint8_t bytes[] = {1, 2, 3};
             b.AddBytes(bytes, bkReceived, 3);
         }},
        {"text in pieces", [](THexCrtBoard &b) { b.AddText(Sequence(2000), bkSent); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THexCrtBoard board;
        // The clock is read on both sides of the call, so each cell's time must fall between the
        // two readings, ends included, with no need for a tolerance.
        const std::int64_t before = THexBoardModel::Now();
        c.add(board);
        const std::int64_t after = THexBoardModel::Now();
        ASSERT_GT(board.ByteCount(), 0);
        for (int i = 0; i < board.ByteCount(); ++i) {
            ASSERT_GE(board.Model().CellTime(i), before) << "cell " << i;
            ASSERT_LE(board.Model().CellTime(i), after) << "cell " << i;
        }
    }
}

TEST(HexCrtBoard, PointsMapToTheCellsInViewAndNothingElse) {
    ShownBoard shown; // 19 x 11 cells from (3, 3), each 18 x 16 pixels
    Receive(shown.board, 3000);
    shown.bar.setValue(2); // the first visible cell is 38
    struct Case {
        const char *name;
        QPoint point;
        int index;
    };
    // With two rows of 19 scrolled away, the bottom right cell is 38 + 10 * 19 + 18 = 246. The
    // margin cases matter because C++ division rounds towards zero: (2 - 3) / 18 is 0, which would
    // pass for the first column unless the margin is ruled out separately.
    const Case cases[] = {
        {"the top left corner of the margin", {0, 0}, -1},
        {"the left margin beside the first row", {2, 10}, -1},
        {"the top margin above the first cell", {10, 2}, -1},
        {"the first visible cell's top left pixel", {3, 3}, 38},
        {"the first visible cell's bottom right pixel", {20, 18}, 38},
        {"the next cell on", {21, 3}, 39},
        {"the next row down", {3, 19}, 57},
        {"the last whole column", {344, 3}, 56},
        {"the strip right of the last whole column", {345, 3}, -1},
        {"the last cell of the bottom row", {344, 178}, 246},
        {"the strip below the bottom row", {3, 179}, -1},
        {"outside the board", {-5, 40}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown.board.CellAt(c.point), c.index);
    }
}

// A help event, as the toolkit sends when the mouse rests on the board.
void Hover(THexCrtBoard &board, QPoint at) {
    QHelpEvent help(QEvent::ToolTip, at, board.mapToGlobal(at));
    QApplication::sendEvent(&board, &help);
}

TEST(HexCrtBoard, RestingTheMouseOnAFilledCellShowsItsTipAndNowhereElse) {
    ShownBoard shown;
    THexCrtBoard &board = shown.board;
    board.AddBytes("AB", bkReceived, 2, LocalMicroseconds(8, 0, 0, 0, 0));
    // Tool tips are shared by the whole application, so one left over from elsewhere would spoil
    // the checks below.
    ASSERT_FALSE(QToolTip::isVisible());

    // Showing a tip is immediate, so a tip that should not be there would be seen at once.
    Hover(board, QPoint(3 + 18 * 2 + 5, 8));
    EXPECT_FALSE(QToolTip::isVisible()) << "over the first empty cell";
    Hover(board, QPoint(1, 1));
    EXPECT_FALSE(QToolTip::isVisible()) << "over the margin";

    Hover(board, QPoint(3 + 18 + 5, 8));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), board.CellToolTip(1));
    EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("Byte 1: 0x42")));

    // Moving onto an empty cell puts the tip away; the toolkit hides it after a short delay.
    Hover(board, QPoint(3 + 18 * 5, 8));
    QElapsedTimer waited;
    waited.start();
    while (QToolTip::isVisible() && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_FALSE(QToolTip::isVisible()) << "over an empty cell after a tip";
}

TEST(HexCrtBoard, CellFontIsAnInstalledSansFaceThatFitsEveryCell) {
    THexCrtBoard board;
    EXPECT_FALSE(QFont::substitutes(QStringLiteral("MS Sanserif")).isEmpty());
    // Asks for the face actually in use, not the one requested, so the test needs Liberation Sans
    // to be installed.
    EXPECT_EQ(QFontInfo(board.CellFont()).family(), QStringLiteral("Liberation Sans"));

    // Larger than a cell on purpose: drawText clips to its rectangle, so an 18 x 16 one would hide
    // the very overhang this test looks for.
    QImage scratch(40, 40, QImage::Format_RGB32);
    for (int value = 0; value < 256; ++value) {
        scratch.fill(Black);
        {
            QPainter painter(&scratch);
            painter.setFont(board.CellFont());
            painter.setPen(Qt::white);
            painter.drawText(QRect(0, 0, 40, 40), Qt::AlignLeft | Qt::AlignTop,
                             QString::asprintf("%02X", value));
        }
        for (int y = 0; y < scratch.height(); ++y) {
            for (int x = 0; x < scratch.width(); ++x) {
                // A cell covers x 0 to 17 and y 0 to 15. Ink beyond that would reach into a
                // neighbouring cell, so all 256 values are tried.
                if (x >= 18 || y >= 16) {
                    ASSERT_EQ(scratch.pixel(x, y), Black)
                        << "value " << value << " inks " << x << "," << y;
                }
            }
        }
    }
}

} // namespace
