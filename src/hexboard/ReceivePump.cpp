/*
 * Cuts an event into pieces, reads each into one reused buffer and hands it on read by read; an
 * event of 2500 bytes goes in pieces of 1024, 1024 and 452.
 */
#include "ReceivePump.h"

#include <algorithm>
#include <utility>

TReceivePump::TReceivePump(TReader read, TSink take, TClock now)
    : m_read(std::move(read)), m_take(std::move(take)), m_now(std::move(now)) {}

void TReceivePump::Pump(std::uint16_t count) {
    int n = count;
    while (n > 0) {
        const auto piece = static_cast<std::uint16_t>(std::min<int>(n, PieceSize));
        // Emptied for each piece, so that the reads of the piece before are not handed on again.
        m_reads.clear();
        m_read(m_block.data(), piece, m_reads);
        const std::uint8_t *at = m_block.data();
        const std::uint8_t *const end = at + piece;
        for (const TRead &read : m_reads) {
            m_take(at, read.Size, read.Time);
            at += read.Size;
        }
        // Every byte is taken, with the time now should no read be known for it.
        if (at < end) {
            m_take(at, static_cast<int>(end - at), m_now());
        }
        n -= piece;
    }
}
