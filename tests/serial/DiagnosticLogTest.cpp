#include "DiagnosticLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

TEST(DiagnosticLog, RecordsTimeStampedEventsAndBytesInHex) {
    TDiagnosticLog log;
    log.Start(10000);
    log.RecordEvent("opened");
    const unsigned char bytes[] = {0x00, 0x41, 0xFF, 0x0D};
    log.RecordBytes(TDiagnosticLog::TDirection::Read, bytes, sizeof bytes);
    log.RecordBytes(TDiagnosticLog::TDirection::Written, "hi", 2);
    const auto lines = Lines(log.Text());
    ASSERT_EQ(lines.size(), 3u);
    const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d .*)");
    for (const std::string &line : lines) {
        EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    }
    EXPECT_EQ(lines[0].substr(13), "opened");
    EXPECT_EQ(lines[1].substr(13), "read 4 bytes: 00 41 FF 0D");
    EXPECT_EQ(lines[2].substr(13), "written 2 bytes: 68 69");
}

TEST(DiagnosticLog, KeepsOnlyTheNewestBytesOfText) {
    struct Case {
        const char *name;
        std::uint32_t limit;
        int events;
        std::size_t blockSize; // one block of bytes after the events, 0 for none
    };
    const Case cases[] = {
        {"many small events", 200, 100, 0},
        {"one block far larger than the limit", 300, 1, 100000},
        {"events then a block", 1000, 50, 500},
        {"everything fits", 10000, 5, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TDiagnosticLog log;
        log.Start(c.limit);
        for (int i = 0; i < c.events; ++i) {
            log.RecordEvent("event " + std::to_string(i));
        }
        std::vector<unsigned char> block(c.blockSize);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<unsigned char>(i);
        }
        log.RecordBytes(TDiagnosticLog::TDirection::Read, block.data(), block.size());

        const std::string text = log.Text();
        EXPECT_LE(text.size(), c.limit);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        if (c.blockSize > 0) {
            // The newest byte is always the last thing in the record.
            char last[4];
            std::snprintf(last, sizeof last, " %02X", block.back());
            EXPECT_EQ(text.substr(text.size() - 4, 3), std::string(last));
        } else {
            EXPECT_NE(text.find("event " + std::to_string(c.events - 1) + "\n"), std::string::npos);
        }
        if (c.events > 0 && c.limit > 9000) {
            EXPECT_EQ(text.find("event 0"), 13u) << "nothing dropped while it fits";
        }
    }
}

TEST(DiagnosticLog, RecordsNothingWhenNotStartedOrStopped) {
    TDiagnosticLog log;
    log.RecordEvent("before start");
    log.RecordBytes(TDiagnosticLog::TDirection::Read, "x", 1);
    EXPECT_TRUE(log.Empty());
    log.Start(1000);
    log.RecordEvent("during");
    EXPECT_FALSE(log.Empty());
    log.Stop();
    EXPECT_TRUE(log.Empty());
    log.RecordEvent("after stop");
    EXPECT_TRUE(log.Empty());
}

TEST(DiagnosticLog, WritesOwnerOnlyFileReplacingAnEarlierOne) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = QDir(folder.path()).filePath(QStringLiteral("APRO.LOG")).toStdString();
    {
        QFile earlier(QString::fromStdString(path));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier run, a much longer text than the new one\n");
        earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ReadOther);
    }
    TDiagnosticLog log;
    log.Start(1000);
    log.RecordEvent("new run");
    EXPECT_EQ(log.WriteFile(path), "");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile written(QString::fromStdString(path));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.endsWith("new run\n")) << text.constData();
    EXPECT_FALSE(text.contains("earlier"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"APRO.LOG"})
        << "no temporary file is left behind";
}

TEST(DiagnosticLog, ReportsAFolderThatCannotBeWritten) {
    TDiagnosticLog log;
    log.Start(1000);
    log.RecordEvent("x");
    const std::string failure = log.WriteFile("/nonexistent-folder/APRO.LOG");
    EXPECT_NE(failure.find("/nonexistent-folder/APRO.LOG"), std::string::npos) << failure;
}

TEST(DiagnosticLog, ALogNameThatLinksToAFifoIsRefusedAndLeftAlone) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("fifo")));
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("APRO.LOG")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.constData(), path.constData()), 0);
    TDiagnosticLog log;
    log.Start(1000);
    log.RecordEvent("x");
    const std::string failure = log.WriteFile(path.toStdString());
    EXPECT_NE(failure.find("link to a FIFO"), std::string::npos) << failure;
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
