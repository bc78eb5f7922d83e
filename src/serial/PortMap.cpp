#include "PortMap.h"

#include "PortEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ReadSysfsText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

// A ttyS entry exists for every possible on-board UART; only those whose type is not 0
// (PORT_UNKNOWN) have hardware behind them.
bool UartExists(const QString &entryFolder) {
    const QString type = ReadSysfsText(entryFolder + QStringLiteral("/type"));
    bool ok = false;
    const int value = type.toInt(&ok);
    return ok && value != 0;
}

// The USB device folder holds product, manufacturer and serial; the tty's device link points
// at an interface (or below it), so the search walks a few folders up.
QString UsbDescription(const QString &entryFolder) {
    QString folder = QFileInfo(entryFolder + QStringLiteral("/device")).canonicalFilePath();
    for (int level = 0; level < 4 && !folder.isEmpty() && folder != QStringLiteral("/"); ++level) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor"))) {
            QStringList parts;
            const QString product = ReadSysfsText(folder + QStringLiteral("/product"));
            const QString maker = ReadSysfsText(folder + QStringLiteral("/manufacturer"));
            const QString serial = ReadSysfsText(folder + QStringLiteral("/serial"));
            if (!product.isEmpty()) {
                parts << product;
            }
            if (!maker.isEmpty()) {
                parts << QStringLiteral("made by %1").arg(maker);
            }
            if (!serial.isEmpty()) {
                parts << QStringLiteral("serial number %1").arg(serial);
            }
            return parts.join(QStringLiteral(", "));
        }
        folder = QFileInfo(folder).path();
    }
    return {};
}

int GroupOf(const QString &name) {
    if (name.startsWith(QStringLiteral("ttyS"))) {
        return 0;
    }
    if (name.startsWith(QStringLiteral("ttyUSB"))) {
        return 1;
    }
    if (name.startsWith(QStringLiteral("ttyACM"))) {
        return 2;
    }
    return 3;
}

// Names compared with runs of digits as numbers, so that ttyS2 comes before ttyS10. (The
// toolkit's collator only does this where its locale backend supports it.)
bool NaturalLess(const QString &a, const QString &b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a[endA].isDigit()) {
                ++endA;
            }
            while (endB < b.size() && b[endB].isDigit()) {
                ++endB;
            }
            const qulonglong numberA = a.mid(i, endA - i).toULongLong();
            const qulonglong numberB = b.mid(j, endB - j).toULongLong();
            if (numberA != numberB) {
                return numberA < numberB;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// Only ports 1 to 25 can be chosen; a port-map file is small.
constexpr int MaxPorts = 25;
constexpr qint64 MaxPortMapFileSize = 64 * 1024;
// An entry in a tool tip or a message: long enough for any real path or address, short enough
// that a runaway one does not fill the screen.
constexpr int MaxDescriptionChars = 200;

// A line of a port-map file without its comment: '#' starts one at the start of the line or
// after a blank, so a '#' inside a path stays part of it.
QByteArray WithoutComment(const QByteArray &line) {
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.left(i);
        }
    }
    return line;
}

} // namespace

std::optional<TPortMap> PortMapFromFileText(const QByteArray &text, const QString &fileName,
                                            QString &problem) {
    problem.clear();
    auto malformed = [&](int lineNumber, const QString &why) {
        problem = QStringLiteral("The port map file %1 was not used: line %2 %3.")
                      .arg(fileName)
                      .arg(lineNumber)
                      .arg(why);
        return std::nullopt;
    };
    QList<QByteArray> lines = text.split('\n');
    // The text after the last line end is a line only when it holds something.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    TPortMap map;
    bool anyDevice = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = static_cast<int>(i) + 1;
        const QByteArray entry = WithoutComment(lines[i]).trimmed();
        if (entry.isEmpty()) {
            map.push_back({});
            continue;
        }
        if (entry.contains('\0')) {
            return malformed(lineNumber, QStringLiteral("holds a zero byte"));
        }
        const QString device = QFile::decodeName(entry);
        const QString shown = PortEntryDisplayText(device, MaxDescriptionChars);
        if (!entry.startsWith('/') && !HasRemotePortScheme(entry.toStdString())) {
            return malformed(lineNumber, QStringLiteral("holds \"%1\", which is not a device path "
                                                        "(a path starts with /)")
                                             .arg(shown));
        }
        if (entry.contains(' ') || entry.contains('\t')) {
            return malformed(lineNumber, QStringLiteral("holds \"%1\": one device a line, and a # "
                                                        "comment must follow a blank")
                                             .arg(shown));
        }
        if (lineNumber > MaxPorts) {
            return malformed(
                lineNumber,
                QStringLiteral("names %1, but port numbers end at %2").arg(shown).arg(MaxPorts));
        }
        map.push_back({device, shown});
        anyDevice = true;
    }
    if (!anyDevice) {
        return std::nullopt;
    }
    // Numbers past the last device have nothing behind them either way.
    while (!map.empty() && map.back().Device.isEmpty()) {
        map.pop_back();
    }
    return map;
}

std::optional<TPortMap> PortMapFromFile(const QString &path, QString &problem) {
    problem.clear();
    const QByteArray name = QFile::encodeName(path);
    // Without blocking: a FIFO put there must not hang the program.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            problem = QStringLiteral("The port map file %1 cannot be read (%2).")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return std::nullopt;
    }
    QFile file;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        problem = QStringLiteral("The port map file %1 is not a plain file.").arg(path);
        return std::nullopt;
    }
    if (info.st_size > MaxPortMapFileSize) {
        ::close(fd);
        problem = QStringLiteral("The port map file %1 is %2 bytes long, more than a port map "
                                 "needs.")
                      .arg(path)
                      .arg(static_cast<qint64>(info.st_size));
        return std::nullopt;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        problem = QStringLiteral("The port map file %1 cannot be read (%2).")
                      .arg(path, file.errorString());
        return std::nullopt;
    }
    return PortMapFromFileText(file.read(MaxPortMapFileSize), path, problem);
}

QString UserPortMapPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quendal/ports");
}

TPortMap PortMapFromList(const QString &list) {
    TPortMap map;
    if (list.isEmpty()) {
        return map;
    }
    // A remote port's URL holds colons of its own: it is recognised by its scheme and runs to
    // the end of its port number (a user part, which is refused when the port opens, is taken
    // whole); anything up to the next separator stays with it, so that a malformed URL fails to
    // open as one entry instead of becoming several.
    qsizetype at = 0;
    for (;;) {
        const qsizetype length = RemotePortUrlLength(QStringView(list).mid(at));
        qsizetype end = list.indexOf(QLatin1Char(':'), at + length);
        if (end < 0) {
            end = list.size();
        }
        const QString device = list.mid(at, end - at);
        map.push_back({device, PortEntryDisplayText(device, MaxDescriptionChars)});
        if (end >= list.size()) {
            break;
        }
        at = end + 1;
    }
    return map;
}

TPortMap PortMapFromSysfs(const QString &ttyClassFolder, const QString &deviceFolder) {
    QDir classDir(ttyClassFolder);
    QStringList names;
    for (const QString &name : classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString entryFolder = classDir.filePath(name);
        // Virtual terminals, pseudo-terminals and the console have no device behind them.
        if (!QFileInfo::exists(entryFolder + QStringLiteral("/device"))) {
            continue;
        }
        if (GroupOf(name) == 0 && !UartExists(entryFolder)) {
            continue;
        }
        names << name;
    }

    std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        const int groupA = GroupOf(a);
        const int groupB = GroupOf(b);
        if (groupA != groupB) {
            return groupA < groupB;
        }
        return NaturalLess(a, b);
    });

    TPortMap map;
    for (const QString &name : names) {
        TPortEntry entry;
        entry.Device = deviceFolder + QLatin1Char('/') + name;
        const QString usb = UsbDescription(classDir.filePath(name));
        entry.Description =
            usb.isEmpty() ? entry.Device : entry.Device + QStringLiteral(": ") + usb;
        map.push_back(entry);
    }
    return map;
}

QString DecodeDevicePath(const QByteArray &bytes) {
    QString path;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        qsizetype length = lead < 0x80         ? 1
                           : (lead >> 5) == 6  ? 2
                           : (lead >> 4) == 14 ? 3
                           : (lead >> 3) == 30 ? 4
                                               : 0;
        for (qsizetype k = 1; k < length; ++k) {
            if (i + k >= bytes.size() || (static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) {
                length = 0;
                break;
            }
        }
        if (length > 1) {
            // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
            const QString decoded = QString::fromUtf8(bytes.constData() + i, length);
            const char32_t c = decoded.toUcs4().value(0);
            const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (decoded.contains(QChar::ReplacementCharacter) || c < smallest[length] ||
                (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
                length = 0;
            }
        }
        if (length == 0) {
            path += QChar(char16_t(0xDC00 + lead));
            ++i;
            continue;
        }
        path += QString::fromUtf8(bytes.constData() + i, length);
        i += length;
    }
    return path;
}

QByteArray EncodeDevicePath(const QString &path) {
    QByteArray bytes;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        const bool escaped = i < path.size() && path[i].unicode() >= 0xDC80 &&
                             path[i].unicode() <= 0xDCFF &&
                             !(i > 0 && path[i - 1].isHighSurrogate());
        if (i == path.size() || escaped) {
            bytes += path.mid(start, i - start).toUtf8();
            if (escaped) {
                bytes += static_cast<char>(path[i].unicode() - 0xDC00);
            }
            start = i + 1;
        }
    }
    return bytes;
}

bool GroupWouldGrantAccess(unsigned mode, unsigned owner, unsigned group, unsigned user,
                           const std::vector<unsigned> &userGroups) {
    const bool groupMayUse = (mode & S_IRGRP) && (mode & S_IWGRP);
    const bool member = std::find(userGroups.begin(), userGroups.end(), group) != userGroups.end();
    return groupMayUse && owner != user && !member;
}

QString GroupGrantingAccess(const QString &device) {
    struct stat info {};
    if (::stat(EncodeDevicePath(device).constData(), &info) != 0) {
        return {};
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    groups.resize(static_cast<std::size_t>(
        std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    std::vector<unsigned> userGroups(groups.begin(), groups.end());
    userGroups.push_back(::getegid());
    if (!GroupWouldGrantAccess(info.st_mode, info.st_uid, info.st_gid, ::geteuid(), userGroups)) {
        return {};
    }
    const QString name = QFileInfo(device).group();
    return name.isEmpty() ? QString::number(info.st_gid) : name;
}

namespace {

// The map last taken from the user's port-map file. While the file cannot be used, its numbers
// keep meaning these devices: a half-saved or mistyped edit must not turn the number of an open
// port into another device, which the next opening would then take with DTR and RTS raised. The
// file's path is kept with it, since a map read from another file is no stand-in for this one.
// The window's thread and a port's opening may both read the map.
struct TFileMapInForce {
    std::mutex Mutex;
    QString Path;
    std::optional<TPortMap> Map;
};

TFileMapInForce &FileMapInForce() {
    static TFileMapInForce inForce;
    return inForce;
}

} // namespace

TPortMapSource ReadPortMap() {
    TPortMapSource source;
    if (qEnvironmentVariableIsSet("QUENDAL_PORTS")) {
        // As bytes: a device path need not be valid UTF-8.
        source.Map = PortMapFromList(DecodeDevicePath(qgetenv("QUENDAL_PORTS")));
        return source;
    }
    const QString path = UserPortMapPath();
    std::optional<TPortMap> map = PortMapFromFile(path, source.Problem);
    TFileMapInForce &inForce = FileMapInForce();
    std::lock_guard lock(inForce.Mutex);
    if (map) {
        inForce.Path = path;
        inForce.Map = map;
        source.Map = std::move(*map);
        return source;
    }
    if (source.Problem.isEmpty()) {
        // No file, or one that names no device: the system's devices are the map, and a file
        // that turns up broken later has no map of its own to fall back on.
        inForce.Map.reset();
        source.Map = PortMapFromSysfs();
        return source;
    }
    // The system's devices are never the fall-back here: they would give the numbers other
    // devices than the ones the user wrote down.
    if (inForce.Map && inForce.Path == path) {
        source.Map = *inForce.Map;
        source.Problem += QStringLiteral(" The ports keep the devices it named when it was last "
                                         "read.");
    } else {
        source.Problem += QStringLiteral(" No port number leads to a device until it is fixed.");
    }
    return source;
}

TPortMap CurrentPortMap() { return ReadPortMap().Map; }

bool PortEntryPresent(const TPortEntry &entry) {
    if (entry.Device.isEmpty()) {
        return false;
    }
    if (!entry.Device.startsWith(QLatin1Char('/'))) {
        return true;
    }
    struct stat info {};
    return ::stat(EncodeDevicePath(entry.Device).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

std::optional<TPortEntry> PortMapEntry(const TPortMap &map, std::uint16_t number) {
    if (number == 0 || number > map.size() || map[number - 1].Device.isEmpty()) {
        return std::nullopt;
    }
    return map[number - 1];
}

std::optional<TPortEntry> PortMapEntry(std::uint16_t number) {
    return PortMapEntry(CurrentPortMap(), number);
}
