#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// Sent bytes on their way to a port whose output queue has a limited room. A send goes out in
// pieces of at most the queue size less Margin; each piece is shown (as sent bytes) when it
// reaches the front, and handed to the port once the queue has room for it and Margin more. What
// does not fit waits until the port says it made room, and then goes in order.
class TSendQueue {
public:
    static constexpr int Margin = 100;

    // What the queue needs of the port.
    struct TPort {
        std::function<bool()> IsOpen;
        std::function<int()> OutSize;   // the size of its output queue
        std::function<int()> FreeSpace; // the free room in it
        std::function<void(std::string_view bytes)> Write;
    };

    TSendQueue(TPort port, std::function<void(std::string_view bytes)> show);

    // Queues `bytes` (an empty send is one empty piece, shown and sent as nothing) and sends what
    // fits. Nothing happens while the port is closed.
    void Send(std::string_view bytes);
    // Sends what fits now; called when the port made room.
    void Pump();
    // Forgets everything still waiting (the port closed or went away).
    void Drop() { m_pieces.clear(); }
    // Pieces still waiting for room.
    std::size_t Pending() const { return m_pieces.size(); }

private:
    struct TPiece {
        std::string Bytes;
        bool Shown = false;
    };

    TPort m_port;
    std::function<void(std::string_view)> m_show;
    std::deque<TPiece> m_pieces;
};
