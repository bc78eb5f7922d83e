/*
 * Tests TCapture, which records port traffic in two files with one base name: the .rx file holds
 * the received bytes as they are, the .log file holds both directions and events as readable
 * lines. Tests hand over blocks with Bytes and Event, and a writer thread brings them to disk, so
 * results are read after Stop or polled with WaitFor. The log is parsed back and compared with
 * what was handed over. The failure tests use TFailureSeen to collect the handler's texts across
 * threads, and TSmallFileSystem to provide a disk that fills up quickly.
 */
#include "CaptureTestSupport.h"

#include "OwnFiles.h"
#include "Unprivileged.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TDirection = TPortTap::TDirection;
using TEvent = TPortTap::TEvent;

constexpr TLineSettings Line115200{115200, ParityNone, 8, StopBitsOne};

// The pointer leads into the array's own storage, so it holds only while the array exists and is
// not changed.
const std::uint8_t *Data(const QByteArray &bytes) {
    return reinterpret_cast<const std::uint8_t *>(bytes.constData());
}

// The bytes of each direction, in order, as the log shows them.
struct TLogBytes {
    QByteArray Received;
    QByteArray Sent;
};

TLogBytes BytesOfLog(const TCaptureLog &log) {
    TLogBytes bytes;
    for (const TCaptureLine &line : log.Lines) {
        // Event lines hold notes rather than port traffic, so they are left out. The remaining
        // lines are joined per direction in log order, which makes the result independent of where
        // the log broke its lines.
        if (!line.IsEvent) {
            (line.Direction == TDirection::Received ? bytes.Received : bytes.Sent) += line.Bytes;
        }
    }
    return bytes;
}

// The generator is passed by reference and moves on with each call, so successive blocks differ
// while a fixed seed still gives the same run every time. The array may start uninitialized
// because the loop sets each byte.
QByteArray RandomBytes(std::mt19937 &random, int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes) {
        b = char(random() & 0xFF);
    }
    return bytes;
}

// The failure handler's text, handed over from the writer thread.
class TFailureSeen {
public:
    // The handler keeps a pointer to this object, so the object must outlive the capture. The
    // tests declare it before the capture, and it is therefore destroyed after it.
    void Attach(TCapture &capture) {
        capture.SetFailureHandler([this](const std::string &text) { Record(text); });
    }
    // Texts are added and not overwritten, so that a test can tell one report from several.
    void Record(const std::string &text) {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }
    bool Seen() const {
        std::lock_guard lock(m_mutex);
        return !m_texts.empty();
    }
    // Returns a copy, which the caller can read without the lock even if the writer thread records
    // another text meanwhile.
    std::vector<std::string> Texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// The number in "... N bytes were kept." at the end of a failure text, or -1.
long long KeptInText(const std::string &text) {
    const std::string tail = " bytes were kept.";
    // The length is tested first, since the subtraction would wrap around for a text shorter than
    // the tail. compare gives 0 on a match, so any other result means the text does not end this
    // way.
    if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail)) {
        return -1;
    }
    const std::size_t end = text.size() - tail.size();
    // For "100 bytes were kept." the length is 20 and the tail's is 17, so end is 3. No space
    // stands before the number, find_last_of gives npos, and adding 1 wraps to 0, so the number is
    // cut from the start of the text. In a longer text the result is the position just after the
    // space before the number.
    const std::size_t start = text.find_last_of(' ', end - 1) + 1;
    return std::stoll(text.substr(start, end - start));
}

TEST(CaptureFiles, KeepsEveryByteOfALongStreamOfRandomBlocks) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A fixed seed makes a failing run repeatable.
    std::mt19937 random(20261215);
    TLogBytes sent;
    {
        TCapture capture(folder.filePath("stream"), Line115200, "port 1 open");
        // Times count microseconds, and 86400000000 of them are one day. The blocks get made-up
        // times from there on, up to 4999 microseconds apart, so the gaps in the log do not depend
        // on how fast the test runs.
        TPortTap::TTime time = TPortTap::Now() + 86400000000LL;
        std::size_t total = 0;
        // Runs until at least 10 MiB have been handed over. The last block may go past that by up
        // to 4095 bytes, which is why the checks use total and not the limit.
        while (total < 10u << 20) {
            const int size = int(random() % 4096) + 1;
            // About two blocks in three are received ones, so the directions alternate irregularly
            // and runs of one direction occur as well.
            const bool received = random() % 3 != 0;
            const QByteArray block = RandomBytes(random, size);
            time += random() % 5000;
            capture.Bytes(received ? TDirection::Received : TDirection::Sent, time, Data(block),
                          block.size());
            (received ? sent.Received : sent.Sent) += block;
            total += size;
            // Now and then a note falls between the blocks. It must not disturb the bytes around
            // it, and it is not added to total, since BytesKept counts port bytes only.
            if (random() % 500 == 0) {
                capture.Event(TEvent::Note, time, "mark " + std::to_string(total), {});
            }
        }
        // Stop returns only once the bytes are written, so the count and the files can be checked
        // straight afterwards.
        capture.Stop();
        EXPECT_EQ(capture.BytesKept(), total);
    }
    const QByteArray rx = ReadWhole(folder.filePath("stream.rx"));
    // The sizes are compared as numbers, but the contents only as true or false, so that a failure
    // does not print megabytes of random bytes.
    EXPECT_EQ(rx.size(), sent.Received.size());
    EXPECT_TRUE(rx == sent.Received) << "the .rx file differs from the received bytes";
    QString problem;
    const TCaptureLog log = ParseCaptureLog(ReadWhole(folder.filePath("stream.log")), &problem);
    // If the log cannot be parsed, comparing its bytes says nothing, so the test ends here.
    ASSERT_EQ(problem, QString());
    const TLogBytes logged = BytesOfLog(log);
    EXPECT_TRUE(logged.Received == sent.Received) << "the log's received bytes differ";
    EXPECT_TRUE(logged.Sent == sent.Sent) << "the log's sent bytes differ";
}

TEST(CaptureFiles, StopWritesEverythingOnceFromAnyThread) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString base = folder.filePath("stop");
    // Earlier files at the names are replaced, not added to.
    for (const char *suffix : {".rx", ".log"}) {
        QFile old(base + suffix);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier capture\n");
    }
    TCapture capture(base, Line115200, "port 1 open");
    // A day ahead, so the line stays open for a next block until Stop ends it.
    const TPortTap::TTime time = TPortTap::Now() + 86400000000LL;
    capture.Bytes(TDirection::Received, time, Data("hello"), 5);
    capture.Bytes(TDirection::Sent, time + 100, Data("world"), 5);
    // Three threads call Stop at about the same time. Each call must return, and the content must
    // be written once, not once per caller.
    std::thread first([&capture] { capture.Stop(); });
    std::thread second([&capture] { capture.Stop(); });
    capture.Stop();
    first.join();
    second.join();
    EXPECT_EQ(ReadWhole(base + ".rx"), "hello");
    // Both directions count, 5 + 5 = 10, although the .rx file holds only the 5 received bytes.
    EXPECT_EQ(capture.BytesKept(), 10u);
    // Kept as raw text too, so that the end of the test can show that not one character of the log
    // has changed.
    const QByteArray logText = ReadWhole(base + ".log");
    QString problem;
    const TLogBytes logged = BytesOfLog(ParseCaptureLog(logText, &problem));
    EXPECT_EQ(problem, QString());
    EXPECT_EQ(logged.Received, "hello");
    EXPECT_EQ(logged.Sent, "world");

    // Nothing after Stop reaches the files.
    capture.Bytes(TDirection::Received, time + 200, Data("late"), 4);
    capture.Event(TEvent::Note, time + 300, "late", {});
    capture.Stop();
    EXPECT_EQ(ReadWhole(base + ".rx"), "hello");
    EXPECT_EQ(ReadWhole(base + ".log"), logText);
}

TEST(CaptureFiles, ReachTheDiskWhileBytesFlowWithoutStop) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TCapture capture(folder.filePath("flow"), Line115200, "port 1 open");
    std::mt19937 random(7);
    QByteArray received;
    // 20 bytes a block, a few milliseconds apart: each block makes a full line and an open one
    // of four bytes that only the pause after it ends.
    const auto push = [&] {
        const QByteArray block = RandomBytes(random, 20);
        // The real time is used here, unlike in the tests that run a day ahead, because the pause
        // after the last block has to end the open line without help from Stop.
        capture.Bytes(TDirection::Received, TPortTap::Now(), Data(block), block.size());
        received += block;
    };
    const auto start = std::chrono::steady_clock::now();
    // The condition itself pushes a block at each poll, so the flow goes on for as long as the
    // wait does. The .rx file has to grow during the flow and not only once it pauses.
    ASSERT_TRUE(WaitFor(
        [&] {
            push();
            return QFileInfo(capture.ReceivedFileName()).size() > 0;
        },
        std::chrono::seconds(5)))
        << "no received byte reached the .rx file while bytes flowed";
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("the first bytes reached the .rx file after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    // With the flow over, everything ends up in both files, the open last line too.
    const auto logBytes = [&] {
        QString problem;
        const TCaptureLog log = ParseCaptureLog(ReadWhole(capture.LogFileName()), &problem);
        // A log caught in the middle of a write may not parse. It then counts as empty, which
        // cannot equal the received bytes, and the wait simply polls again.
        return problem.isEmpty() ? BytesOfLog(log).Received : QByteArray();
    };
    EXPECT_TRUE(WaitFor([&] { return logBytes() == received; }, std::chrono::seconds(5)))
        << "the log does not hold every byte without Stop";
    EXPECT_EQ(ReadWhole(capture.ReceivedFileName()), received);
    EXPECT_EQ(capture.BytesKept(), std::uint64_t(received.size()));
}

// Each case puts an obstacle in the way of one of the two files and expects the constructor to
// throw a TFileError that names that file and the reason. Where the other file of the pair existed
// before, its content must survive, so neither file may be emptied until both are known to be
// usable.
TEST(CaptureFiles, RefusesWhatCannotBeMadeAndLeavesBothFilesAlone) {
    struct Case {
        const char *name;
        const char *base;    // under the scratch folder
        const char *blocked; // the name the error must give
        const char *reason;
        const char *earlier; // a file there before, which must stay as it was, or nullptr
        std::function<void(const QString &folder)> prepare;
    };
    const Case cases[] = {
        {"the folder does not exist", "missing/c", "missing/c.rx", "No such file or directory",
         nullptr, [](const QString &) {}},
        {"a folder stands at the .rx name", "c", "c.rx", "it is not a regular file", "c.log",
         [](const QString &folder) { QDir(folder).mkdir("c.rx"); }},
        {"a FIFO stands at the .log name; it is not opened", "c", "c.log",
         "it is not a regular file", "c.rx",
         [](const QString &folder) {
             // Opening a FIFO for writing normally blocks until a reader comes, so a capture that
             // opened it would hang here instead of throwing. A failed ASSERT leaves only this
             // lambda, not the test.
             ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/c.log").constData(), 0600), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        if (c.earlier) {
            QFile earlier(folder.filePath(c.earlier));
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        c.prepare(folder.path());
        try {
            TCapture capture(folder.filePath(c.base), Line115200, "no port open");
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "the capture was made";
        } catch (const TFileError &error) {
            const std::string text = error.what();
            // The full path is looked for with its quotes, so a longer name that merely contains
            // this one does not match.
            EXPECT_NE(text.find('"' + folder.filePath(c.blocked).toStdString() + '"'),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
        if (c.earlier) {
            EXPECT_EQ(ReadWhole(folder.filePath(c.earlier)), "earlier");
        }
    }
}

TEST(CaptureFiles, RefusesAFolderTheUserMayNotWrite) {
    // Permission bits do not hold back the superuser, so the test means something only for an
    // ordinary user. When the helper returns true, nothing is left to do in this process.
    if (RerunUnprivileged()) {
        return;
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The folder can be read and entered but not written, so no new file can be made in it.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
    try {
        TCapture capture(folder.filePath("c"), Line115200, "no port open");
        ADD_FAILURE() << "the capture was made";
    } catch (const TFileError &error) {
        const std::string text = error.what();
        EXPECT_NE(text.find('"' + folder.filePath("c.rx").toStdString() + '"'), std::string::npos)
            << text;
        EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    }
    // Gives the owner write permission again before the scratch folder is cleaned up at the end of
    // the scope.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Set in a child that runs one test again in a user and mount namespace of its own.
const char *const NamespaceMark = "QUENDAL_CAPTURE_NAMESPACE_RERUN";

// Mounts a file system of 64 KiB on a scratch folder, as the superuser can. Otherwise runs the
// current test again in a child made the superuser of namespaces of its own (`unshare -rm`),
// reports the child's result and sets `rerun`; gives a reason to skip only when neither is
// possible.
class TSmallFileSystem {
public:
    // Ends in one of four ways: mounted; rerun set, with the child's result taken over; rerun set
    // with a skip reason; or a failure already added to the test. A caller has to tell them apart
    // before it uses the folder.
    explicit TSmallFileSystem(bool *rerun) {
        *rerun = false;
        if (!m_folder.isValid()) {
            ADD_FAILURE() << "no scratch folder";
            return;
        }
        const QByteArray path = QFile::encodeName(m_folder.path());
        if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0) {
            m_mounted = true;
            return;
        }
        // Saved at once, because later calls may change errno.
        const int error = errno;
        // The mark means this process is already the rerun, so it must not start another one,
        // which could go on without end. An error other than EPERM is not about missing rights,
        // and a rerun would not help.
        if (qEnvironmentVariableIsSet(NamespaceMark) || error != EPERM) {
            ADD_FAILURE() << "cannot mount a small file system: " << std::strerror(error);
            return;
        }
        *rerun = true;
        // The name of the running test becomes the filter, so the child runs this one test and no
        // other.
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(NamespaceMark), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The link is resolved here because /proc/self means whichever process looks at it: passed
        // on unresolved, it would lead unshare to its own program instead of this one.
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("-rm"), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                     QStringLiteral("--gtest_filter=%1.%2")
                         .arg(QString::fromLatin1(test->test_suite_name()),
                              QString::fromLatin1(test->name()))});
        // The child gets four minutes.
        const bool finished = child.waitForFinished(240000);
        const QByteArray output = child.readAll();
        // Checked before finished, since the wait also returns false when the program never
        // started. The other order would report a missing `unshare` as a failure instead of a
        // skip.
        if (child.error() == QProcess::FailedToStart) {
            m_skipReason = "not the superuser, and `unshare` cannot be started";
        } else if (!finished || child.exitStatus() != QProcess::NormalExit) {
            child.kill();
            // After the kill, waits up to five seconds so that the child is gone before its
            // QProcess is destroyed.
            child.waitForFinished(5000);
            ADD_FAILURE() << "the rerun in namespaces of its own did not finish";
        } else if (output.contains("[  PASSED  ] 1 test.")) {
            // The child counts as passed only if its summary speaks of one passed test. An exit
            // code of 0 is not enough, as a skipped test gives that too.
            std::printf("--- passed in namespaces of its own:\n%s", output.constData());
        } else if (child.exitCode() != 0 && !output.contains("[ RUN      ]")) {
            // unshare itself failed: no user namespaces here.
            m_skipReason = "not the superuser, and `unshare -rm` fails: " + output.toStdString();
        } else {
            ADD_FAILURE() << "the rerun in namespaces of its own failed:\n" << output.constData();
        }
    }
    ~TSmallFileSystem() {
        // This body runs before m_folder is destroyed, so the mount is off by the time the scratch
        // folder is removed. The detaching form of the unmount works even while a file there is
        // still open.
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
        }
    }
    // False after a rerun, and also when the setup failed.
    bool Mounted() const { return m_mounted; }
    const std::string &SkipReason() const { return m_skipReason; }
    QString FilePath(const QString &name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
    std::string m_skipReason;
};

TEST(CaptureFiles, AFullFileSystemStopsTheCaptureAndKeepsWhatWasWritten) {
    bool rerun = false;
    TSmallFileSystem small(&rerun);
    // The skip reason comes first because rerun is set in that case as well. Asked the other way
    // round, the test would return and look passed without having run.
    if (!small.SkipReason().empty()) {
        GTEST_SKIP() << small.SkipReason();
    }
    // Either the child has done the work or the failure has been recorded, so nothing is left to
    // check here.
    if (rerun || !small.Mounted()) {
        return;
    }
    std::mt19937 random(3);
    QByteArray received;
    TFailureSeen failure;
    {
        TCapture capture(small.FilePath("full"), Line115200, "port 1 open");
        failure.Attach(capture);
        // Each poll adds 1 KiB, and 64 such blocks alone are as large as the whole file system.
        // The log takes its share of the space too, so the limit comes sooner.
        ASSERT_TRUE(WaitFor([&] {
            const QByteArray block = RandomBytes(random, 1024);
            capture.Bytes(TDirection::Received, TPortTap::Now(), Data(block), block.size());
            received += block;
            return failure.Seen();
        })) << "a full file system went unnoticed";
        const std::vector<std::string> texts = failure.Texts();
        ASSERT_EQ(texts.size(), 1u);
        const std::string &text = texts[0];
        // rfind with position 0 can match only at the very start, so this tests how the text
        // begins.
        EXPECT_EQ(text.rfind("Capture stopped: cannot write \"", 0), 0u) << text;
        // Both files share the space, and either may be the one that meets the limit first.
        const bool namesAFile =
            text.find('"' + capture.ReceivedFileName().toStdString() + '"') != std::string::npos ||
            text.find('"' + capture.LogFileName().toStdString() + '"') != std::string::npos;
        EXPECT_TRUE(namesAFile) << text;
        EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;
        EXPECT_EQ(KeptInText(text), static_cast<long long>(capture.BytesKept())) << text;

        // The .rx file holds the first received bytes, every one the text counts.
        const QByteArray rx = ReadWhole(capture.ReceivedFileName());
        // Only received bytes were handed over, so the number in the text must equal the size of
        // the .rx file.
        EXPECT_EQ(rx.size(), KeptInText(text));
        // received also holds blocks that were handed over but not written, so the file can only
        // be a beginning of it.
        EXPECT_TRUE(received.startsWith(rx)) << "the .rx file is not the first bytes received";
        // The log is cut back to whole lines and reads back.
        QString problem;
        const TLogBytes logged =
            BytesOfLog(ParseCaptureLog(ReadWhole(capture.LogFileName()), &problem));
        EXPECT_EQ(problem, QString());
        EXPECT_TRUE(received.startsWith(logged.Received)) << "the log's bytes are not the first";

        // A stopped capture takes nothing more.
        capture.Bytes(TDirection::Received, TPortTap::Now(), Data(received), 1024);
        capture.Stop();
        EXPECT_EQ(ReadWhole(capture.ReceivedFileName()), rx);
    }
    // Checked again after the capture has been destroyed: neither the later Bytes and Stop nor the
    // destructor may report a second time.
    EXPECT_EQ(failure.Texts().size(), 1u);
}

TEST(CaptureFiles, AFileTakenAwayStopsTheCaptureAndSaysSo) {
    struct Case {
        const char *name;
        const char *changed; // the file the text must name, or nullptr for either
        const char *reason;
        std::function<void(const QString &folder)> change;
    };
    // The system calls below need the name as bytes. Each returned array lives until the end of
    // the full expression, so its pointer is good for the call it is used in.
    const auto path = [](const QString &name) { return QFile::encodeName(name); };
    const Case cases[] = {
        {"the folder is removed", nullptr, "the file was removed",
         [](const QString &folder) { QDir(folder).removeRecursively(); }},
        {"the .rx file is removed", "c.rx", "the file was removed",
         [path](const QString &folder) { ::unlink(path(folder + "/c.rx").constData()); }},
        {"another file is renamed over the .log file", "c.log", "the file was removed",
         [path](const QString &folder) {
             // The rename takes the name away from the old log, which then has none left. That is
             // why the reason is a removed file and not another one at its name.
             QFile other(folder + "/other");
             other.open(QIODevice::WriteOnly);
             other.close();
             ::rename(path(folder + "/other").constData(), path(folder + "/c.log").constData());
         }},
        {"the folder is renamed", nullptr, "the file was moved away",
         [path](const QString &folder) {
             ::rename(path(folder).constData(), path(folder + "-moved").constData());
         }},
        {"the .log file is moved and another made at its name", "c.log",
         "another file took its name",
         [path](const QString &folder) {
             ::rename(path(folder + "/c.log").constData(), path(folder + "/c.old").constData());
             // Here the old log lives on as c.old while a new file stands at its name, so the
             // reason differs from that of the rename above.
             QFile other(folder + "/c.log");
             other.open(QIODevice::WriteOnly);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        // A folder inside the scratch folder, so that the case which renames it to "f-moved" stays
        // within the scratch folder.
        const QString folder = scratch.filePath("f");
        ASSERT_TRUE(QDir().mkdir(folder));
        std::mt19937 random(11);
        QByteArray received = RandomBytes(random, 1000);
        TFailureSeen failure;
        TCapture capture(folder + "/c", Line115200, "port 1 open");
        failure.Attach(capture);
        capture.Bytes(TDirection::Received, TPortTap::Now(), Data(received), received.size());
        // The change must hit a capture that has already written, so the first 1000 bytes are
        // awaited.
        ASSERT_TRUE(WaitFor([&] { return capture.BytesKept() == 1000; }));
        // Held open to read the file after it is gone from its name.
        const int rx = ::open(path(capture.ReceivedFileName()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(rx, 0);

        c.change(folder);
        // Blocks keep coming after the change, so the capture has writes to do while it should
        // notice. The result is only expected, not asserted, so the checks further down still run.
        EXPECT_TRUE(WaitFor([&] {
            const QByteArray block = RandomBytes(random, 10);
            capture.Bytes(TDirection::Received, TPortTap::Now(), Data(block), block.size());
            received += block;
            return failure.Seen();
        })) << "the change went unnoticed";
        const std::vector<std::string> texts = failure.Texts();
        // The wait above may have failed, and texts[0] would then not exist.
        if (!texts.empty()) {
            const std::string &text = texts[0];
            // Without a given file the expected piece ends in "/c.", which fits both c.rx and
            // c.log.
            const std::string named = c.changed
                                          ? '"' + (folder + '/' + c.changed).toStdString() + '"'
                                          : '"' + folder.toStdString() + "/c.";
            EXPECT_NE(text.find(named), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
            EXPECT_EQ(KeptInText(text), static_cast<long long>(capture.BytesKept())) << text;
        }
        capture.Stop();
        // What was written before stays whole in the file, wherever it went.
        struct stat status {};
        // The descriptor still reaches the file when its name is gone or leads elsewhere.
        ASSERT_EQ(::fstat(rx, &status), 0);
        QByteArray kept(status.st_size, Qt::Uninitialized);
        EXPECT_EQ(::pread(rx, kept.data(), kept.size(), 0), kept.size());
        ::close(rx);
        // Blocks written before the change was noticed may follow the first 1000 bytes, so the
        // size is a lower bound.
        EXPECT_GE(kept.size(), 1000);
        EXPECT_TRUE(received.startsWith(kept)) << "the kept bytes are not the first received";
        QDir(folder + "-moved").removeRecursively();
    }
}

TEST(CaptureFiles, GivesUpWhenTheQueueOutgrowsItsLimit) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TFailureSeen failure;
    // A queue of 1 KiB: the second block cannot wait in it, whatever the writer does.
    TCapture capture(folder.filePath("slow"), Line115200, "port 1 open", 1024);
    // Stopping from the handler, on the writer's own thread, must not wait for that thread.
    capture.SetFailureHandler([&failure, &capture](const std::string &text) {
        // Recorded before Stop, so the test sees the text even if Stop were to hang.
        failure.Record(text);
        capture.Stop();
    });
    const QByteArray first(100, 'a');
    const QByteArray tooMuch(4096, 'b');
    capture.Bytes(TDirection::Received, TPortTap::Now(), Data(first), first.size());
    capture.Bytes(TDirection::Received, TPortTap::Now(), Data(tooMuch), tooMuch.size());
    // Comes after the block that overflowed the queue. It would fit by itself, but taking it would
    // leave a gap in the record, so the kept count must stay at 100 and not reach 200.
    capture.Bytes(TDirection::Received, TPortTap::Now(), Data(first), first.size());
    ASSERT_TRUE(WaitFor([&] { return failure.Seen(); }));
    const std::string text = failure.Texts()[0];
    EXPECT_NE(text.find('"' + capture.LogFileName().toStdString() + '"'), std::string::npos)
        << text;
    EXPECT_NE(text.find("did not keep up"), std::string::npos) << text;
    EXPECT_EQ(KeptInText(text), 100) << text;
    // Stopping again from the test's thread must be allowed after the handler has done so, and it
    // comes before the file is read.
    capture.Stop();
    EXPECT_EQ(ReadWhole(capture.ReceivedFileName()), first);
    EXPECT_EQ(failure.Texts().size(), 1u);
}

TEST(CaptureFiles, StopWhileThreadsHandOverBytesKeepsAWholeBeginning) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TCapture capture(folder.filePath("race"), Line115200, "port 1 open");
    // Each direction counts up its own bytes, so what was kept must be a beginning of the count.
    const auto expected = [](std::size_t size, int step) {
        QByteArray bytes(int(size), Qt::Uninitialized);
        for (std::size_t i = 0; i < size; ++i) {
            // Byte i is i * step cut to eight bits. With step 7 the bytes run 0, 7, 14 and so on,
            // and byte 37 is 259 - 256 = 3. A lost, doubled or swapped byte therefore shows up as
            // a difference.
            bytes[int(i)] = char((i * step) & 0xFF);
        }
        return bytes;
    };
    // Offers at least 2 MiB in blocks of 1 to 64 bytes. count runs on across the blocks, so the
    // direction as a whole is one unbroken series, however it was cut up.
    const auto produce = [&capture](TDirection direction, int step, unsigned seed) {
        std::mt19937 random(seed);
        std::size_t count = 0;
        std::vector<std::uint8_t> block;
        while (count < (2u << 20)) {
            block.resize(random() % 64 + 1);
            for (auto &b : block) {
                b = std::uint8_t((count++ * step) & 0xFF);
            }
            capture.Bytes(direction, TPortTap::Now(), block.data(), block.size());
        }
    };
    // The steps 1 and 7 give the directions different series, so bytes filed under the wrong
    // direction are noticed.
    std::thread receiver(produce, TDirection::Received, 1, 1u);
    std::thread sender(produce, TDirection::Sent, 7, 2u);
    // Notes from a third thread mix in with the blocks and must not break up either series.
    std::thread events([&capture] {
        for (int i = 0; i < 1000; ++i) {
            capture.Event(TEvent::Note, TPortTap::Now(), "note " + std::to_string(i), {});
        }
    });
    // The result is not checked: the wait only makes it likely that Stop falls in the middle of
    // the flow, and the checks below hold for any kept length.
    WaitFor([&] { return capture.BytesKept() > 100000; });
    // The producers may still be calling Bytes and Event during and after this, so they are joined
    // only afterwards and the capture has to outlive them.
    capture.Stop();
    receiver.join();
    sender.join();
    events.join();

    const QByteArray rx = ReadWhole(capture.ReceivedFileName());
    EXPECT_TRUE(rx == expected(rx.size(), 1)) << "the .rx file is not a beginning of the bytes";
    QString problem;
    const TLogBytes logged =
        BytesOfLog(ParseCaptureLog(ReadWhole(capture.LogFileName()), &problem));
    ASSERT_EQ(problem, QString());
    // Both files must end at the same received byte, although Stop came while blocks were still
    // being handed over.
    EXPECT_TRUE(logged.Received == rx);
    EXPECT_TRUE(logged.Sent == expected(logged.Sent.size(), 7))
        << "the log's sent bytes are not a beginning of the bytes";
    // The .rx file accounts for the received bytes and the log for the sent ones; together they
    // must make up the count, with the notes left out.
    EXPECT_EQ(capture.BytesKept(), std::uint64_t(rx.size() + logged.Sent.size()));
}

} // namespace
