/*
 * Keeps a time-stamped record of events and data blocks in memory and turns it into text on
 * demand. Both recording calls build an entry without the lock and hand it to Add(), which counts
 * the entry's future text and drops old entries from the front. Text() formats what is left and
 * makes the final cut to the limit. One mutex guards the entries and their total size; the
 * recording flag and the limit are atomics because they are also read outside it. Start() leaves
 * earlier entries in place.
 */
#include "DiagnosticLog.h"

#include "OwnFiles.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace {

// "hh:mm:ss.mmm " in local time.
constexpr std::size_t TimeStampSize = 13;

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void AppendTimeStamp(std::string &out, std::int64_t timeMs) {
    const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(timeMs % 1000));
    out += text;
}

// TextSize() counts this wording by hand, so the two must change together: "read 12 bytes:" is 5 +
// 2 + 7 = 14 characters.
std::string BytesHeader(TDiagnosticLog::TDirection direction, std::size_t count) {
    return (direction == TDiagnosticLog::TDirection::Read ? "read " : "written ") +
           std::to_string(count) + " bytes:";
}

} // namespace

void TDiagnosticLog::Start(std::uint32_t limit) {
    std::lock_guard lock(m_mutex);
    m_limit = limit;
    m_recording.store(true, std::memory_order_relaxed);
}

void TDiagnosticLog::Stop() {
    std::lock_guard lock(m_mutex);
    m_recording.store(false, std::memory_order_relaxed);
    m_entries.clear();
    m_size = 0;
}

bool TDiagnosticLog::Empty() const {
    std::lock_guard lock(m_mutex);
    return m_entries.empty();
}

std::size_t TDiagnosticLog::TextSize(const TEntry &entry) {
    if (!entry.IsBytes) {
        return TimeStampSize + entry.Text.size() + 1;
    }
    // The header's length without writing it: this is asked for every block read or written.
    std::size_t digits = 1;
    for (std::size_t rest = entry.Count; rest >= 10; rest /= 10) {
        ++digits;
    }
    const std::size_t header =
        (entry.Direction == TDirection::Read ? std::size_t(5) : std::size_t(8)) + digits + 7;
    // Each kept byte becomes a space and two hex digits, and the line end adds one: 12 bytes read
    // make 13 + 14 + 36 + 1 = 64.
    return TimeStampSize + header + 3 * entry.Text.size() + 1;
}

void TDiagnosticLog::RecordEvent(std::string_view text) {
    if (!Recording()) {
        return;
    }
    TEntry entry;
    entry.TimeMs = NowMs();
    entry.Text.assign(text);
    Add(std::move(entry));
}

void TDiagnosticLog::RecordBytes(TDirection direction, const void *bytes, std::size_t count) {
    if (!Recording() || count == 0) {
        return;
    }
    TEntry entry;
    entry.TimeMs = NowMs();
    entry.IsBytes = true;
    entry.Direction = direction;
    entry.Count = count;
    // Each byte takes three characters of text, so of a block larger than the limit only the
    // newest bytes can ever be written.
    const std::size_t keep = std::min(count, m_limit.load(std::memory_order_relaxed) / 3 + 1);
    const auto *p = static_cast<const char *>(bytes);
    entry.Text.assign(p + (count - keep), keep);
    Add(std::move(entry));
}

void TDiagnosticLog::Add(TEntry entry) {
    std::lock_guard lock(m_mutex);
    // Stop() may have run since the caller's check; without this second look under the lock, the
    // entry would land in the record just cleared.
    if (!Recording()) {
        return;
    }
    // With a limit of 100 and entries of 60, 50 and 70, the 60 goes because 120 would still
    // remain, and the 50 stays because only 70 would.
    m_size += TextSize(entry);
    m_entries.push_back(std::move(entry));
    // Keep the oldest entry only while it still reaches into the newest `m_limit` bytes.
    while (!m_entries.empty() && m_size - TextSize(m_entries.front()) >= m_limit) {
        m_size -= TextSize(m_entries.front());
        m_entries.pop_front();
    }
}

std::string TDiagnosticLog::Text() const {
    static const char hex[] = "0123456789ABCDEF";
    std::lock_guard lock(m_mutex);
    std::string out;
    out.reserve(m_size);
    for (const TEntry &entry : m_entries) {
        AppendTimeStamp(out, entry.TimeMs);
        if (!entry.IsBytes) {
            out += entry.Text;
        } else {
            out += BytesHeader(entry.Direction, entry.Count);
            if (entry.Text.size() < entry.Count) {
                out += " ...";
            }
            for (const char c : entry.Text) {
                const auto byte = static_cast<unsigned char>(c);
                out += ' ';
                out += hex[byte >> 4];
                out += hex[byte & 15];
            }
        }
        out += '\n';
    }
    if (out.size() > m_limit) {
        // Keep the newest bytes, starting at a whole line where one begins inside them.
        std::size_t start = out.size() - m_limit;
        // The search begins one character before the cut, so a line that starts exactly at the cut
        // is kept whole.
        const std::size_t lineStart = out.find('\n', start == 0 ? 0 : start - 1);
        // When the only line end found is the last character, the cut stays inside that line, as
        // moving past it would leave nothing.
        if (lineStart != std::string::npos && lineStart + 1 < out.size()) {
            start = lineStart + 1;
        }
        out.erase(0, start);
    }
    return out;
}

std::string TDiagnosticLog::WriteFile(const std::string &path) const {
    // Text() has released the lock by the time the file is written, so a slow disk does not hold
    // up recording threads.
    const std::string text = Text();
    try {
        SaveOwnFile(QFile::decodeName(QByteArray::fromStdString(path)),
                    QByteArray::fromStdString(text), QStringLiteral("cannot write the log"), true);
    } catch (const TFileError &failure) {
        return failure.what();
    }
    return {};
}
