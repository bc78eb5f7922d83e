#include "HexCrtBoard.h"
#include "ScaledScreens.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr QRgb ReceivedColor = qRgb(220, 102, 0);
constexpr QRgb SentColor = qRgb(168, 168, 168);
constexpr QRgb Black = qRgb(0, 0, 0);

// The ink runs of one pixel row, left to right.
std::vector<int> RunsInRow(const QImage &image, int y, QRgb ink) {
    std::vector<int> runs;
    int run = 0;
    for (int x = 0; x <= image.width(); ++x) {
        if (x < image.width() && (image.pixel(x, y) | 0xFF000000u) == (ink | 0xFF000000u)) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    return runs;
}

} // namespace

// The board goes from screen to screen; on each its cells, plain and selected, received and
// sent, are what text drawn straight at that screen's ratio shows: the digits are drawn for
// the screen's pixels, not enlarged from a board drawn at one pixel per unit.
TEST(BoardScale, CellsAreDrawnForEachScreensPixels) {
    // The board sits in a window as in the program's, at an offset that falls between device
    // pixels at fractional ratios.
    QWidget window;
    window.resize(220, 80);
    auto &board = *new THexCrtBoard(&window);
    board.setGeometry(10, 9, 200, 60);
    const std::uint8_t received[] = {0x11, 0x7A, 0x4B, 0xE9};
    const std::uint8_t sent[] = {0x2C, 0x81};
    board.AddBytes(received, bkReceived, 4);
    board.AddBytes(sent, bkSent, 2);
    board.Select(2, 4); // 4B, E9 and 2C are drawn inverted

    struct Cell {
        int index;
        const char *text;
        QRgb pen;
        QRgb ground;
    };
    const Cell cells[] = {{0, "11", ReceivedColor, Black}, {1, "7A", ReceivedColor, Black},
                          {2, "4B", Black, ReceivedColor}, {3, "E9", Black, ReceivedColor},
                          {4, "2C", Black, SentColor},     {5, "81", SentColor, Black}};
    // Back to a ratio of 1 at the end: every move draws again for the new screen.
    for (const qreal ratio : {1.0, 2.0, 1.5, 1.25, 1.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        ASSERT_TRUE(ShowAtRatio(window, ratio));
        const QImage shown = GrabDevicePixels(window).copy(DeviceRect(board.geometry(), ratio));
        for (const Cell &cell : cells) {
            SCOPED_TRACE(cell.text);
            const QRect place = DeviceRect(board.CellRect(cell.index), ratio);
            const QRect box(0, 0, THexBoardModel::CellWidth, THexBoardModel::CellHeight);
            const QImage text = DrawnAtRatio(box.size(), ratio, cell.ground, [&](QPainter &p) {
                                    p.setFont(board.CellFont());
                                    p.setPen(QColor(cell.pen));
                                    p.drawText(box, Qt::AlignLeft | Qt::AlignTop, cell.text);
                                }).copy(0, 0, place.width(), place.height());
            EXPECT_TRUE(shown.copy(place) == text);
        }
        // The margin and the cells past the last byte stay black.
        EXPECT_EQ(shown.pixel(1, 1), Black);
        EXPECT_EQ(shown.pixel(DeviceRect(board.CellRect(7), ratio).center()), Black);

        const QImage ones = shown.copy(DeviceRect(board.CellRect(0), ratio));
        const QImage letters = shown.copy(DeviceRect(board.CellRect(1), ratio));
        const int middle = ones.height() / 2;
        if (ratio == 1.0) {
            EXPECT_EQ(RunsInRow(ones, middle, ReceivedColor), (std::vector<int>{1, 1}));
        }
        if (ratio == 2.0) {
            // Each stem of "11" is two pixels wide, and the slanted strokes of "7A" step by
            // single pixels: no cell is a doubled picture.
            EXPECT_EQ(RunsInRow(ones, middle, ReceivedColor), (std::vector<int>{2, 2}));
            EXPECT_FALSE(IsDoubled(letters));
        }
    }
}

// As bytes arrive the rows move up. Where every row is as high in pixels as the next, the image
// is moved as a block and only the new rows are drawn; where rows differ by a pixel (at 1.2),
// every cell is drawn again. Either way the board shows what a board given the same bytes at
// once shows.
TEST(BoardScale, RowsMovedUpMatchABoardDrawnAfresh) {
    std::vector<std::uint8_t> bytes(52);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = std::uint8_t(0x30 + 7 * i);
    }
    for (const qreal ratio : {1.0, 1.2, 1.5, 2.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        THexCrtBoard moved;
        THexCrtBoard fresh;
        for (THexCrtBoard *board : {&moved, &fresh}) {
            board->resize(200, 60); // 10 x 3 cells
            ASSERT_TRUE(ShowAtRatio(*board, ratio));
        }
        // A boardful less a row, then a row and a half, then the rest: the view moves on by one
        // row, then by two.
        int given = 0;
        for (const int n : {20, 15, 17}) {
            moved.AddBytes(bytes.data() + given, bkReceived, n);
            given += n;
            moved.RenderedImage();
        }
        fresh.AddBytes(bytes.data(), bkReceived, given);
        ASSERT_EQ(moved.Position(), fresh.Position());
        ASSERT_GT(moved.Position(), 0);
        EXPECT_TRUE(moved.RenderedImage() == fresh.RenderedImage());
    }
}
