#include "HexBoardModel.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

// The pixel size of a board with 19 columns and 11 rows (209 visible cells).
constexpr int DesignedWidth = 346;
constexpr int DesignedHeight = 193;

std::vector<std::uint8_t> Sequence(int n, int start = 0) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        bytes[std::size_t(i)] = std::uint8_t(start + i);
    }
    return bytes;
}

// Appends n bytes in blocks of at most 1024, as both callers of the board do.
void Fill(THexBoardModel &model, int n, TByteKind kind = bkReceived) {
    const auto bytes = Sequence(n);
    for (int done = 0; done < n; done += THexBoardModel::BlockSize) {
        model.AddBytes(bytes.data() + done, kind, std::min(THexBoardModel::BlockSize, n - done));
    }
}

void ExpectEmptyFrom(const THexBoardModel &model, int index) {
    for (int i = index; i < THexBoardModel::CellCount; ++i) {
        ASSERT_EQ(model.CellKind(i), bkEmpty) << "cell " << i;
        ASSERT_EQ(model.CellByte(i), THexBoardModel::EmptyByte) << "cell " << i;
    }
}

TEST(HexBoardModel, StartsEmptyAtTheTop) {
    THexBoardModel model;
    EXPECT_EQ(model.ByteCount(), 0);
    EXPECT_EQ(model.Position(), 0);
    ExpectEmptyFrom(model, 0);
}

TEST(HexBoardModel, BoundsGiveWholeCellsAndTheScrollMaximum) {
    struct Case {
        const char *name;
        int width, height;
        int cols, rows, max;
    };
    const Case cases[] = {
        {"designed size", DesignedWidth, DesignedHeight, 19, 11, 538},
        {"one pixel short of a column and a row", 20, 18, 0, 0, 0},
        {"exactly one cell", 21, 19, 1, 1, 10240},
        {"narrower than the margin", 2, 1, 0, 0, 0},
        {"no size at all", 0, 0, 0, 0, 0},
        {"maximised", 1900, 700, 105, 43, 97},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THexBoardModel model;
        model.SetBounds(c.width, c.height);
        EXPECT_EQ(model.ColCount(), c.cols);
        EXPECT_EQ(model.RowCount(), c.rows);
        EXPECT_EQ(model.Max(), c.max);
    }
}

TEST(HexBoardModel, BoundsClampThePositionToTheNewMaximum) {
    THexBoardModel model;
    model.SetBounds(DesignedWidth, DesignedHeight);
    model.SetPosition(538);
    ASSERT_EQ(model.Position(), 538);

    // 38 columns allow rows 0..269 only.
    EXPECT_TRUE(model.SetBounds(700, DesignedHeight));
    EXPECT_EQ(model.Position(), 269);
    // Narrowing again raises the maximum but leaves the position where it is.
    EXPECT_FALSE(model.SetBounds(DesignedWidth, DesignedHeight));
    EXPECT_EQ(model.Position(), 269);
    // A board too small for a column cannot scroll.
    EXPECT_TRUE(model.SetBounds(10, 10));
    EXPECT_EQ(model.Position(), 0);
}

// A new size keeps in view what the user was looking at: the first empty cell while the view
// followed the newest bytes (its row at the bottom, or the view at the top when everything fits),
// and otherwise the byte that was in the top left corner.
TEST(HexBoardModel, NewBoundsKeepWhatTheUserWasLookingAtInView) {
    struct Case {
        const char *name;
        int width, height; // before; 0 x 0 for a board without cells
        int stored;
        int position; // -1: where following the appends left it
        int newWidth, newHeight;
        int newPosition;
    };
    // 346 x 193: 19 x 11 cells; 1000 x 900: 55 x 56; 201 x 193: 11 x 11; 346 x 100: 19 x 6.
    const Case cases[] = {
        {"following, enlarged until everything fits", DesignedWidth, DesignedHeight, 512, -1, 1000,
         900, 0},
        {"following, enlarged, the newest row at the bottom", DesignedWidth, DesignedHeight, 5000,
         -1, 1000, 900, 5000 / 55 - 56 + 1},
        {"following a full board, enlarged", DesignedWidth, DesignedHeight, 10240, -1, 1000, 900,
         10240 / 55 - 56 + 1},
        {"following, narrowed", DesignedWidth, DesignedHeight, 512, -1, 201, 193, 512 / 11 - 10},
        {"following, made lower", DesignedWidth, DesignedHeight, 512, -1, 346, 100, 512 / 19 - 5},
        {"following, the newest row on top, a few pixels more that hold no more cells",
         DesignedWidth, DesignedHeight, 512, 512 / 19, 347, 194, 512 / 19},
        {"a board without cells, given its first cells", 0, 0, 512, 0, DesignedWidth,
         DesignedHeight, 512 / 19 - 10},
        {"scrolled back, enlarged", DesignedWidth, DesignedHeight, 5000, 100, 1000, 900,
         100 * 19 / 55},
        {"scrolled back, narrowed", DesignedWidth, DesignedHeight, 5000, 100, 201, 193,
         100 * 19 / 11},
        {"scrolled back, made higher", DesignedWidth, DesignedHeight, 5000, 100, 346, 400, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THexBoardModel model;
        model.SetBounds(c.width, c.height);
        Fill(model, c.stored);
        if (c.position >= 0) {
            model.SetPosition(c.position);
        }
        // A board without cells shows nothing the user could have scrolled back to.
        const bool following = model.VisibleCellCount() == 0 || model.IsCellVisible(c.stored);
        const int top = model.FirstVisibleCell();
        const int before = model.Position();

        EXPECT_EQ(model.SetBounds(c.newWidth, c.newHeight), c.newPosition != before);
        EXPECT_EQ(model.Position(), c.newPosition);
        if (following) {
            EXPECT_TRUE(model.IsCellVisible(c.stored)) << "the first empty cell stays in view";
        } else {
            EXPECT_TRUE(model.IsCellVisible(top)) << "the byte on top stays in view";
        }
    }
}

TEST(HexBoardModel, PositionIsClampedToTheScrollRange) {
    THexBoardModel model;
    model.SetBounds(DesignedWidth, DesignedHeight);
    EXPECT_FALSE(model.SetPosition(-5));
    EXPECT_EQ(model.Position(), 0);
    EXPECT_TRUE(model.SetPosition(100000));
    EXPECT_EQ(model.Position(), 538);
    EXPECT_FALSE(model.SetPosition(538));
}

TEST(HexBoardModel, VisibleCellsAreTheRowsFromThePosition) {
    THexBoardModel model;
    model.SetBounds(DesignedWidth, DesignedHeight);
    model.SetPosition(2); // cells 38..246
    struct Case {
        const char *name;
        int index;
        bool visible;
    };
    const Case cases[] = {
        {"last cell above the view", 37, false}, {"first visible cell", 38, true},
        {"last visible cell", 246, true},        {"first cell below the view", 247, false},
        {"negative index", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model.IsCellVisible(c.index), c.visible);
    }

    THexBoardModel tiny;
    tiny.SetBounds(10, 10);
    EXPECT_FALSE(tiny.IsCellVisible(0)) << "a board without cells shows none";
}

TEST(HexBoardModel, DropOldestMovesTheNewestToTheFront) {
    struct Case {
        const char *name;
        int stored;
        int kept;
    };
    const Case cases[] = {
        {"full board", 10240, 8192},
        {"one byte more than a drop", 2049, 1},
        {"exactly a drop", 2048, 0},
        {"fewer than a drop", 100, 0},
        {"empty", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THexBoardModel model;
        // Kinds alternate by block so that moving kinds with their bytes is checked too.
        const auto bytes = Sequence(c.stored);
        for (int done = 0; done < c.stored; done += 1000) {
            const TByteKind kind = (done / 1000) % 2 ? bkSent : bkReceived;
            model.AddBytes(bytes.data() + done, kind, std::min(1000, c.stored - done));
        }
        model.DropOldest();
        ASSERT_EQ(model.ByteCount(), c.kept);
        for (int i = 0; i < c.kept; ++i) {
            const int from = i + THexBoardModel::DropSize;
            ASSERT_EQ(model.CellByte(i), bytes[std::size_t(from)]) << "cell " << i;
            ASSERT_EQ(model.CellKind(i), (from / 1000) % 2 ? bkSent : bkReceived) << "cell " << i;
        }
        ExpectEmptyFrom(model, c.kept);
    }
}

TEST(HexBoardModel, AppendingScrollsOnlyAsTheViewRequires) {
    struct Case {
        const char *name;
        int stored;   // bytes on the board before the append
        int position; // first visible row before the append
        int added;
        int byteCount;   // after the append
        int newPosition; // after the append
        bool redraw;     // whether the visible cells may have changed
    };
    // 19 columns and 11 rows: 209 cells from Position x 19.
    const Case cases[] = {
        {"tail in view, stays in view", 10, 0, 5, 15, 0, true},
        {"tail in the last row moves to the next row: one row down", 200, 0, 10, 210, 1, true},
        {"tail in view, a full block scrolls it to the bottom row", 100, 0, 1024, 1124, 49, true},
        {"empty block with the tail in view still redraws", 10, 0, 0, 10, 0, true},
        {"scrolled back: nothing moves or redraws", 1000, 0, 50, 1050, 0, false},
        {"scrolled back, empty block", 1000, 3, 0, 1000, 3, false},
        {"scrolled back while the oldest are dropped: view stays, cells redraw", 10240, 0, 1, 8193,
         0, true},
        {"past the end, append does not reach the view", 100, 20, 100, 200, 20, false},
        {"past the end, append ends inside the view", 100, 20, 300, 400, 20, true},
        {"past the end, append ends just before the view: tail at its top left", 100, 20, 280, 380,
         20, true},
        {"past the end, append runs past the view: tail row at the bottom", 100, 20, 600, 700, 26,
         true},
        {"full board viewed at the end drops and follows", 10240, 528, 1, 8193, 431, true},
        {"full board, tail in the top row, a block drops and follows to the bottom row", 10240, 538,
         1024, 9216, 475, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THexBoardModel model;
        model.SetBounds(DesignedWidth, DesignedHeight);
        Fill(model, c.stored);
        model.SetPosition(c.position);
        ASSERT_EQ(model.Position(), c.position);

        const auto bytes = Sequence(c.added, 7);
        EXPECT_EQ(model.AddBytes(bytes.data(), bkSent, c.added), c.redraw);
        EXPECT_EQ(model.ByteCount(), c.byteCount);
        EXPECT_EQ(model.Position(), c.newPosition);
    }
}

// When the oldest bytes are dropped, a view the user scrolled back (or a find held) keeps the
// byte in its top left corner in the top row, or shows the oldest row once that byte is gone; a
// view that follows the end, or one past the stored bytes, moves as before.
TEST(HexBoardModel, DroppingKeepsAScrolledBackViewOnItsBytes) {
    struct Case {
        const char *name;
        int stored;   // bytes on the board before the append
        int position; // first visible row before the append
        bool held;    // a find holds the view
        int added;
        int newPosition; // after the append
        bool keepsTop;   // the byte that was top left is still stored and in the top row
    };
    // 19 columns and 11 rows; a drop takes 2048 bytes, which is 107 rows and 15 cells.
    const Case cases[] = {
        {"scrolled back, top byte kept: it stays in the top row", 10240, 200, false, 1, 92, true},
        {"scrolled back, a whole block drops once", 10000, 300, false, 1024, 192, true},
        {"scrolled back to the first byte a drop keeps", 10240, 108, false, 1, 0, true},
        {"scrolled back, top byte dropped: the oldest row", 10240, 50, false, 1, 0, false},
        {"held by a find with the end in view: stays on its bytes", 10240, 528, true, 1, 420, true},
        {"following the end: the new byte's row on top", 10240, 528, false, 1, 431, false},
        {"past the stored bytes: the view stays", 10000, 530, false, 1024, 530, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THexBoardModel model;
        model.SetBounds(DesignedWidth, DesignedHeight);
        Fill(model, c.stored);
        model.SetPosition(c.position);
        ASSERT_EQ(model.Position(), c.position);
        if (c.held) {
            model.HoldView();
        }
        const std::uint64_t topByte =
            model.DroppedBytes() + std::uint64_t(model.FirstVisibleCell());

        const auto bytes = Sequence(c.added, 7);
        EXPECT_TRUE(model.AddBytes(bytes.data(), bkReceived, c.added));
        ASSERT_GT(model.DroppedBytes(), 0u);
        EXPECT_EQ(model.Position(), c.newPosition);
        if (c.keepsTop) {
            ASSERT_GE(topByte, model.DroppedBytes());
            const int index = int(topByte - model.DroppedBytes());
            EXPECT_EQ(index / model.ColCount(), model.Position());
        }
    }
}

TEST(HexBoardModel, DroppingAtTheEndKeepsTheNewByteInTheTopRow) {
    THexBoardModel model;
    model.SetBounds(DesignedWidth, DesignedHeight);
    Fill(model, 10240);
    // Following the appends left the first empty cell (10240) in the bottom row.
    ASSERT_EQ(model.Position(), 528);
    ASSERT_TRUE(model.IsCellVisible(10240));

    const std::uint8_t newest = 0xA5;
    EXPECT_TRUE(model.AddBytes(&newest, bkReceived, 1));
    EXPECT_EQ(model.ByteCount(), 8193);
    EXPECT_EQ(model.CellByte(8192), newest);
    EXPECT_EQ(model.CellKind(8192), bkReceived);
    EXPECT_EQ(model.CellByte(0), std::uint8_t(2048));
    EXPECT_EQ(model.CellByte(8191), std::uint8_t(10239));
    EXPECT_EQ(model.Position(), 431);
    EXPECT_EQ(model.Position(), 8192 / model.ColCount());
}

TEST(HexBoardModel, ScrollToEndPutsTheFirstEmptyCellInTheTopRow) {
    THexBoardModel model;
    model.SetBounds(DesignedWidth, DesignedHeight);
    Fill(model, 1000);
    model.SetPosition(0);
    EXPECT_TRUE(model.ScrollToEnd());
    EXPECT_EQ(model.Position(), 1000 / 19);
    EXPECT_TRUE(model.IsCellVisible(1000));
    EXPECT_FALSE(model.IsCellVisible(1000 - 1000 % 19 - 1));
    EXPECT_FALSE(model.ScrollToEnd()) << "already there";

    THexBoardModel tiny;
    tiny.SetBounds(10, 10);
    Fill(tiny, 1000);
    EXPECT_FALSE(tiny.ScrollToEnd());
    EXPECT_EQ(tiny.Position(), 0);
}

// Whatever the block sizes and the view, the board holds exactly the newest bytes of the
// stream in order, never more than 10240, and every cell after them is empty.
TEST(HexBoardModel, CellsHoldTheNewestBytesOfAnyStream) {
    struct Case {
        const char *name;
        int width, height;
        int largestBlock;
    };
    const Case cases[] = {
        {"designed size, blocks up to 1024", DesignedWidth, DesignedHeight, 1024},
        {"designed size, blocks larger than the caller's limit", DesignedWidth, DesignedHeight,
         12000},
        {"one cell", 21, 19, 300},
        {"no cells", 5, 5, 1500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THexBoardModel model;
        model.SetBounds(c.width, c.height);
        std::mt19937 random(1234);
        std::uniform_int_distribution<int> blockSize(0, c.largestBlock);
        std::uniform_int_distribution<int> byteValue(0, 255);
        std::deque<std::pair<std::uint8_t, TByteKind>> recent;
        for (int block = 0; block < 200; ++block) {
            std::vector<std::uint8_t> bytes(std::size_t(blockSize(random)));
            for (auto &b : bytes) {
                b = std::uint8_t(byteValue(random));
            }
            const TByteKind kind = block % 3 ? bkReceived : bkSent;
            if (block % 17 == 0) {
                model.SetPosition(byteValue(random));
            }
            model.AddBytes(bytes.data(), kind, int(bytes.size()));
            for (auto b : bytes) {
                recent.emplace_back(b, kind);
            }
            while (recent.size() > THexBoardModel::MaxBytes) {
                recent.pop_front();
            }

            const int count = model.ByteCount();
            ASSERT_LE(count, THexBoardModel::MaxBytes);
            ASSERT_LE(std::size_t(count), recent.size());
            const std::size_t skip = recent.size() - std::size_t(count);
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(model.CellByte(i), recent[skip + std::size_t(i)].first)
                    << "block " << block << " cell " << i;
                ASSERT_EQ(model.CellKind(i), recent[skip + std::size_t(i)].second)
                    << "block " << block << " cell " << i;
            }
            ExpectEmptyFrom(model, count);
            ASSERT_GE(model.Position(), 0);
            ASSERT_LE(model.Position(), model.Max());
        }
    }
}

// Every byte keeps the time of the block it came in, through drops (including the drops that
// move the kept bytes back to the front of the store) and however the block was cut into
// pieces; a block's gap is to the block stored before it, and the oldest stored block has none.
TEST(HexBoardModel, TimesFollowTheirBytesThroughDropsAndPieces) {
    struct Block {
        const char *name;
        int size;
        TByteKind kind;
        std::int64_t step; // microseconds after the block before
        bool callerSplits; // appended in pieces of 1024 with one time, as the window does
    };
    const Block pattern[] = {
        {"one byte", 1, bkReceived, 1500, false},
        {"a block the board splits", 2500, bkReceived, 20000, false},
        {"a block the caller splits", 3000, bkReceived, 7, true},
        {"a sent block read at the same time as the received one before", 300, bkSent, 0, false},
        {"an empty block", 0, bkReceived, 40, false},
        {"exactly one piece", 1024, bkSent, 1000000, false},
        {"a piece and one byte, split by the caller", 1025, bkSent, 3, true},
        {"the same kind a microsecond later", 700, bkSent, 1, false},
    };
    THexBoardModel model;
    model.SetBounds(DesignedWidth, DesignedHeight);
    // Each stored byte's block, oldest first, and the time of every block appended.
    std::deque<int> blockOfByte;
    std::vector<std::int64_t> blockTimes;
    std::int64_t time = 1'700'000'000'000'000;
    std::uint64_t appended = 0;
    for (int round = 0; round < 8; ++round) {
        for (const Block &b : pattern) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << b.name);
            time += b.step;
            const auto bytes = Sequence(b.size, round);
            if (b.callerSplits) {
                for (int done = 0; done < b.size; done += THexBoardModel::BlockSize) {
                    model.AddBytes(bytes.data() + done, b.kind,
                                   std::min(THexBoardModel::BlockSize, b.size - done), time);
                }
            } else {
                model.AddBytes(bytes.data(), b.kind, b.size, time);
            }
            // A block without bytes leaves nothing on the board, not even a block to measure from.
            if (b.size > 0) {
                blockTimes.push_back(time);
                blockOfByte.insert(blockOfByte.end(), std::size_t(b.size),
                                   int(blockTimes.size()) - 1);
            }
            appended += std::uint64_t(b.size);

            const int count = model.ByteCount();
            ASSERT_EQ(model.DroppedBytes() + std::uint64_t(count), appended);
            blockOfByte.erase(blockOfByte.begin(), blockOfByte.end() - count);
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(model.CellTime(i), blockTimes[std::size_t(blockOfByte[std::size_t(i)])])
                    << "cell " << i;
            }
            // The gap is the same from every byte of a block; looking at the first and the last
            // byte of each stored block covers the walk to the block's start from both ends.
            for (int i = 0; i < count; ++i) {
                const bool first =
                    i == 0 || blockOfByte[std::size_t(i - 1)] != blockOfByte[std::size_t(i)];
                const bool last = i == count - 1 ||
                                  blockOfByte[std::size_t(i + 1)] != blockOfByte[std::size_t(i)];
                if (!first && !last) {
                    continue;
                }
                const int block = blockOfByte[std::size_t(i)];
                if (block == blockOfByte.front()) {
                    ASSERT_FALSE(model.PreviousBlockTime(i).has_value()) << "cell " << i;
                } else {
                    ASSERT_EQ(model.PreviousBlockTime(i), blockTimes[std::size_t(block - 1)])
                        << "cell " << i;
                }
            }
        }
    }
    // Enough bytes went by for the kept ones to be moved back to the front of the store.
    EXPECT_GT(model.DroppedBytes(), std::uint64_t(17 * THexBoardModel::DropSize));
    EXPECT_FALSE(model.PreviousBlockTime(-1).has_value());
    EXPECT_FALSE(model.PreviousBlockTime(model.ByteCount()).has_value()) << "an empty cell";
}

TEST(HexBoardModel, MissingDataOrEmptyKindNeverBreaksTheCells) {
    THexBoardModel model;
    model.SetBounds(DesignedWidth, DesignedHeight);
    model.AddBytes(nullptr, bkReceived, 10);
    EXPECT_EQ(model.ByteCount(), 0);
    const auto bytes = Sequence(5);
    model.AddBytes(bytes.data(), bkReceived, -3);
    EXPECT_EQ(model.ByteCount(), 0);

    model.AddBytes(bytes.data(), bkEmpty, 5);
    ASSERT_EQ(model.ByteCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(model.CellKind(i), bkReceived) << "cell " << i;
    }
}

} // namespace
