#pragma once

#include "PortTap.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// Keeps what a port moves in two files, written by a thread of its own:
// - baseName + ".rx": every received byte exactly as it was read, nothing else;
// - baseName + ".log": both directions and the port's events as text, one line per block of up
//   to 16 bytes of one direction, in the layout ParseCaptureLog (CaptureLog.h) reads back.
//
// The tap calls copy into a bounded queue and return; only the writer thread touches the files.
// It gathers for a fifth of a second, hands what it gathered to the kernel, and syncs the data to
// the disk once half a second has passed since the last sync and at the end of each burst, so a
// process that is killed loses at most about the last second. The one exception is a log line
// still open to a next block (fewer than 16 bytes, and a next block could still join it): it is
// held until it ends, and the writer ends it once it has waited half a second and the clock is
// past its last block by more than the gap threshold.
//
// Log lines:
//   # Quendal capture, started 2026-12-15 22:13:33.123; <state>
//   2026-12-15 22:13:34.001 RX 02 41 42 03<blanks to 47 columns> |.AB.| +12.345 ms
//   2026-12-15 22:13:35.250 -- settings changed: 9600 baud, 8 data bits, none parity, 1 stop bits
// Times are local, to the millisecond, of the line's first block. Blocks join into a line while
// they are of the same direction, the line holds fewer than 16 bytes and the gap since the
// previous data block (either direction) is not longer than the threshold. The gap is the
// distance between the blocks' times, less, for a received block, the line time of all its bytes
// but one (they came in before it was read, perhaps while the port's thread paused between
// reads). The threshold is 3.5 character times
// at the rate in force (a character being a start bit, the data bits, a parity bit unless there
// is none, and the stop bits), but at least 1 ms. The settings given to the constructor set the
// rate first; opened and settings changed events set it from then on. A line that starts after
// a longer gap ends with the gap as measured. A longer block goes on over following lines with
// its own time. An event line ends the data line before it.
//
// Events are written with the word for their kind: opened, settings changed, closed, lost, back,
// note. For opened and settings changed the settings are always on the line: the event's text is
// written as given when it already holds DescribeSettings(line), DescribeSettings(line) alone when
// the event's text is empty, and otherwise the event's text, ", " and DescribeSettings(line). Line
// breaks and other control characters in a text become blanks, so an event is always one line.
class TCapture : public TPortTap {
public:
    // The most the queue holds (bytes plus their bookkeeping) before the capture gives up with a
    // failure: the disk did not keep up. Received bytes never get that far: from half of it on,
    // Behind() holds the port's reading back until the writer has taken the queue.
    static constexpr std::size_t DefaultQueueLimit = 64u << 20;

    // Makes (replacing) baseName + ".rx" and baseName + ".log" and starts the writer thread.
    // `line` holds the settings in force (for the gap threshold; a closed port passes its
    // settings all the same), `state` the text for the log's first line ("port 1 (/dev/pts/3)
    // open, 9600 baud, ..." or "no port open"). Only regular files are written: anything else
    // at either name is refused untouched. Throws TFileError naming the file and the reason when
    // either file cannot be made; neither file is emptied then.
    TCapture(const QString &baseName, const TLineSettings &line, const std::string &state,
             std::size_t queueLimit = DefaultQueueLimit);
    ~TCapture() override;

    TCapture(const TCapture &) = delete;
    TCapture &operator=(const TCapture &) = delete;

    void Bytes(TDirection direction, TTime time, const std::uint8_t *data,
               std::size_t size) override;
    void Event(TEvent event, TTime time, const std::string &text,
               const TLineSettings &line) override;
    bool Behind() const override { return m_behind.load(std::memory_order_relaxed); }

    // Writes everything handed over so far, syncs and closes both files and ends the writer
    // thread; later tap calls are ignored. Idempotent, and safe from any thread. Called from
    // the failure handler (on the writer thread) it only asks the thread to end; the thread is
    // joined by a later call or the destructor.
    void Stop();

    QString BaseName() const { return m_baseName; }
    QString ReceivedFileName() const { return m_baseName + QStringLiteral(".rx"); }
    QString LogFileName() const { return m_baseName + QStringLiteral(".log"); }

    // Bytes kept so far, from any thread: received bytes written to the .rx file plus sent bytes
    // whose log lines were written.
    std::uint64_t BytesKept() const { return m_bytesKept.load(std::memory_order_relaxed); }

    // Called once, on the writer thread, when writing fails or the disk falls too far behind,
    // with a text that names the file, the reason and how many bytes were kept. The capture
    // takes no more bytes from then on; what was written stays, and the log is cut back to its
    // last whole line. A file that was removed, moved away from its name or replaced at its name
    // counts as a failure too: writing on into it would keep nothing the user can find. Set
    // before the first byte, from the owner's thread.
    void SetFailureHandler(std::function<void(const std::string &text)> handler);

private:
    // One file the writer fills: a user-space buffer in front of write(2).
    struct TOutFile {
        QString Name;
        QByteArray EncodedName;
        int Descriptor = -1;
        dev_t Device = 0;
        ino_t Inode = 0;
        std::string Buffer;
        std::uint64_t Size = 0; // bytes in the file
        bool Unsynced = false;
    };

    // One tap call in the queue. The bytes of a block lie in TBatch::Data in queue order; an
    // event's details in TBatch::Events.
    struct TRecord {
        TTime Time = 0;
        std::uint32_t Size = 0; // bytes of a block, or the index of an event
        std::uint8_t Kind = 0;  // KindReceived, KindSent or KindEvent
    };
    struct TEventRecord {
        TEvent Event = TEvent::Note;
        std::string Text;
        TLineSettings Line;
    };
    struct TBatch {
        std::vector<TRecord> Records;
        std::vector<std::uint8_t> Data;
        std::vector<TEventRecord> Events;
        std::size_t Cost = 0; // memory the batch stands for, against the queue limit
        bool Empty() const { return Records.empty(); }
        void Clear();
    };

    // The data line being filled.
    struct TOpenLine {
        bool Open = false;
        TDirection Direction = TDirection::Received;
        TTime Time = 0;
        std::int64_t GapUs = -1; // written after the bytes when not negative
        std::uint8_t Count = 0;
        std::uint8_t Bytes[16] = {};
        TTime LastBlockTime = 0;
        std::chrono::steady_clock::time_point LastBlockSeen;
    };

    static void OpenFile(TOutFile &file);
    void Run();
    bool Process(const TBatch &batch);
    bool LineMayEnd() const;
    void AddBlock(TDirection direction, TTime time, const std::uint8_t *data, std::size_t size);
    void AddEvent(const TEventRecord &event, TTime time);
    void EndLine();
    void AppendTime(std::string &out, TTime time);
    bool WriteOut(TOutFile &file);
    bool FlushAll(bool sync);
    bool CheckStillThere(TOutFile &file);
    void Fail(const QString &fileName, const std::string &reason);
    void CloseFiles();

    const QString m_baseName;
    const std::size_t m_queueLimit;
    TOutFile m_received;
    TOutFile m_log;

    mutable std::mutex m_mutex; // guards everything down to m_thread
    std::condition_variable m_wake;
    TBatch m_pending;
    bool m_accepting = true;
    bool m_stopping = false;
    bool m_overflow = false;
    bool m_writerIdle = false;
    std::function<void(const std::string &)> m_failureHandler;

    std::mutex m_stopMutex; // one Stop at a time joins the thread
    std::thread m_thread;
    std::thread::id m_writerId; // set once, before anyone can call Stop
    std::atomic<std::uint64_t> m_bytesKept{0};
    std::atomic<bool> m_behind{false}; // the queue holds half its limit or more

    // The writer thread's own.
    TOpenLine m_line;
    double m_thresholdUs = 1000;
    double m_characterUs = 0; // one character's time on the line
    bool m_hasPreviousBlock = false;
    TTime m_previousBlockTime = 0;
    std::uint64_t m_receivedKept = 0;
    std::uint64_t m_sentKept = 0;
    std::uint64_t m_sentInLogBuffer = 0; // sent bytes on the lines in m_log.Buffer
    std::int64_t m_cachedSecond = INT64_MIN;
    char m_cachedSecondText[64] = {};
    bool m_failed = false;
    std::chrono::steady_clock::time_point m_lastSync;
};
