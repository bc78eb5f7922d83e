#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

// An order-sensitive checksum of a byte stream (64-bit FNV-1a): the same bytes in another order,
// or with one missing, give another sum.
class StreamChecksum {
public:
    void Add(const void *data, std::size_t count) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < count; ++i) {
            m_sum = (m_sum ^ bytes[i]) * 0x100000001b3ull;
        }
        m_count += count;
    }
    std::uint64_t Sum() const { return m_sum; }
    std::uint64_t Count() const { return m_count; }

private:
    std::uint64_t m_sum = 0xcbf29ce484222325ull;
    std::uint64_t m_count = 0;
};

// Whether resident memory tells what the program keeps: the address sanitizer holds freed
// memory back in a quarantine of its own, so under it the figure mostly shows the quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ResidentMemoryShowsUse = false;
#else
constexpr bool ResidentMemoryShowsUse = true;
#endif

// Resident memory of this process in bytes, or 0 when it cannot be read.
inline std::size_t ResidentBytes() {
    std::FILE *file = std::fopen("/proc/self/statm", "r");
    if (!file) {
        return 0;
    }
    unsigned long size = 0;
    unsigned long resident = 0;
    const int got = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    return got == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Writes `total` pseudo-random bytes flat out, in blocking writes of 64 KiB, into the peer side
// of a pseudo-terminal on a thread of its own. It keeps the checksum of what it wrote, how much
// the device took so far, and the most resident memory the process had between writes.
class PtyFlood {
public:
    PtyFlood(int fd, std::size_t total) : m_fd(fd), m_total(total) {}
    ~PtyFlood() { Join(); }
    PtyFlood(const PtyFlood &) = delete;
    PtyFlood &operator=(const PtyFlood &) = delete;

    void Start() {
        m_thread = std::thread([this] { Run(); });
    }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    std::size_t Written() const { return m_written.load(); }
    bool Failed() const { return m_failed.load(); }
    std::size_t PeakResident() const { return m_peakResident.load(); }
    // Read after Join.
    const StreamChecksum &Checksum() const { return m_checksum; }

private:
    void Run() {
        std::vector<unsigned char> block(64u << 10);
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        std::size_t left = m_total;
        while (left > 0) {
            const std::size_t size = std::min(left, block.size());
            for (std::size_t i = 0; i < size; ++i) {
                // xorshift64: fast, and every byte value turns up.
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                block[i] = static_cast<unsigned char>(state >> 24);
            }
            m_checksum.Add(block.data(), size);
            std::size_t done = 0;
            while (done < size) {
                const ssize_t n = ::write(m_fd, block.data() + done, size - done);
                if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    m_failed = true;
                    return;
                }
                done += static_cast<std::size_t>(n);
                m_written += static_cast<std::size_t>(n);
            }
            left -= size;
            m_peakResident = std::max(m_peakResident.load(), ResidentBytes());
        }
    }

    int m_fd;
    std::size_t m_total;
    std::thread m_thread;
    std::atomic<std::size_t> m_written{0};
    std::atomic<bool> m_failed{false};
    std::atomic<std::size_t> m_peakResident{0};
    StreamChecksum m_checksum;
};
