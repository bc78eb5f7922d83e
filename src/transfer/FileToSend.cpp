/*
 * Decides whether a file can be sent and, afterwards, whether it changed meanwhile. The check
 * before a send goes from the cheapest test to a trial open, and the first failure becomes the
 * refusal text. For the check afterwards, a snapshot taken at the start is compared with fresh
 * ones of the open descriptor and of the path. Both checks answer with an empty text when there is
 * nothing to report.
 */
#include "FileToSend.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both values go into one arg() call, so a path that itself contains "%2" is left as it is.
QString Refused(const QString &path, const QString &why) {
    return QStringLiteral("\"%1\" cannot be sent: %2.").arg(QDir::toNativeSeparators(path), why);
}

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

QString RefusalToSend(const QString &path, qint64 &size) {
    // Stays 0 on every refusal; the real size is set only after the trial open worked.
    size = 0;
    const QByteArray name = QFile::encodeName(path);
    struct stat facts {};
    // stat() follows links, so a link is judged by its target and a dangling one is refused here.
    if (::stat(name.constData(), &facts) != 0) {
        return Refused(path, SystemText(errno));
    }
    if (S_ISDIR(facts.st_mode)) {
        return Refused(path, QStringLiteral("it is a folder"));
    }
    if (S_ISFIFO(facts.st_mode)) {
        return Refused(path, QStringLiteral("it is a pipe, not a file"));
    }
    if (S_ISSOCK(facts.st_mode)) {
        return Refused(path, QStringLiteral("it is a socket, not a file"));
    }
    if (S_ISCHR(facts.st_mode) || S_ISBLK(facts.st_mode)) {
        return Refused(path, QStringLiteral("it is a device, not a file"));
    }
    if (!S_ISREG(facts.st_mode)) {
        return Refused(path, QStringLiteral("it is not a regular file"));
    }
    // Exactly 4294967296 bytes still pass; one byte more is refused.
    if (facts.st_size > LargestFileToSend) {
        return Refused(path, QStringLiteral("it holds %1 bytes, more than the 4 GiB that are sent")
                                 .arg(qint64(facts.st_size)));
    }
    // Opened, not only looked at: permissions are not the only reason a read is refused.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Refused(path, SystemText(errno));
    }
    ::close(fd);
    size = facts.st_size;
    return QString();
}

namespace {

TSourceFacts FactsOf(const struct stat &facts) {
    TSourceFacts out;
    out.Size = facts.st_size;
    // Widened before multiplying; 5 s and 20 ns give 5000000020.
    out.ModifiedNs = qint64(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
    out.Device = facts.st_dev;
    out.Inode = facts.st_ino;
    return out;
}

} // namespace

TSourceFacts SourceFacts(int fd) {
    struct stat facts {};
    // A negative fd skips fstat() and yields the default facts, whose Size of -1 marks them as
    // unread.
    return fd >= 0 && ::fstat(fd, &facts) == 0 ? FactsOf(facts) : TSourceFacts{};
}

TSourceFacts SourceFacts(const QString &path) {
    struct stat facts {};
    return ::stat(QFile::encodeName(path).constData(), &facts) == 0 ? FactsOf(facts)
                                                                    : TSourceFacts{};
}

QString SourceChange(const TSourceFacts &before, int fd, const QString &path) {
    // Without facts from the start there is nothing to compare, so no change is reported.
    if (before.Size < 0) {
        return QString();
    }
    const TSourceFacts open = fd >= 0 ? SourceFacts(fd) : SourceFacts(path);
    QStringList changes;
    // Size 0 is a valid empty file; only a negative one means the facts could not be read.
    if (open.Size >= 0 && open.Size != before.Size) {
        changes
            << QStringLiteral("its size went from %1 to %2 bytes").arg(before.Size).arg(open.Size);
    }
    if (open.Size >= 0 && open.ModifiedNs != before.ModifiedNs) {
        changes << QStringLiteral("it was modified");
    }
    // The name may lead to another file by now (saved anew by an editor, say): what was sent is
    // then the old file's content, not what the name holds.
    const TSourceFacts named = SourceFacts(path);
    if (named.Size < 0) {
        changes << QStringLiteral("it was removed");
    } else if (named.Device != before.Device || named.Inode != before.Inode) {
        changes << QStringLiteral("its name now leads to another file");
    }
    if (changes.isEmpty()) {
        return QString();
    }
    // A file that grew from 10 to 12 bytes under the same name gives "its size went from 10 to 12
    // bytes, it was modified" in the brackets.
    return QStringLiteral("the file changed during the send (%1)")
        .arg(changes.join(QStringLiteral(", ")));
}
