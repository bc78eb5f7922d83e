#include "OwnFiles.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Refuse(const QString &what, const QString &fileName, const QString &reason) {
    throw TFileError(
        QStringLiteral("%1 \"%2\": %3").arg(what, fileName, reason).toLocal8Bit().toStdString());
}

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return QStringLiteral("a folder");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("a device");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a FIFO");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    return QStringLiteral("not a regular file");
}

// What lies under a name the program keeps a file in.
struct TPlace {
    bool Exists = false;
    QByteArray Target; // the path to open: the name itself, or the file a link leads to
    struct stat Info {};
};

// Checks a name against the rules: a regular file, or a link to a regular file of the user
// running the program. A link to nothing is refused like a link to anything else that is not
// the user's own file, since writing would create a file wherever it points.
TPlace Inspect(const QString &fileName, const QString &what) {
    TPlace place;
    const QByteArray name = QFile::encodeName(fileName);
    struct stat own {};
    if (::lstat(name.constData(), &own) != 0) {
        if (errno == ENOENT) {
            place.Target = name;
            return place;
        }
        Refuse(what, fileName, SystemReason(errno));
    }
    place.Exists = true;
    place.Target = name;
    place.Info = own;
    if (S_ISLNK(own.st_mode)) {
        if (::stat(name.constData(), &place.Info) != 0) {
            Refuse(what, fileName,
                   QStringLiteral("it is a link that leads nowhere (%1)").arg(SystemReason(errno)));
        }
        if (!S_ISREG(place.Info.st_mode)) {
            Refuse(what, fileName,
                   QStringLiteral("it is a link to %1; only a link to your own regular file is "
                                  "followed")
                       .arg(KindOf(place.Info.st_mode)));
        }
        if (place.Info.st_uid != ::geteuid()) {
            Refuse(what, fileName,
                   QStringLiteral("it is a link to a file of another user; only a link to your "
                                  "own regular file is followed"));
        }
        char *resolved = ::realpath(name.constData(), nullptr);
        if (!resolved) {
            Refuse(what, fileName, SystemReason(errno));
        }
        place.Target = resolved;
        std::free(resolved);
        return place;
    }
    if (!S_ISREG(own.st_mode)) {
        Refuse(what, fileName,
               QStringLiteral("it is %1, not a regular file").arg(KindOf(own.st_mode)));
    }
    return place;
}

QString FolderOf(const QByteArray &path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return QStringLiteral(".");
    }
    return QFile::decodeName(slash == 0 ? QByteArray("/") : path.left(slash));
}

// Gives the open temporary file `fd` the owner, group and mode of the file it replaces, as far
// as the user running the program may, and mode 0600 when `ownerOnly` is set. A file the
// superuser saves for another user stays that user's; an ordinary user cannot give a file
// away, so it keeps at least the group where the user belongs to it, and the mode. Only a
// failure to make the file the owner's alone fails the save (false, with errno set): what
// cannot be kept of another user's file is no reason to lose the new contents.
bool KeepOwnership(int fd, const TPlace &place, bool ownerOnly) {
    if (place.Exists && ::fchown(fd, place.Info.st_uid, place.Info.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), place.Info.st_gid);
    }
    // The mode comes after the owner, since changing the owner clears the set-id bits; and
    // from the file's own bits, which keep those bits as well.
    if (ownerOnly) {
        return ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    }
    if (place.Exists) {
        (void)::fchmod(fd, place.Info.st_mode & 07777);
    }
    return true;
}

} // namespace

std::optional<QByteArray> ReadOwnFile(const QString &fileName, qint64 limit, const QString &what) {
    const TPlace place = Inspect(fileName, what);
    if (!place.Exists) {
        return std::nullopt;
    }
    auto tooLarge = [&](qint64 size) {
        Refuse(what, fileName,
               QStringLiteral("the file holds %1 bytes, more than the %2 that are read")
                   .arg(size)
                   .arg(limit));
    };
    if (place.Info.st_size > limit) {
        tooLarge(place.Info.st_size);
    }
    // Without blocking, in case the name was swapped for a FIFO since it was looked at; the
    // descriptor is checked to be the file that was inspected before anything is read.
    int fd = -1;
    do {
        fd = ::open(place.Target.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        Refuse(what, fileName, SystemReason(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        Refuse(what, fileName, SystemReason(errno));
    }
    if (opened.st_dev != place.Info.st_dev || opened.st_ino != place.Info.st_ino ||
        !S_ISREG(opened.st_mode)) {
        Refuse(what, fileName, QStringLiteral("the file changed while it was opened"));
    }
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(std::min<qint64>(opened.st_size, limit) + 1));
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // A file that grew while it was read: read on only up to one byte past the limit.
            if (done > limit) {
                tooLarge(done);
            }
            bytes.resize(std::min<qsizetype>(limit + 1, done * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Refuse(what, fileName, SystemReason(errno));
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    if (done > limit) {
        tooLarge(done);
    }
    bytes.resize(done);
    return bytes;
}

void SaveOwnFile(const QString &fileName, const QByteArray &bytes, const QString &what,
                 bool ownerOnly) {
    const TPlace place = Inspect(fileName, what);
    if (place.Exists) {
        // The superuser passes every access check, but a file without any write bit was
        // still marked read-only on purpose.
        if ((place.Info.st_mode & 0222) == 0) {
            Refuse(what, fileName, SystemReason(EACCES));
        }
        if (::access(place.Target.constData(), W_OK) != 0) {
            Refuse(what, fileName, SystemReason(errno));
        }
    }

    // The link rule is checked above; the save file is given the link's target, so it writes
    // exactly the file that was checked.
    QSaveFile file(QFile::decodeName(place.Target));
    // Unbuffered, so that a short write shows at once: the save file alone would commit a
    // file cut short by a write that took fewer bytes than it was given.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        Refuse(what, fileName, file.errorString());
    }
    // The rename puts the temporary file in the old one's place, so the temporary file carries
    // what the old one was; before any byte is written, so a log meant for its owner alone is
    // never readable by others.
    if (!KeepOwnership(file.handle(), place, ownerOnly)) {
        const QString reason = SystemReason(errno);
        file.cancelWriting();
        Refuse(what, fileName, reason);
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = n < 0 ? file.errorString() : SystemReason(EIO);
            file.cancelWriting();
            Refuse(what, fileName, reason);
        }
        done += n;
    }
    if (!file.commit()) {
        Refuse(what, fileName, file.errorString());
    }

    // Making the rename itself durable is best effort: the new contents are already in place
    // and whole, and a folder that cannot be synced is no reason to report the save as failed.
    const QByteArray folder = QFile::encodeName(FolderOf(place.Target));
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
