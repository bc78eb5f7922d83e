#include "ReceivePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The bytes of one data-available event as the port's thread read them: `reads` are the sizes
// of its reads in order, the read k made at time 100 * (k + 1). The reader hands out the bytes
// in order and tells, for each piece, the parts of the reads it holds.
class TFakeEvent {
public:
    TFakeEvent(int size, std::vector<int> reads) : m_reads(std::move(reads)) {
        for (int i = 0; i < size; ++i) {
            m_bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        }
    }

    TReceivePump::TReader Reader() {
        return
            [this](std::uint8_t *buffer, std::uint16_t n, std::vector<TReceivePump::TRead> &reads) {
                if (m_at + n > static_cast<int>(m_bytes.size())) {
                    throw std::runtime_error("fewer bytes waiting");
                }
                std::copy_n(m_bytes.begin() + m_at, n, buffer);
                // The reads that the bytes m_at .. m_at + n - 1 came in.
                int start = 0;
                for (std::size_t k = 0; k < m_reads.size(); ++k) {
                    const int end = start + m_reads[k];
                    const int from = std::max(start, m_at);
                    const int to = std::min(end, m_at + int(n));
                    if (from < to) {
                        reads.push_back({static_cast<std::uint16_t>(to - from),
                                         static_cast<std::int64_t>(100 * (k + 1))});
                    }
                    start = end;
                }
                m_at += n;
            };
    }

    const std::vector<std::uint8_t> &Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::vector<int> m_reads;
    int m_at = 0;
};

struct TTaken {
    std::vector<int> Sizes;
    std::vector<std::int64_t> Times;
    std::vector<std::uint8_t> Bytes;

    TReceivePump::TSink Sink() {
        return [this](const std::uint8_t *data, int n, std::int64_t time) {
            Sizes.push_back(n);
            Times.push_back(time);
            Bytes.insert(Bytes.end(), data, data + n);
        };
    }
};

constexpr std::int64_t Now = 4242;

} // namespace

// However the port's thread read the bytes, an event is read whole in pieces of 1024, and each
// piece is handed on one block per read with that read's time: no block is more than 1024 and
// none spans two reads.
TEST(ReceivePump, AnEventIsTakenInPiecesOf1024CutAtThePortsReads) {
    struct Case {
        const char *name;
        int size;
        std::vector<int> reads;
        std::vector<int> sizes;
        std::vector<std::int64_t> times;
    } cases[] = {
        {"3000 bytes in one read", 3000, {3000}, {1024, 1024, 952}, {100, 100, 100}},
        {"exactly one piece", 1024, {1024}, {1024}, {100}},
        {"one byte", 1, {1}, {1}, {100}},
        {"3000 bytes in reads of 100 and 2900",
         3000,
         {100, 2900},
         {100, 924, 1024, 952},
         {100, 200, 200, 200}},
        {"3000 bytes in reads of 700",
         3000,
         {700, 700, 700, 700, 200},
         {700, 324, 376, 648, 52, 700, 200},
         {100, 200, 200, 300, 300, 400, 500}},
        {"a read ending where a piece ends", 2048, {1024, 1024}, {1024, 1024}, {100, 200}},
        {"the largest event",
         8192,
         {4095, 4097},
         {1024, 1024, 1024, 1023, 1, 1024, 1024, 1024, 1024},
         {100, 100, 100, 100, 200, 200, 200, 200, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFakeEvent event(c.size, c.reads);
        TTaken taken;
        TReceivePump pump(event.Reader(), taken.Sink(), [] { return Now; });
        pump.Pump(static_cast<std::uint16_t>(c.size));
        EXPECT_EQ(taken.Sizes, c.sizes);
        EXPECT_EQ(taken.Times, c.times);
        EXPECT_EQ(taken.Bytes, event.Bytes());
    }
}

// Bytes whose read the port does not know are taken with the time of the clock, after those
// whose reads it knows.
TEST(ReceivePump, BytesOfNoKnownReadCarryTheClocksTime) {
    const std::vector<std::uint8_t> bytes(1500, 0x5A);
    int at = 0;
    TReceivePump::TReader reader = [&](std::uint8_t *buffer, std::uint16_t n,
                                       std::vector<TReceivePump::TRead> &reads) {
        std::copy_n(bytes.begin() + at, n, buffer);
        // Only the first 300 bytes of each piece came in a read the port knows.
        reads.push_back({300, 7});
        at += n;
    };
    TTaken taken;
    int clockReads = 0;
    TReceivePump pump(reader, taken.Sink(), [&] {
        ++clockReads;
        return Now;
    });
    pump.Pump(1500);
    EXPECT_EQ(taken.Sizes, (std::vector<int>{300, 724, 300, 176}));
    EXPECT_EQ(taken.Times, (std::vector<std::int64_t>{7, Now, 7, Now}));
    EXPECT_EQ(taken.Bytes, bytes);
    EXPECT_EQ(clockReads, 2) << "the clock is read only for bytes of no known read";
}

// A read that fails ends the event and reaches the caller; what was taken before stays taken,
// and the next event starts afresh.
TEST(ReceivePump, AFailedReadEndsTheEventAndKeepsWhatWasTaken) {
    TFakeEvent event(1500, {1500});
    TTaken taken;
    TReceivePump pump(event.Reader(), taken.Sink(), [] { return Now; });
    // The event says more bytes than are waiting: the second piece cannot be read.
    EXPECT_THROW(pump.Pump(2500), std::runtime_error);
    EXPECT_EQ(taken.Sizes, (std::vector<int>{1024}));
    pump.Pump(476);
    EXPECT_EQ(taken.Sizes, (std::vector<int>{1024, 476}));
    EXPECT_EQ(taken.Bytes, event.Bytes());
}
