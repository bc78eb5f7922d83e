/*
 * Checks how TXmodemBlocks follows an XMODEM or YMODEM stream. Block and Header build the sender's
 * bytes, a table pairs each stream with the expected byte count, size and name, and one loop feeds
 * every stream in small pieces to a fresh counter. The results are compared only after the whole
 * stream has gone in.
 */
#include "XmodemBlocks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A block as a sender sends it: SOH (128 bytes) or STX (1024), its number, the number's
// complement, the data padded with SUB, and its CRC, damaged on request.
std::string Block(int number, const std::string &data, bool large = false, bool damaged = false) {
    std::string padded = data;
    // Longer data would be cut here. "end" becomes 3 bytes and 125 of padding, and counts as 128
    // where no size is known.
    padded.resize(large ? 1024 : 128, '\x1A');
    const std::uint16_t crc =
        TXmodemBlocks::Crc16(reinterpret_cast<const std::uint8_t *>(padded.data()), padded.size());
    std::string block(1, large ? '\x02' : '\x01');
    block += static_cast<char>(number & 0xFF);
    block += static_cast<char>(~number & 0xFF);
    block += padded;
    block += static_cast<char>(crc >> 8);
    // Flipping one bit of the CRC's low byte leaves number and data intact, so only the CRC check
    // can reject the block.
    block += static_cast<char>((crc & 0xFF) ^ (damaged ? 1 : 0));
    return block;
}

std::string Header(const std::string &name, const std::string &size) {
    // The name ends at a zero byte and the size follows in decimal. An empty size leaves a space
    // there, for which the table expects -1.
    return Block(0, name + std::string(1, '\0') + size + " 0 100644");
}

struct Case {
    const char *what;
    bool batch;
    std::string stream;
    qint64 moved, size;
    const char *name;
};

TEST(XmodemBlocks, EachWholeBlockIsCountedOnce) {
    const std::string x(128, 'x');
    // With a size of 300, three blocks carry 384 bytes but 300 are expected. A new header starts
    // the count afresh: after "one", only the 1024 bytes of "two" count.
    const std::vector<Case> cases = {
        {"three blocks", false, Block(1, x) + Block(2, x) + Block(3, "end"), 384, -1, ""},
        {"a block sent again", false, Block(1, x) + Block(2, x) + Block(2, x), 256, -1, ""},
        {"a damaged block and its repeat", false,
         Block(1, x) + Block(2, x, false, true) + Block(2, x), 256, -1, ""},
        {"1K blocks", false, Block(1, x, true) + Block(2, x, true), 2048, -1, ""},
        {"the receiver's bytes between blocks are passed over", false,
         "C" + Block(1, x) + "\x06\x15" + Block(2, x), 256, -1, ""},
        {"ymodem header and size", true, "C" + Header("f.bin", "300") + Block(1, x), 128, 300,
         "f.bin"},
        {"ymodem padding is not counted", true,
         Header("f.bin", "300") + Block(1, x) + Block(2, x) + Block(3, x), 300, 300, "f.bin"},
        {"ymodem header sent again", true,
         Header("f.bin", "300") + Header("f.bin", "300") + Block(1, x), 128, 300, "f.bin"},
        {"ymodem next file", true,
         Header("one", "200") + Block(1, x) + Block(2, x) + "\x04\x04" + Header("two", "5000") +
             Block(1, x, true),
         1024, 5000, "two"},
        {"ymodem without size", true, Header("f.bin", "") + Block(1, x), 128, -1, "f.bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TXmodemBlocks blocks(c.batch);
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(c.stream.data());
        // In pieces of 7 bytes, as reads split a stream anywhere.
        for (std::size_t at = 0; at < c.stream.size(); at += 7) {
            // A small block takes 3 + 128 + 2 = 133 bytes, exactly 19 pieces, so blocks start
            // inside a piece only after stray bytes such as "C".
            blocks.Feed(bytes + at, std::min<std::size_t>(7, c.stream.size() - at));
        }
        EXPECT_EQ(blocks.Moved(), c.moved);
        EXPECT_EQ(blocks.Size(), c.size);
        EXPECT_EQ(blocks.Name(), c.name);
    }
}

} // namespace
