#include "PortReturn.h"

#include "PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

QString ReadText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The serial number of the USB device a tty belongs to; its device link points at an interface
// or below it, so the search walks a few folders up to the folder that has idVendor.
QString UsbSerialNumber(const QString &ttyClassFolder, const QString &ttyName) {
    QString folder =
        QFileInfo(ttyClassFolder + QLatin1Char('/') + ttyName + QStringLiteral("/device"))
            .canonicalFilePath();
    for (int level = 0; level < 4 && !folder.isEmpty() && folder != QStringLiteral("/"); ++level) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor"))) {
            return ReadText(folder + QStringLiteral("/serial"));
        }
        folder = QFileInfo(folder).path();
    }
    return {};
}

// The deepest folder on the way to `path` that exists now.
QString DeepestExistingFolder(const QString &path) {
    QString folder = QFileInfo(path).path();
    while (!QFileInfo(folder).isDir() && folder != QStringLiteral("/") && !folder.isEmpty()) {
        folder = QFileInfo(folder).path();
    }
    return folder;
}

} // namespace

QString TDeviceIdentity::OpenPath() const {
    if (ById.isEmpty()) {
        return Entry;
    }
    const QString device = QFileInfo(ById).canonicalFilePath();
    return device.isEmpty() ? ById : device;
}

TDeviceIdentity IdentifyDevice(const QString &entry, const QString &byIdFolder,
                               const QString &ttyClassFolder) {
    TDeviceIdentity identity;
    identity.Entry = entry;
    if (!entry.startsWith(QLatin1Char('/'))) {
        return identity;
    }
    const QString device = QFileInfo(entry).canonicalFilePath();
    if (device.isEmpty()) {
        return identity;
    }
    // Without a serial number the by-id name is the same for every adapter of a kind, so it
    // would not tell two of them apart; the entry's own path is the identity then.
    if (UsbSerialNumber(ttyClassFolder, QFileInfo(device).fileName()).isEmpty()) {
        return identity;
    }
    QDir links(byIdFolder);
    const QStringList names = links.entryList(QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString link = links.filePath(name);
        if (QFileInfo(link).canonicalFilePath() == device) {
            identity.ById = link;
            break;
        }
    }
    return identity;
}

TPortReturnWatch::TPortReturnWatch(const QString &target, QObject *parent)
    : QObject(parent), m_target(target) {
    m_tryTimer = new QTimer(this);
    m_tryTimer->setSingleShot(true);
    connect(m_tryTimer, &QTimer::timeout, this, &TPortReturnWatch::Try);
    if (!IsLocal()) {
        // A remote port tells nothing when it is back: trying is the only way to know.
        ScheduleTry(MinimumTryInterval);
        return;
    }
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) {
        m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TPortReturnWatch::OnEvents);
        ArmWatches();
    }
    // The device may already be back (or may still be going away); the first look waits the
    // minimum interval, so that a device that errs at once is not opened again and again.
    m_sinceTry.start();
    if (m_inotify < 0) {
        // Without inotify, looking each second is the best that is left.
        m_tryTimer->setSingleShot(false);
        m_tryTimer->start(PresentRetryInterval);
        return;
    }
    Look();
}

TPortReturnWatch::~TPortReturnWatch() {
    delete m_notifier;
    if (m_inotify >= 0) {
        ::close(m_inotify);
    }
}

bool TPortReturnWatch::IsLocal() const { return m_target.startsWith(QLatin1Char('/')); }

void TPortReturnWatch::TryFailed() {
    if (IsLocal()) {
        ScheduleTry(PresentRetryInterval);
    } else {
        ScheduleTry(MinimumTryInterval);
    }
}

// Watches the folder that holds the target (or the deepest one on its way that exists, so a
// by-id folder that udev removed with its last link is noticed when it comes back) and, for a
// link, the folder of the device it leads to, where the node appears and gets its permissions.
// Watches that are still wanted stay, so that re-arming after each event raises no new event.
void TPortReturnWatch::ArmWatches() {
    QStringList wanted{DeepestExistingFolder(m_target)};
    const QFileInfo info(m_target);
    if (info.isSymLink()) {
        const QString device = info.canonicalFilePath();
        wanted << (device.isEmpty() ? DeepestExistingFolder(info.symLinkTarget())
                                    : QFileInfo(device).path());
    }
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (!wanted.contains(it.value())) {
            ::inotify_rm_watch(m_inotify, it.key());
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &folder : wanted) {
        if (std::find(m_watches.cbegin(), m_watches.cend(), folder) != m_watches.cend()) {
            continue;
        }
        const int watch =
            ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(),
                                IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (watch >= 0) {
            m_watches.insert(watch, folder);
        }
    }
}

void TPortReturnWatch::OnEvents() {
    // The events only say that something changed on the way to the target; what changed is
    // looked at afresh.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    ArmWatches();
    Look();
}

void TPortReturnWatch::Look() {
    if (PortEntryPresent({m_target, m_target})) {
        ScheduleTry(0);
    }
}

void TPortReturnWatch::ScheduleTry(int delay) {
    if (m_sinceTry.isValid()) {
        delay = std::max(delay, MinimumTryInterval - static_cast<int>(m_sinceTry.elapsed()));
    }
    delay = std::max(delay, 0);
    if (m_tryTimer->isActive() && m_tryTimer->remainingTime() <= delay) {
        return;
    }
    m_tryTimer->start(delay);
}

void TPortReturnWatch::Try() {
    if (IsLocal() && !PortEntryPresent({m_target, m_target})) {
        return;
    }
    m_sinceTry.start();
    emit MayBeBack();
}
