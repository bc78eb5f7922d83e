/*
 * Checks the text that says who holds a device, using a lock table and process folder written to a
 * temporary directory, so the machine's real locks play no part in the table cases. Each case
 * rewrites the lock table, asks for the holder of one file system and inode pair, and compares the
 * whole sentence. The process names are laid down once per test, before any lookup.
 */
#include "DeviceHolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

namespace {

// A lock table and process folder of the test's own.
class FakeLockTable : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        // The names end in a newline that the expected texts lack, so the lookup has to strip it.
        // Process 999 gets no folder, which is what makes it count as gone.
        Write("proc/4242/comm", "minicom\n");
        Write("proc/77/comm", "picocom\n");
    }

    void Write(const QString &path, const QByteArray &text) {
        QDir(m_root.path()).mkpath(QFileInfo(m_root.filePath(path)).path());
        // WriteOnly truncates, so a later table fully replaces the earlier one; the file is closed
        // on return, before the lookup reads it.
        QFile file(m_root.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    std::string Holder(const QByteArray &locks, dev_t fileSystem, ino_t inode) {
        Write("locks", locks);
        return DeviceHolderText(fileSystem, inode, m_root.filePath("locks").toStdString(),
                                m_root.filePath("proc").toStdString());
    }

    QTemporaryDir m_root;
};

TEST_F(FakeLockTable, NamesTheProcessThatLocksTheNode) {
    const dev_t devtmpfs = makedev(0, 5);
    struct Case {
        const char *name;
        const char *locks;
        const char *expected;
    };
    // Near misses differ in one part only: 08:01:321 shares the inode, 00:05:999 the device.
    const Case cases[] = {
        {"the one lock", "1: FLOCK  ADVISORY  WRITE 4242 00:05:321 0 EOF\n",
         "in use by minicom (process 4242)"},
        {"among locks on other nodes",
         "1: POSIX  ADVISORY  WRITE 77 08:01:321 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 77 00:05:999 0 EOF\n"
         "3: FLOCK  ADVISORY  WRITE 4242 00:05:321 0 EOF\n",
         "in use by minicom (process 4242)"},
        {"hexadecimal device numbers", "1: FLOCK  ADVISORY  WRITE 77 00:1a:321 0 EOF\n",
         "in use by picocom (process 77)"},
        {"a waiter is not the holder",
         "1: FLOCK  ADVISORY  WRITE 4242 00:05:321 0 EOF\n"
         "1: -> FLOCK  ADVISORY  WRITE 77 00:05:321 0 EOF\n",
         "in use by minicom (process 4242)"},
        {"no lock on the node", "1: FLOCK  ADVISORY  WRITE 4242 00:05:322 0 EOF\n",
         "in use by another program"},
        {"lock without an owner", "1: OFDLCK ADVISORY  READ  -1 00:05:321 0 EOF\n",
         "in use by another program"},
        {"owner already gone", "1: FLOCK  ADVISORY  WRITE 999 00:05:321 0 EOF\n",
         "in use by another program"},
        {"garbled table", "nonsense\n\n1: FLOCK\n", "in use by another program"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Minor 5 reads alike in decimal and hexadecimal; only 1a, which is 26, shows the base.
        const dev_t fileSystem =
            QByteArray(c.name) == "hexadecimal device numbers" ? makedev(0, 0x1a) : devtmpfs;
        EXPECT_EQ(Holder(c.locks, fileSystem, 321), c.expected);
    }
}

TEST(DeviceHolder, APathThatCannotBeLookedAtSaysInUse) {
    EXPECT_EQ(DeviceHolderText("/nonexistent/ttyUSB9"), "in use by another program");
}

} // namespace
