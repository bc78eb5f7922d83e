/*
 * Sends files through a raw transfer over a pseudo-terminal and checks what reaches the far end,
 * when it comes, and what the transfer reports about itself. Apart from the table of line lengths,
 * each test creates a send on the fixture's link, registers it with Watch before calling Start,
 * and reads the outcome from the fixture. The far end is read either by a thread that stamps the
 * bytes with their time or by the test itself. Leaving it unread is how a test holds a send in
 * mid-flow while it cancels it or changes the file.
 */
#include "RawSend.h"
#include "TransferSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using TMode = TRawPacing::TMode;

// Reads the far end of the line on a thread of its own, keeping every byte with the time it
// came; with a rate it reads no faster than a line of that many bytes a second would carry.
class PeerReader {
public:
    // The descriptor is borrowed and not closed here, so it must outlive the thread. The tests
    // declare the reader after the fixture, which means it is destroyed, and its thread joined,
    // first.
    explicit PeerReader(int fd, double bytesPerSecond = 0) : m_fd(fd), m_rate(bytesPerSecond) {
        // Started in the constructor's body, when every member already exists, because Run uses
        // the mutex and both containers at once.
        m_thread = std::thread([this] { Run(); });
    }
    ~PeerReader() { Stop(); }
    // Can be called more than once: after the first join the thread is no longer joinable, so the
    // destructor may follow an explicit Stop. Bytes still unread at that moment are not collected,
    // which is why callers wait on Count first.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    QByteArray Bytes() {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    qsizetype Count() {
        std::lock_guard lock(m_mutex);
        return m_bytes.size();
    }
    // When byte `index` came.
    Clock::time_point TimeOf(qsizetype index) {
        std::lock_guard lock(m_mutex);
        // The index must be below Count(); there is no range check. Bytes taken by one read share
        // one time.
        return m_times[static_cast<std::size_t>(index)];
    }

private:
    void Run() {
        const Clock::time_point start = Clock::now();
        char buffer[65536];
        while (!m_stop) {
            std::size_t want = sizeof buffer;
            if (m_rate > 0) {
                // The bytes the line could have carried by now, less those read.
                const double due =
                    std::chrono::duration<double>(Clock::now() - start).count() * m_rate;
                // At 11520 bytes a second, 10 ms allow 115.2 bytes; with 100 already read, 15.2
                // are left and the next read asks for at most 15. Measuring from the start rather
                // than from the last read keeps sleep errors from adding up.
                const double left = due - double(Count());
                if (left < 1) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the line's pace
                    continue;
                }
                want = std::min<std::size_t>(want, static_cast<std::size_t>(left));
            }
            pollfd p{m_fd, POLLIN, 0};
            // The 20 ms limit lets the loop look at m_stop again on a silent line; a blocking read
            // would leave Stop waiting in join.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = ::read(m_fd, buffer, want);
            if (n <= 0) {
                // An end of file or an error does not end the thread; only m_stop does.
                continue;
            }
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(m_mutex);
            m_bytes.append(buffer, n);
            // One time for each byte, added under the same lock as the bytes, so that an index
            // means the same in both containers.
            m_times.insert(m_times.end(), static_cast<std::size_t>(n), now);
        }
    }

    int m_fd;
    double m_rate;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QByteArray m_bytes;
    std::vector<Clock::time_point> m_times;
    std::thread m_thread;
};

// Comparing digests keeps a mismatch message to 64 characters a side instead of up to a mebibyte
// of binary data.
QByteArray Sum(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(RawSend, AFileArrivesExactlyFlatOutAndWhenTheLinePacesIt) {
    struct Run {
        const char *what;
        std::size_t size;
        double rate; // bytes a second the far end reads; 0: as fast as it can
    };
    // The second rate is 115200 bits a second at ten bits a byte. 48 KiB then take 49152 / 11520,
    // about 4.3 seconds, which the 60 second limit below leaves ample room for.
    for (const Run &run : {Run{"flat out", 1u << 20, 0}, Run{"at 115200", 48u << 10, 11520}}) {
        SCOPED_TRACE(run.what);
        TransferFixture f;
        const QByteArray content = MixedBytes(run.size, 7);
        const QString path = WriteFile(f.InFolder(QStringLiteral("image.bin")), content);
        PeerReader peer(f.Pty().masterFd(), run.rate);
        TRawSend send(path, TRawPacing{}, f.Link());
        f.Watch(&send);
        send.Start();
        ASSERT_TRUE(WaitFor([&] { return f.Ended(); }, std::chrono::seconds(60)));
        EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();
        // The send can end while its last bytes are still on their way to the reader, so the count
        // is awaited separately.
        ASSERT_TRUE(WaitFor([&] { return peer.Count() >= content.size(); }));
        peer.Stop();
        EXPECT_EQ(Sum(peer.Bytes()), Sum(content));
        EXPECT_EQ(f.Shown(), content) << "every byte is shown as it is queued";
        EXPECT_EQ(send.Moved(), qint64(content.size()));
    }
}

TEST(RawSend, PausesAfterEachByteAndEachLineKeepTheirLength) {
    struct Run {
        const char *what;
        TRawPacing pacing;
        QByteArray content;
        qsizetype firstIndex, lastIndex; // bytes whose distance is measured
        double expectMs;
    };
    QByteArray lines;
    // Even lines end in LF and odd ones in CR LF. If CR LF were taken for two line ends, the five
    // odd lines would add five pauses and the measured time would be 1500 ms instead of 1000.
    for (int i = 0; i < 11; ++i) {
        lines += QByteArray("line ") + QByteArray::number(i) + (i % 2 ? "\r\n" : "\n");
    }
    const qsizetype lastLineStart = lines.lastIndexOf("line 10");
    const std::vector<Run> runs = {
        {"byte", {TMode::ByteDelay, 20, {}, 0}, QByteArray(51, 'b'), 0, 50, 1000},
        {"line", {TMode::LineDelay, 100, {}, 0}, lines, 0, lastLineStart, 1000},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.what);
        TransferFixture f;
        const QString path = WriteFile(f.InFolder(QStringLiteral("paced.txt")), run.content);
        // Read without a rate, so that the times show the pacing of the send and not that of the
        // reader.
        PeerReader peer(f.Pty().masterFd());
        TRawSend send(path, run.pacing, f.Link());
        f.Watch(&send);
        send.Start();
        ASSERT_TRUE(WaitFor([&] { return f.Ended(); }));
        EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();
        ASSERT_TRUE(WaitFor([&] { return peer.Count() >= run.content.size(); }));
        EXPECT_EQ(peer.Bytes(), run.content);
        const double ms = Ms(peer.TimeOf(run.lastIndex) - peer.TimeOf(run.firstIndex));
        EXPECT_NEAR(ms, run.expectMs, run.expectMs * 0.1);
    }
}

TEST(RawSend, EachLineWaitsForThePromptAndATimeOutFails) {
    TransferFixture f;
    const QByteArray content = "show version\nshow clock\nexit\n";
    const QString path = WriteFile(f.InFolder(QStringLiteral("script.txt")), content);
    TRawSend send(path, {TMode::WaitForText, 0, "> ", 3000}, f.Link());
    f.Watch(&send);
    send.Start();
    // The device answers each line after it came in whole; the next line must not come before.
    QByteArray heard;
    for (const QByteArray line : {"show version\n", "show clock\n", "exit\n"}) {
        ASSERT_TRUE(WaitFor([&] {
            heard += f.Pty().peerReadAvailable(std::chrono::milliseconds(0));
            // Waiting for at least the line's length, not exactly that, lets a line sent too early
            // show up as extra bytes in the comparison below.
            return heard.size() >= line.size();
        }));
        EXPECT_EQ(heard, line) << "a line went before the prompt";
        heard.clear();
        // The prompt in two pieces, with other text before it.
        f.Pty().peerWrite("OK\r\n>");
        // The awaited text "> " is complete only with this byte, so the match has to work across
        // separate reads.
        f.Pty().peerWrite(" ");
    }
    ASSERT_TRUE(WaitFor([&] { return f.Ended(); }));
    EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();

    // No prompt at all: the first line's wait runs out and says so.
    TRawSend silent(path, {TMode::WaitForText, 0, "> ", 300}, f.Link());
    f.Watch(&silent);
    silent.Start();
    // The fixture has already seen the first send end as Done. Asking for Failed too makes sure
    // that the end seen here is that of the second send.
    ASSERT_TRUE(WaitFor([&] { return f.Ended() && f.End() == TTransfer::TEnd::Failed; }));
    EXPECT_TRUE(f.Reason().contains(QStringLiteral("did not answer line 1 within 300 ms")))
        << f.Reason().toStdString();
    EXPECT_GE(f.EndedAfterMs(), 300);
    // Only the first line went out: the time-out ends the send before the second.
    EXPECT_EQ(f.Pty().peerReadAvailable(std::chrono::milliseconds(50)), "show version\n");
}

TEST(RawSend, CancelStopsTheFlowAndThrowsAwayWhatWaitsForTheLine) {
    TransferFixture f;
    const QByteArray content = MixedBytes(4u << 20, 3);
    const QString path = WriteFile(f.InFolder(QStringLiteral("big.bin")), content);
    TRawSend send(path, TRawPacing{}, f.Link());
    f.Watch(&send);
    send.Start();
    // Nobody reads: the pseudo-terminal and the port's queue fill up. What waits in the queue
    // is taken from the file but not counted as sent.
    qint64 sent = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = send.Moved();
        return f.Port().FreeOutputSpace() == 0 && sent < f.Shown().size() - f.Port().OutSize();
    })) << "the progress counts bytes still queued: "
        << sent << " sent of " << f.Shown().size();
    const qsizetype taken = f.Shown().size();
    send.Cancel();
    // There is no wait here: the end must be in place as soon as Cancel returns.
    ASSERT_TRUE(f.Ended());
    EXPECT_EQ(f.End(), TTransfer::TEnd::Cancelled);
    // What the far end reads now is what reached it before the cancel, and no queued byte after:
    // a marker sent next follows at once.
    f.Port().WriteString("END");
    QByteArray got;
    ASSERT_TRUE(WaitFor([&] {
        got += f.Pty().peerReadAvailable(std::chrono::milliseconds(0));
        return got.endsWith("END");
    }));
    // Takes off the three bytes of the marker.
    const qsizetype fileBytes = got.size() - 3;
    EXPECT_LT(fileBytes, taken - f.Port().OutSize()) << "the port's queue was thrown away";
    // What did arrive must be the beginning of the file without a gap, wherever the cancel cut it
    // off.
    EXPECT_EQ(got.left(fileBytes), content.left(fileBytes));
    EXPECT_EQ(f.Shown().size(), taken) << "nothing more was queued after the cancel";
}

TEST(RawSend, AFileThatChangesWhileItIsSentIsReportedAsChanged) {
    struct Case {
        const char *what;
        // Must return void, since a failing ASSERT does a plain return. It leaves only the
        // callback, and the test goes on.
        std::function<void(const QString &path)> change;
        const char *says; // empty: no warning
    };
    const std::vector<Case> cases = {
        {"unchanged", [](const QString &) {}, ""},
        {"truncated",
         [](const QString &path) {
             ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 300000), 0);
         },
         "its size went from 1048576 to 300000 bytes"},
        {"rewritten in place",
         [](const QString &path) {
             // Same size, an older time: only the modification time tells.
             const timespec times[2] = {{1000000, 0}, {1000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         "it was modified"},
        {"replaced",
         [](const QString &path) {
             // The new file is written while the old one still exists, so the two cannot share an
             // inode number. Size and content are the same, which leaves the file's identity as
             // the difference under test.
             WriteFile(path + QStringLiteral(".new"), MixedBytes(1u << 20, 7));
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(path + QStringLiteral(".new"), path));
         },
         "its name now leads to another file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TransferFixture f;
        const QString path =
            WriteFile(f.InFolder(QStringLiteral("image.bin")), MixedBytes(1u << 20, 7));
        TRawSend send(path, TRawPacing{}, f.Link());
        f.Watch(&send);
        send.Start();
        // Nobody reads yet, so the send cannot end before the change: the line holds it back.
        ASSERT_TRUE(WaitFor([&] { return !f.Shown().isEmpty(); }));
        ASSERT_FALSE(f.Ended());
        c.change(path);
        // Reading begins only after the change; this is what lets the send run to its end.
        PeerReader peer(f.Pty().masterFd());
        ASSERT_TRUE(WaitFor([&] { return f.Ended(); }, std::chrono::seconds(60)));
        // A changed file still ends as Done; the change is reported through Warning alone.
        EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();
        if (*c.says == '\0') {
            EXPECT_TRUE(send.Warning().isEmpty()) << send.Warning().toStdString();
        } else {
            EXPECT_TRUE(
                send.Warning().startsWith(QStringLiteral("the file changed during the send")))
                << send.Warning().toStdString();
            EXPECT_TRUE(send.Warning().contains(QString::fromLatin1(c.says)))
                << send.Warning().toStdString();
        }
    }
}

TEST(RawSend, AFileThatVanishesBeforeTheStartFailsWithTheReason) {
    TransferFixture f;
    // No file of this name is ever written. The failure has to arrive as an ordinary end, with the
    // name in its reason.
    TRawSend send(f.InFolder(QStringLiteral("gone.bin")), TRawPacing{}, f.Link());
    f.Watch(&send);
    send.Start();
    ASSERT_TRUE(WaitFor([&] { return f.Ended(); }));
    EXPECT_EQ(f.End(), TTransfer::TEnd::Failed);
    EXPECT_TRUE(f.Reason().contains(QStringLiteral("gone.bin"))) << f.Reason().toStdString();
}

TEST(RawSend, LinesEndAfterALineFeedOrALoneCarriageReturn) {
    // `more` tells whether further bytes may follow the data, and a length of 0 means that no line
    // is complete yet.
    struct Case {
        const char *data;
        bool more;
        std::size_t length;
    };
    // A carriage return at the end of the data is the delicate case. With more to come, "ab\r"
    // gives 0, because a line feed may follow and belong to the same line; with nothing to come it
    // is a line of 3. "ab\r\ncd" gives 4, both end characters included.
    for (const Case &c : {Case{"ab\ncd", false, 3}, Case{"ab\r\ncd", false, 4},
                          Case{"ab\rcd", false, 3}, Case{"ab\r", true, 0}, Case{"ab\r", false, 3},
                          Case{"abc", true, 0}, Case{"\n", false, 1}}) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(TRawSend::LineLength(c.data, std::strlen(c.data), c.more), c.length);
    }
}

} // namespace
