#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// Moves the bytes of one data-available event of the port onto the board: the event is read
// completely, in pieces of at most 1024 bytes, and each piece is handed on as the port's thread
// read it, one block per read with the time of that read. A piece is never more than 1024
// bytes, so no block is either.
class TReceivePump {
public:
    static constexpr std::uint16_t PieceSize = 1024;

    // One read of the port's thread that bytes of a piece came in: how many, and when.
    struct TRead {
        std::uint16_t Size = 0;
        std::int64_t Time = 0;
    };
    // Copies exactly n waiting bytes of the event into `buffer`, consumes them and tells the
    // reads they came in, in order (together no more than n bytes); throws when fewer are
    // waiting.
    using TReader =
        std::function<void(std::uint8_t *buffer, std::uint16_t n, std::vector<TRead> &reads)>;
    // Takes n received bytes, read at `time`.
    using TSink = std::function<void(const std::uint8_t *data, int n, std::int64_t time)>;
    // The time now, for bytes whose read is not known.
    using TClock = std::function<std::int64_t()>;

    TReceivePump(TReader read, TSink take, TClock now);

    // Reads an event of `count` bytes. A failure of the reader ends it and reaches the caller;
    // the bytes taken before stay taken.
    void Pump(std::uint16_t count);

private:
    TReader m_read;
    TSink m_take;
    TClock m_now;
    std::array<std::uint8_t, 1030> m_block{};
    std::vector<TRead> m_reads;
};
