#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

// The port's activity record: time-stamped entries kept in memory, the newest `Limit` bytes of
// their text, written out as one file. Recording may happen on any thread. Entries keep raw
// bytes and a raw time and are turned into text only when the file is written, so that
// recording a block of received bytes costs little more than copying it.
class TDiagnosticLog {
public:
    enum class TDirection : std::uint8_t { Read, Written };

    void Start(std::uint32_t limit);
    // Stops recording and forgets every entry.
    void Stop();
    bool Recording() const { return m_recording.load(std::memory_order_relaxed); }
    bool Empty() const;

    void RecordEvent(std::string_view text);
    void RecordBytes(TDirection direction, const void *bytes, std::size_t count);

    // The record as text: one line per entry, the oldest lines dropped to keep within the
    // limit.
    std::string Text() const;

    // Writes Text() as `path` (a name in the system's encoding), replacing an earlier file,
    // readable and writable by its owner only, by the rules of SaveOwnFile. Returns an empty
    // text on success, otherwise the reason.
    std::string WriteFile(const std::string &path) const;

private:
    struct TEntry {
        std::int64_t TimeMs = 0; // milliseconds since the epoch
        bool IsBytes = false;
        TDirection Direction = TDirection::Read;
        std::size_t Count = 0; // bytes the entry stands for; `Text` may hold only the last ones
        std::string Text;      // the event text, or the (newest) bytes
    };

    static std::size_t TextSize(const TEntry &entry);
    void Add(TEntry entry);

    std::atomic<bool> m_recording{false};
    mutable std::mutex m_mutex;
    std::deque<TEntry> m_entries;
    std::size_t m_size = 0; // text size of all entries
    std::atomic<std::size_t> m_limit{0};
};
