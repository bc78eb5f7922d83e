#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

// A ring of bytes for one producer and one consumer on different threads. The owner guards
// the positions with its lock; the bytes themselves may be filled or drained without the lock,
// through the spans, because a span handed to the producer lies in the free part and a span
// handed to the consumer in the filled part, and neither part moves until Commit or Consume.
class TByteRing {
public:
    struct TSpan {
        char *Data = nullptr;
        std::size_t Size = 0;
    };

    // The storage is left uninitialised: its pages are only touched as bytes arrive.
    void Reset(std::size_t capacity) {
        m_bytes.reset(capacity > 0 ? new char[capacity] : nullptr);
        m_capacity = capacity;
        m_head = 0;
        m_size = 0;
    }
    void Release() { Reset(0); }

    std::size_t Capacity() const { return m_capacity; }
    std::size_t Size() const { return m_size; }
    std::size_t Free() const { return Capacity() - m_size; }

    // The first contiguous stretch of free space.
    TSpan FreeSpan() {
        if (Free() == 0) {
            return {};
        }
        const std::size_t tail = (m_head + m_size) % Capacity();
        const std::size_t end = tail >= m_head ? Capacity() : m_head;
        return {m_bytes.get() + tail, std::min(end - tail, Free())};
    }
    void Commit(std::size_t count) { m_size += count; }

    // The first contiguous stretch of stored bytes.
    TSpan FilledSpan() {
        if (m_size == 0) {
            return {};
        }
        return {m_bytes.get() + m_head, std::min(m_size, Capacity() - m_head)};
    }
    void Consume(std::size_t count) {
        m_head = (m_head + count) % std::max<std::size_t>(Capacity(), 1);
        m_size -= count;
    }
    // Forgets the `count` newest stored bytes.
    void DropNewest(std::size_t count) { m_size -= count; }

    // Copies `count` stored bytes starting `offset` bytes after the oldest one.
    void CopyOut(std::size_t offset, void *target, std::size_t count) const {
        auto *out = static_cast<char *>(target);
        std::size_t from = (m_head + offset) % Capacity();
        while (count > 0) {
            const std::size_t part = std::min(count, Capacity() - from);
            std::memcpy(out, m_bytes.get() + from, part);
            out += part;
            count -= part;
            from = 0;
        }
    }

    // Appends bytes; the caller has checked that they fit.
    void CopyIn(const void *source, std::size_t count) {
        const auto *in = static_cast<const char *>(source);
        while (count > 0) {
            const TSpan span = FreeSpan();
            const std::size_t part = std::min(count, span.Size);
            std::memcpy(span.Data, in, part);
            Commit(part);
            in += part;
            count -= part;
        }
    }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_capacity = 0;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};
