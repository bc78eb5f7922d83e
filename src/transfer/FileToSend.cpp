#include "FileToSend.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Refused(const QString &path, const QString &why) {
    return QStringLiteral("\"%1\" cannot be sent: %2.").arg(QDir::toNativeSeparators(path), why);
}

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

QString RefusalToSend(const QString &path, qint64 &size) {
    size = 0;
    const QByteArray name = QFile::encodeName(path);
    struct stat facts {};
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
