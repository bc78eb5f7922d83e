#include "PortMap.h"

#include "Rfc2217Transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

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

} // namespace

TPortMap PortMapFromList(const QString &list) {
    TPortMap map;
    if (list.isEmpty()) {
        return map;
    }
    // A remote port's URL holds colons of its own: it is recognised by its scheme and runs to
    // the end of its port number; anything up to the next separator stays with it, so that a
    // malformed URL fails to open with its whole text in the message.
    qsizetype at = 0;
    for (;;) {
        const QString rest = list.mid(at);
        const std::string restText = rest.toStdString();
        qsizetype length = 0;
        if (HasRemotePortScheme(restText)) {
            length =
                QString::fromStdString(restText.substr(0, RemotePortUrlLength(restText))).size();
        }
        qsizetype end = list.indexOf(QLatin1Char(':'), at + length);
        if (end < 0) {
            end = list.size();
        }
        const QString device = list.mid(at, end - at);
        map.push_back({device, device});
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

TPortMap CurrentPortMap() {
    if (qEnvironmentVariableIsSet("QUENDAL_PORTS")) {
        return PortMapFromList(qEnvironmentVariable("QUENDAL_PORTS"));
    }
    return PortMapFromSysfs();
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
