#include "DeviceTiles.h"

#include <gtest/gtest.h>

namespace {

constexpr int CellWidth = 9;
constexpr int CellHeight = 16;
using TTiles = TDeviceTiles<CellWidth, CellHeight>;

// Paints the canvas so that each of its pixels says where it is and which tile it belongs to.
void PaintCanvas(TTiles &tiles, int tile) {
    QImage &canvas = tiles.Canvas();
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            canvas.setPixel(x, y, qRgb(40 * (tile + 1), y, x));
        }
    }
}

// A tile holds the device pixels of the largest cell at the ratio.
TEST(DeviceTiles, TileSizeFollowsTheRatio) {
    const struct {
        const char *name;
        qreal ratio;
        QSize tile;
    } cases[] = {
        {"whole units", 1.0, {9, 16}},
        {"one and a half, rounded up", 1.5, {14, 24}},
        {"double", 2.0, {18, 32}},
        {"single-precision 1.25", qreal(1.25f), {12, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TTiles tiles(4);
        tiles.Reset(c.ratio);
        EXPECT_EQ(QSize(tiles.TileWidth(), tiles.TileHeight()), c.tile);
        EXPECT_EQ(tiles.Canvas().size(), c.tile);
        EXPECT_EQ(tiles.Canvas().devicePixelRatio(), c.ratio);
    }
}

// The cache takes tiles up to its capacity and then refuses; tiles already handed out keep
// their pixels while others are added, and a cleared cache starts again at the first slot.
TEST(DeviceTiles, KeepsTilesUpToItsCapacity) {
    TTiles tiles(3);
    tiles.Reset(1.5);
    std::vector<const QRgb *> kept;
    for (int tile = 0; tile < 3; ++tile) {
        PaintCanvas(tiles, tile);
        ASSERT_EQ(tiles.AddCanvas(), tile);
        kept.push_back(tiles.Tile(tile));
    }
    EXPECT_TRUE(tiles.Full());
    EXPECT_EQ(tiles.AddCanvas(), -1);
    for (int tile = 0; tile < 3; ++tile) {
        SCOPED_TRACE(tile);
        EXPECT_EQ(kept[std::size_t(tile)], tiles.Tile(tile));
        const int last = tiles.TileWidth() * tiles.TileHeight() - 1;
        EXPECT_EQ(kept[std::size_t(tile)][0], qRgb(40 * (tile + 1), 0, 0));
        EXPECT_EQ(kept[std::size_t(tile)][last],
                  qRgb(40 * (tile + 1), tiles.TileHeight() - 1, tiles.TileWidth() - 1));
    }
    tiles.Clear();
    EXPECT_FALSE(tiles.Full());
    PaintCanvas(tiles, 2);
    EXPECT_EQ(tiles.AddCanvas(), 0);
    EXPECT_EQ(tiles.Tile(0)[0], qRgb(120, 0, 0));
}

// A row of tiles lands on the image's grid lines, each cell showing the top-left part of its
// tile that fits it, cut at the image's right edge; nothing outside the row is touched.
TEST(DeviceTiles, DrawsARowOnTheGridLines) {
    const struct {
        const char *name;
        qreal ratio;
        int imageWidth; // in units
    } cases[] = {
        {"whole units", 1.0, 40},    {"whole units, last cell cut", 1.0, 25},
        {"one and a half", 1.5, 40}, {"one and a half, last cell cut", 1.5, 25},
        {"double", 2.0, 40},
    };
    constexpr int Origin = 2;
    constexpr int Cells = 3;
    constexpr QRgb Ground = 0xFF123456;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TTiles tiles(Cells);
        tiles.Reset(c.ratio);
        std::vector<const QRgb *> row;
        for (int tile = 0; tile < Cells; ++tile) {
            PaintCanvas(tiles, tile);
            row.push_back(tiles.Tile(tiles.AddCanvas()));
        }
        QImage image = DeviceImage(QSize(c.imageWidth, 40), c.ratio);
        image.fill(Ground);
        const std::vector<int> columnX = DeviceGridLines(Origin, CellWidth, Cells, c.ratio);
        const std::vector<int> rowY = DeviceGridLines(Origin, CellHeight, 1, c.ratio);
        const int lines = rowY[1] - rowY[0];
        tiles.DrawRow(image, rowY[0], lines, columnX.data(), row.data(), Cells);

        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                int cell = -1;
                for (int k = 0; k < Cells; ++k) {
                    if (x >= columnX[std::size_t(k)] && x < columnX[std::size_t(k) + 1]) {
                        cell = k;
                    }
                }
                const bool inRow = y >= rowY[0] && y < rowY[0] + lines && cell >= 0;
                const QRgb expected =
                    inRow ? qRgb(40 * (cell + 1), y - rowY[0], x - columnX[std::size_t(cell)])
                          : Ground;
                ASSERT_EQ(image.pixel(x, y), expected) << "at " << x << ", " << y;
            }
        }
    }
}

} // namespace
