/*
 * Cuts sends into pieces and hands them on in order. Send appends and Pump shows and writes,
 * stopping at the first piece without room until it is called again.
 */
#include "SendQueue.h"

#include <algorithm>
#include <utility>

TSendQueue::TSendQueue(TPort port, std::function<void(std::string_view bytes)> show)
    : m_port(std::move(port)), m_show(std::move(show)) {}

void TSendQueue::Send(std::string_view bytes) {
    if (!m_port.IsOpen()) {
        return;
    }
    // An output queue of 4096 gives pieces of 3996 bytes; the minimum of 1 keeps the loop below
    // advancing.
    const std::size_t limit = static_cast<std::size_t>(std::max(1, m_port.OutSize() - Margin));
    if (bytes.empty()) {
        m_pieces.push_back({std::string(), false});
    }
    for (std::size_t at = 0; at < bytes.size(); at += limit) {
        m_pieces.push_back({std::string(bytes.substr(at, limit)), false});
    }
    Pump();
}

void TSendQueue::Pump() {
    while (!m_pieces.empty() && m_port.IsOpen()) {
        TPiece &piece = m_pieces.front();
        if (!piece.Shown) {
            m_show(piece.Bytes);
            piece.Shown = true;
        }
        const int room = m_port.FreeSpace() - Margin;
        if (static_cast<int>(piece.Bytes.size()) > room) {
            // The port tells when it has handed queued bytes on; nothing waits here until then.
            return;
        }
        // Taken off the queue before Write, so a Pump called from within it cannot send the piece
        // twice.
        const std::string bytes = std::move(piece.Bytes);
        m_pieces.pop_front();
        m_port.Write(bytes);
    }
}
