#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Follows what an XMODEM or YMODEM sender sends (blocks of 128 or 1024 bytes with their number,
// the number's complement and a 16-bit CRC) to count the file's bytes as they arrive: the
// receiving programs tell too little of it. A block is counted once, when it is whole and its
// CRC holds; one sent again (its number already counted) is not. For YMODEM, block 0 before a
// file gives its name and size and starts the count anew.
class TXmodemBlocks {
public:
    explicit TXmodemBlocks(bool batch) : m_batch(batch) {}

    // Looks at the next bytes from the sender; true when the count or the file changed.
    bool Feed(const std::uint8_t *data, std::size_t size);

    // The file's bytes received so far (never more than its size, when that is known).
    qint64 Moved() const;
    // The file's size as the header tells it, or -1.
    qint64 Size() const { return m_size; }
    // The file's name as the header tells it (YMODEM).
    const std::string &Name() const { return m_name; }

    static std::uint16_t Crc16(const std::uint8_t *data, std::size_t size);

private:
    bool BlockDone();

    bool m_batch;
    bool m_headerDue = true;
    std::vector<std::uint8_t> m_block; // the block being read, from its number on
    std::size_t m_blockSize = 0;       // its data bytes (0: between blocks)
    int m_lastNumber = 0;              // the number of the last block counted
    qint64 m_moved = 0;
    qint64 m_size = -1;
    std::string m_name;
};
