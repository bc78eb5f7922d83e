/*
 * Checks which paths RefusalToSend turns down and what it says about them. A table of small makers
 * puts an awkward object at a path in a temporary folder, or names one that is there already, and
 * the test asks about that path. An empty answer means that the file may be sent. A separate test
 * takes away the read permission and expects the system's own words.
 */
#include "FileToSend.h"
#include "TransferSupport.h"
#include "Unprivileged.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Refusal {
    const char *what;
    std::function<QString(const QString &folder)> make; // returns the path
    // Only a part of the message, so the wording around it can change without breaking the test.
    const char *says;
};

TEST(FileToSend, WhatIsNotARegularReadableFileOfAtMost4GiBIsRefused) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<Refusal> cases = {
        {"missing", [](const QString &f) { return f + "/none"; }, "No such file"},
        {"folder", [](const QString &f) { return f; }, "it is a folder"},
        {"fifo",
         [](const QString &f) {
             const QString path = f + "/fifo";
             ::mkfifo(QFile::encodeName(path).constData(), 0600);
             return path;
         },
         "it is a pipe"},
        {"device", [](const QString &) { return QStringLiteral("/dev/null"); },
         "it is a device"},
        {"socket",
         [](const QString &f) {
             const QString path = f + "/socket";
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             // Zeroed first, so that copying at most size - 1 bytes leaves sun_path ended by a
             // NUL.
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, QFile::encodeName(path).constData(),
                          sizeof address.sun_path - 1);
             ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
             ::close(fd);
             // Closing the descriptor does not unlink the name, so the socket stays in the folder.
             return path;
         },
         "it is a socket"},
        {"over 4 GiB",
         [](const QString &f) {
             const QString path = f + "/huge";
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.resize(LargestFileToSend + 1); // sparse: takes no room
             return path;
         },
         "more than the 4 GiB"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no file can have, so the later check for 0 proves that a refusal sets
        // the size.
        qint64 size = -1;
        const QString path = c.make(folder.path());
        const QString refusal = RefusalToSend(path, size);
        EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.says))) << refusal.toStdString();
        EXPECT_TRUE(refusal.contains(path)) << refusal.toStdString();
        EXPECT_EQ(size, 0);
    }

    // Exactly 4 GiB, and an empty file, are sent.
    for (const qint64 length : {LargestFileToSend, qint64(0)}) {
        const QString path = folder.filePath(QStringLiteral("fits"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(length));
        file.close();
        qint64 size = -1;
        EXPECT_EQ(RefusalToSend(path, size), QString());
        EXPECT_EQ(size, length);
    }
}

TEST(FileToSend, AFileThatCannotBeReadIsRefusedWithTheSystemsReason) {
    // Root reads files whatever their permission bits say, so this check needs an ordinary user.
    if (RerunUnprivileged()) {
        return;
    }
    QTemporaryDir folder;
    const QString path = WriteFile(folder.filePath(QStringLiteral("secret")), "x");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    qint64 size = -1;
    const QString refusal = RefusalToSend(path, size);
    EXPECT_TRUE(refusal.contains(QStringLiteral("Permission denied"))) << refusal.toStdString();
}

} // namespace
