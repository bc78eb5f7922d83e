/*
 * Follows a sender's stream byte by byte, keeping a partial block between calls, so the input may
 * be cut anywhere. Feed finds a block's start and gathers the rest; BlockDone checks it, then
 * takes it as a header or adds its data size to the count. A damaged block leaves the count and
 * the last number as they were.
 */
#include "XmodemBlocks.h"

#include <algorithm>

namespace {

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;

} // namespace

// Polynomial 0x1021, starting at 0, high bit first: the single byte 0x01 gives 0x1021.
std::uint16_t TXmodemBlocks::Crc16(const std::uint8_t *data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

// Blocks count at full length, padding included: a 200-byte file in two 128-byte blocks counts 256
// and is told as 200.
qint64 TXmodemBlocks::Moved() const { return m_size >= 0 ? std::min(m_moved, m_size) : m_moved; }

bool TXmodemBlocks::Feed(const std::uint8_t *data, std::size_t size) {
    bool changed = false;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (m_blockSize == 0) {
            // Between blocks: the end of a file, a block's start, or bytes passed over (CAN).
            if (b == EOT) {
                // In a batch, block 0 is a header again from here; within a file it is the number
                // after 255.
                m_headerDue = m_batch;
            } else if (b == SOH || b == STX) {
                m_blockSize = b == SOH ? 128 : 1024;
                m_block.clear();
            }
            continue;
        }
        m_block.push_back(b);
        // Number, complement and two CRC bytes surround the data: 132 bytes for a block of 128.
        if (m_block.size() == m_blockSize + 4) {
            // BlockDone stands first so that it runs even when an earlier block already set
            // changed.
            changed = BlockDone() || changed;
            m_blockSize = 0;
        }
    }
    return changed;
}

bool TXmodemBlocks::BlockDone() {
    const std::uint8_t *data = m_block.data() + 2;
    const std::uint16_t crc =
        static_cast<std::uint16_t>(m_block[m_blockSize + 2] << 8 | m_block[m_blockSize + 3]);
    if (m_block[0] != static_cast<std::uint8_t>(~m_block[1]) || Crc16(data, m_blockSize) != crc) {
        return false; // damaged: the receiver asks for it again
    }
    const int number = m_block[0];
    if (m_batch && m_headerDue && number == 0) {
        // YMODEM's header: the name up to a NUL, then the size in decimal. An empty name ends
        // the batch.
        const auto *end = std::find(data, data + m_blockSize, 0);
        m_name.assign(data, end);
        m_size = -1;
        if (end < data + m_blockSize) {
            qint64 size = 0;
            bool digits = false;
            for (const std::uint8_t *p = end + 1; p < data + m_blockSize && *p >= '0' && *p <= '9';
                 ++p) {
                size = size * 10 + (*p - '0');
                digits = true;
            }
            // Without digits the size stays -1, which keeps an unknown size apart from a stated 0.
            if (digits) {
                m_size = size;
            }
        }
        m_moved = 0;
        m_lastNumber = 0;
        m_headerDue = false;
        return !m_name.empty();
    }
    if (number != ((m_lastNumber + 1) & 0xFF)) {
        return false; // sent again
    }
    m_headerDue = false;
    m_lastNumber = number;
    m_moved += static_cast<qint64>(m_blockSize);
    return true;
}
