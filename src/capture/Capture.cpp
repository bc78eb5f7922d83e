#include "Capture.h"

#include "OwnFiles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t KindReceived = 0;
constexpr std::uint8_t KindSent = 1;
constexpr std::uint8_t KindEvent = 2;

// How long the writer gathers tap calls before it formats and writes them.
constexpr auto Period = 200ms;
// The longest the written data goes without a sync while bytes flow.
constexpr auto SyncInterval = 500ms;
// How long an open log line waits for a next block before the writer ends it.
constexpr auto HoldLimit = 500ms;
// A buffer this full is written at once, whatever the period, so a flood costs few but large
// write calls and the buffers stay small.
constexpr std::size_t ChunkSize = 1u << 20;
constexpr int BytesPerLine = 16;
constexpr int HexWidth = BytesPerLine * 3 - 1;

const char *EventWord(TPortTap::TEvent event) {
    switch (event) {
    case TPortTap::TEvent::Opened:
        return "opened";
    case TPortTap::TEvent::SettingsChanged:
        return "settings changed";
    case TPortTap::TEvent::Closed:
        return "closed";
    case TPortTap::TEvent::Lost:
        return "lost";
    case TPortTap::TEvent::Back:
        return "back";
    case TPortTap::TEvent::Note:
        break;
    }
    return "note";
}

// 3.5 character times at the line's rate, as the longest pause between blocks that still
// belong to one message; a character is a start bit, the data bits, the parity bit and the stop
// bits.
double CharacterUs(const TLineSettings &line) {
    const double bits = 1.0 + line.DataBits + (line.Parity != ParityNone ? 1.0 : 0.0) +
                        (line.StopBits == StopBitsOneAndHalf ? 1.5 : double(line.StopBits));
    return line.Baud > 0 ? bits * 1e6 / line.Baud : 0.0;
}

double GapThresholdUs(const TLineSettings &line) {
    return std::max(1000.0, 3.5 * CharacterUs(line));
}

// An event's text on one line of the log.
std::string OneLine(std::string text) {
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

std::string EventText(const TPortTap::TEvent event, const std::string &text,
                      const TLineSettings &line) {
    if (event != TPortTap::TEvent::Opened && event != TPortTap::TEvent::SettingsChanged) {
        return text;
    }
    const std::string settings = DescribeSettings(line);
    if (text.empty()) {
        return settings;
    }
    if (text.find(settings) != std::string::npos) {
        return text;
    }
    return text + ", " + settings;
}

// The sent bytes on whole log lines, counted from their hex fields.
std::uint64_t SentBytesOnLines(std::string_view lines) {
    std::uint64_t count = 0;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        if (line.size() > 27 + HexWidth && line.substr(23, 4) == " TX ") {
            const std::string_view hex = line.substr(27, HexWidth);
            count += (hex.find_last_not_of(' ') + 2) / 3;
        }
    }
    return count;
}

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

void TCapture::TBatch::Clear() {
    Records.clear();
    Data.clear();
    Events.clear();
    Cost = 0;
}

TCapture::TCapture(const QString &baseName, const TLineSettings &line, const std::string &state,
                   std::size_t queueLimit)
    : m_baseName(baseName), m_queueLimit(queueLimit) {
    m_received.Name = ReceivedFileName();
    m_log.Name = LogFileName();
    try {
        // Both files are opened before either is emptied, so a refusal leaves both as they were.
        OpenFile(m_received);
        OpenFile(m_log);
        for (TOutFile *file : {&m_received, &m_log}) {
            if (::ftruncate(file->Descriptor, 0) != 0) {
                throw TFileError("Cannot make the capture file \"" + file->Name.toStdString() +
                                 "\": " + std::strerror(errno));
            }
        }
    } catch (...) {
        for (TOutFile *file : {&m_received, &m_log}) {
            if (file->Descriptor >= 0) {
                ::close(file->Descriptor);
            }
        }
        throw;
    }
    m_thresholdUs = GapThresholdUs(line);
    m_characterUs = CharacterUs(line);
    m_log.Buffer = "# Quendal capture, started ";
    AppendTime(m_log.Buffer, Now());
    m_log.Buffer += "; " + OneLine(state) + '\n';
    m_thread = std::thread([this] { Run(); });
    m_writerId = m_thread.get_id();
}

TCapture::~TCapture() { Stop(); }

void TCapture::OpenFile(TOutFile &file) {
    file.EncodedName = QFile::encodeName(file.Name);
    const auto refuse = [&file](const std::string &reason) {
        throw TFileError("Cannot make the capture file \"" + file.Name.toStdString() +
                         "\": " + reason);
    };
    // A FIFO or a device at the name is never opened: opening one can block or act on it.
    struct stat before {};
    if (::stat(file.EncodedName.constData(), &before) == 0 && !S_ISREG(before.st_mode)) {
        refuse("it is not a regular file");
    }
    file.Descriptor = ::open(file.EncodedName.constData(),
                             O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (file.Descriptor < 0) {
        refuse(std::strerror(errno));
    }
    struct stat opened {};
    if (::fstat(file.Descriptor, &opened) != 0) {
        refuse(std::strerror(errno));
    }
    if (!S_ISREG(opened.st_mode)) {
        refuse("it is not a regular file");
    }
    ::fcntl(file.Descriptor, F_SETFL, ::fcntl(file.Descriptor, F_GETFL) & ~O_NONBLOCK);
    file.Device = opened.st_dev;
    file.Inode = opened.st_ino;
}

void TCapture::SetFailureHandler(std::function<void(const std::string &)> handler) {
    std::lock_guard lock(m_mutex);
    m_failureHandler = std::move(handler);
}

void TCapture::Bytes(TDirection direction, TTime time, const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepting) {
            return;
        }
        const std::size_t cost = size + sizeof(TRecord);
        const std::size_t highWater = m_queueLimit / 8;
        if (size > UINT32_MAX || cost > m_queueLimit - std::min(m_queueLimit, m_pending.Cost)) {
            m_accepting = false;
            m_overflow = true;
            wake = true;
        } else {
            m_pending.Records.push_back(
                {time, static_cast<std::uint32_t>(size),
                 direction == TDirection::Received ? KindReceived : KindSent});
            m_pending.Data.insert(m_pending.Data.end(), data, data + size);
            wake =
                m_writerIdle || (m_pending.Cost < highWater && m_pending.Cost + cost >= highWater);
            m_pending.Cost += cost;
            m_writerIdle = false;
            if (m_pending.Cost >= m_queueLimit / 2) {
                m_behind.store(true, std::memory_order_relaxed);
            }
        }
    }
    if (wake) {
        m_wake.notify_one();
    }
}

void TCapture::Event(TEvent event, TTime time, const std::string &text, const TLineSettings &line) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepting) {
            return;
        }
        const std::size_t cost = sizeof(TRecord) + sizeof(TEventRecord) + text.size();
        if (cost > m_queueLimit - std::min(m_queueLimit, m_pending.Cost)) {
            m_accepting = false;
            m_overflow = true;
        } else {
            m_pending.Records.push_back(
                {time, static_cast<std::uint32_t>(m_pending.Events.size()), KindEvent});
            m_pending.Events.push_back({event, text, line});
            m_pending.Cost += cost;
        }
        wake = m_writerIdle || m_overflow;
        m_writerIdle = false;
    }
    if (wake) {
        m_wake.notify_one();
    }
}

void TCapture::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_accepting = false;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (std::this_thread::get_id() == m_writerId) {
        return; // the failure handler: the thread ends once the handler returns
    }
    std::lock_guard stopLock(m_stopMutex);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TCapture::Run() {
    pthread_setname_np(pthread_self(), "capture");
    TBatch batch;
    m_lastSync = std::chrono::steady_clock::now();
    for (;;) {
        bool stopping = false;
        bool overflow = false;
        {
            std::unique_lock lock(m_mutex);
            const bool owing = m_line.Open || !m_received.Buffer.empty() || !m_log.Buffer.empty() ||
                               m_received.Unsynced || m_log.Unsynced;
            if (m_pending.Empty() && !m_stopping && !owing) {
                m_writerIdle = true;
                m_wake.wait(lock, [this] { return m_stopping || !m_pending.Empty(); });
                m_writerIdle = false;
            }
            // Gathers for a while, so that a stream of small blocks costs one pass, not one each.
            m_wake.wait_for(lock, Period, [this] {
                return m_stopping || m_overflow || m_pending.Cost >= m_queueLimit / 8;
            });
            std::swap(batch, m_pending);
            m_behind.store(false, std::memory_order_relaxed);
            stopping = m_stopping;
            overflow = m_overflow;
        }
        const bool hadRecords = !batch.Empty();
        bool good = Process(batch);
        batch.Clear();
        if (good && m_line.Open) {
            if (hadRecords) {
                m_line.LastBlockSeen = std::chrono::steady_clock::now();
            }
            if (stopping || overflow || LineMayEnd()) {
                EndLine();
            }
        }
        // A pass that found nothing new closes a burst: what it wrote is synced at once.
        const bool sync = stopping || overflow || !hadRecords ||
                          std::chrono::steady_clock::now() - m_lastSync >= SyncInterval;
        good = good && FlushAll(sync);
        if (good && overflow) {
            Fail(m_log.Name, "the disk did not keep up, more than " +
                                 std::to_string(m_queueLimit >> 10) + " KiB waited to be written");
            good = false;
        }
        if (!good || stopping) {
            break;
        }
    }
    CloseFiles();
}

bool TCapture::Process(const TBatch &batch) {
    std::size_t offset = 0;
    for (const TRecord &record : batch.Records) {
        if (record.Kind == KindEvent) {
            AddEvent(batch.Events[record.Size], record.Time);
        } else {
            const std::uint8_t *data = batch.Data.data() + offset;
            offset += record.Size;
            if (record.Kind == KindReceived) {
                m_received.Buffer.append(reinterpret_cast<const char *>(data), record.Size);
            }
            AddBlock(record.Kind == KindReceived ? TDirection::Received : TDirection::Sent,
                     record.Time, data, record.Size);
        }
        if (m_received.Buffer.size() >= ChunkSize && !WriteOut(m_received)) {
            return false;
        }
        if (m_log.Buffer.size() >= ChunkSize && !WriteOut(m_log)) {
            return false;
        }
    }
    return true;
}

bool TCapture::LineMayEnd() const {
    // With real times a block that arrives now has a gap longer than the threshold and would
    // start a line of its own anyway; the wait covers blocks already on their way.
    return std::chrono::steady_clock::now() - m_line.LastBlockSeen >= HoldLimit &&
           double(Now() - m_line.LastBlockTime) > m_thresholdUs;
}

void TCapture::AddBlock(TDirection direction, TTime time, const std::uint8_t *data,
                        std::size_t size) {
    // A received block is read after its last byte came in; the bytes before it took their line
    // time to come. The silence before the block is what is left of the distance to the block
    // before: a block read after the port's thread paused holds bytes that came during the
    // pause, which is no gap on the line.
    const auto ownLineTime =
        direction == TDirection::Received && size > 1
            ? static_cast<std::int64_t>(double(size - 1) * m_characterUs)
            : std::int64_t(0);
    const std::int64_t gap = time - m_previousBlockTime - ownLineTime;
    const bool afterGap = m_hasPreviousBlock && double(gap) > m_thresholdUs;
    m_hasPreviousBlock = true;
    m_previousBlockTime = time;
    if (m_line.Open && (m_line.Direction != direction || afterGap)) {
        EndLine();
    }
    if (!m_line.Open) {
        m_line.Open = true;
        m_line.Direction = direction;
        m_line.Time = time;
        m_line.GapUs = afterGap ? gap : -1;
        m_line.Count = 0;
    }
    m_line.LastBlockTime = time;
    while (size > 0) {
        if (!m_line.Open) {
            // The rest of a long block, on a line of its own with the block's time.
            m_line.Open = true;
            m_line.Direction = direction;
            m_line.Time = time;
            m_line.GapUs = -1;
            m_line.Count = 0;
            m_line.LastBlockTime = time;
        }
        const std::size_t take = std::min<std::size_t>(size, BytesPerLine - m_line.Count);
        std::memcpy(m_line.Bytes + m_line.Count, data, take);
        m_line.Count += static_cast<std::uint8_t>(take);
        data += take;
        size -= take;
        if (m_line.Count == BytesPerLine) {
            EndLine();
        }
    }
}

void TCapture::AddEvent(const TEventRecord &event, TTime time) {
    EndLine();
    if (event.Event == TEvent::Opened || event.Event == TEvent::SettingsChanged) {
        m_thresholdUs = GapThresholdUs(event.Line);
        m_characterUs = CharacterUs(event.Line);
    }
    std::string &out = m_log.Buffer;
    AppendTime(out, time);
    out += " -- ";
    out += EventWord(event.Event);
    out += ": ";
    out += OneLine(EventText(event.Event, event.Text, event.Line));
    out += '\n';
}

void TCapture::EndLine() {
    if (!m_line.Open) {
        return;
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    // Time, direction, hex field, text field and gap: at most 23 + 4 + 47 + 2 + 16 + 1 + 32.
    char line[160];
    char *p = line;
    std::string &out = m_log.Buffer;
    AppendTime(out, m_line.Time);
    *p++ = ' ';
    *p++ = m_line.Direction == TDirection::Received ? 'R' : 'T';
    *p++ = 'X';
    *p++ = ' ';
    char *hexStart = p;
    for (int i = 0; i < m_line.Count; ++i) {
        if (i > 0) {
            *p++ = ' ';
        }
        *p++ = Hex[m_line.Bytes[i] >> 4];
        *p++ = Hex[m_line.Bytes[i] & 15];
    }
    while (p - hexStart < HexWidth) {
        *p++ = ' ';
    }
    *p++ = ' ';
    *p++ = '|';
    for (int i = 0; i < m_line.Count; ++i) {
        const std::uint8_t b = m_line.Bytes[i];
        *p++ = (b >= 0x20 && b <= 0x7E) ? char(b) : '.';
    }
    *p++ = '|';
    if (m_line.GapUs >= 0) {
        p += std::snprintf(p, line + sizeof line - p, " +%lld.%03lld ms",
                           static_cast<long long>(m_line.GapUs / 1000),
                           static_cast<long long>(m_line.GapUs % 1000));
    }
    *p++ = '\n';
    out.append(line, p - line);
    if (m_line.Direction == TDirection::Sent) {
        m_sentInLogBuffer += m_line.Count;
    }
    m_line.Open = false;
}

void TCapture::AppendTime(std::string &out, TTime time) {
    const std::int64_t second = FloorDivide(time, 1000000);
    const int milliseconds = static_cast<int>((time - second * 1000000) / 1000);
    if (second != m_cachedSecond) {
        // Local time changes with the zone rules only at whole seconds, so one conversion
        // serves every line of a second.
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm local{};
        ::localtime_r(&t, &local);
        std::snprintf(m_cachedSecondText, sizeof m_cachedSecondText,
                      "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        m_cachedSecond = second;
    }
    const char fraction[4] = {'.', char('0' + milliseconds / 100),
                              char('0' + milliseconds / 10 % 10), char('0' + milliseconds % 10)};
    out += m_cachedSecondText;
    out.append(fraction, sizeof fraction);
}

bool TCapture::WriteOut(TOutFile &file) {
    if (file.Buffer.empty()) {
        return true;
    }
    const std::uint64_t start = file.Size;
    std::size_t done = 0;
    while (done < file.Buffer.size()) {
        const ssize_t n =
            ::write(file.Descriptor, file.Buffer.data() + done, file.Buffer.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            if (&file == &m_received) {
                // Every byte of the .rx file is a received byte: what got in is kept.
                file.Size += done;
                m_receivedKept += done;
                m_bytesKept.store(m_receivedKept + m_sentKept, std::memory_order_relaxed);
            } else {
                // The log is cut back to its last whole line, so it still reads back.
                const std::string_view written(file.Buffer.data(), done);
                const std::size_t whole = written.rfind('\n') + 1; // 0 when there is none
                (void)!::ftruncate(file.Descriptor, static_cast<off_t>(start + whole));
                file.Size = start + whole;
                m_sentKept += SentBytesOnLines(written.substr(0, whole));
                m_bytesKept.store(m_receivedKept + m_sentKept, std::memory_order_relaxed);
            }
            Fail(file.Name, std::strerror(error));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    file.Size += done;
    file.Unsynced = true;
    if (&file == &m_received) {
        m_receivedKept += done;
    } else {
        m_sentKept += m_sentInLogBuffer;
        m_sentInLogBuffer = 0;
    }
    file.Buffer.clear();
    m_bytesKept.store(m_receivedKept + m_sentKept, std::memory_order_relaxed);
    return true;
}

bool TCapture::FlushAll(bool sync) {
    const bool wrote = !m_received.Buffer.empty() || !m_log.Buffer.empty();
    if (!WriteOut(m_received) || !WriteOut(m_log)) {
        return false;
    }
    // Writing into a file that was removed succeeds and keeps nothing anyone can find; the
    // check after each write tells the user instead.
    if (wrote && (!CheckStillThere(m_received) || !CheckStillThere(m_log))) {
        return false;
    }
    if (!sync) {
        return true;
    }
    for (TOutFile *file : {&m_received, &m_log}) {
        if (file->Unsynced) {
            if (::fdatasync(file->Descriptor) != 0) {
                Fail(file->Name, std::strerror(errno));
                return false;
            }
            file->Unsynced = false;
        }
    }
    m_lastSync = std::chrono::steady_clock::now();
    return true;
}

bool TCapture::CheckStillThere(TOutFile &file) {
    const auto removed = [&file] {
        struct stat opened {};
        return ::fstat(file.Descriptor, &opened) == 0 && opened.st_nlink == 0;
    };
    if (removed()) {
        Fail(file.Name, "the file was removed");
        return false;
    }
    struct stat named {};
    if (::stat(file.EncodedName.constData(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            // Gone from its name: removed since the first look, or moved away.
            Fail(file.Name, removed() ? "the file was removed" : "the file was moved away");
            return false;
        }
        return true; // a folder that cannot be searched now says nothing about the file
    }
    if (named.st_dev != file.Device || named.st_ino != file.Inode) {
        Fail(file.Name, "another file took its name");
        return false;
    }
    return true;
}

void TCapture::Fail(const QString &fileName, const std::string &reason) {
    if (m_failed) {
        return;
    }
    m_failed = true;
    std::function<void(const std::string &)> handler;
    {
        std::lock_guard lock(m_mutex);
        m_accepting = false;
        m_pending.Clear();
        handler = m_failureHandler;
    }
    if (handler) {
        handler("Capture stopped: cannot write \"" + fileName.toStdString() + "\": " + reason +
                ". " + std::to_string(BytesKept()) + " bytes were kept.");
    }
}

void TCapture::CloseFiles() {
    for (TOutFile *file : {&m_received, &m_log}) {
        if (file->Descriptor >= 0 && ::close(file->Descriptor) != 0) {
            Fail(file->Name, std::strerror(errno));
        }
        file->Descriptor = -1;
    }
}
