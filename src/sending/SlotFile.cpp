#include "SlotFile.h"

#include "OwnFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first name beside the file that nothing has: NAME.conflict, NAME.conflict.2, ...
QString FreeConflictName(const QString &fileName) {
    QString name = fileName + QStringLiteral(".conflict");
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n) {
        name = fileName + QStringLiteral(".conflict.%1").arg(n);
    }
    return name;
}

} // namespace

QString TSlotFile::Load(const QString &fileName, std::exception_ptr &failure) {
    TSlotText slot;
    failure = nullptr;
    try {
        slot = ReadSendItemFile(fileName);
    } catch (...) {
        failure = std::current_exception();
    }
    m_coding = slot.Coding;
    m_stored = slot.Stored;
    m_existed = slot.Exists;
    m_loadFailed = failure != nullptr;
    m_edited = false;
    return slot.Text;
}

void TSlotFile::Edited(const QString &text) {
    m_edited = true;
    m_coding = CodingAfterEdit(text, m_coding);
}

std::optional<QByteArray> TSlotFile::BytesToSave(const QString &text) const {
    if (!m_edited) {
        return std::nullopt;
    }
    return EncodeSlotFile(text, m_coding);
}

TSlotFile::TSaved TSlotFile::Save(const QString &fileName, const QString &text) {
    const std::optional<QByteArray> bytes = BytesToSave(text);
    if (!bytes) {
        return {};
    }
    TSaved saved;
    // A file that could not be read at the load was seen by the user, who put their own text in
    // its place. Any other file is compared with what was read: one that changed is kept, and
    // one that cannot be read now is not replaced unseen.
    const TSlotText onDisk = m_loadFailed ? TSlotText{} : ReadSendItemFile(fileName);
    if (!m_loadFailed && (onDisk.Exists != m_existed || onDisk.Stored != m_stored)) {
        if (onDisk.Exists && onDisk.Stored != *bytes) {
            saved.Conflict = FreeConflictName(fileName);
            SaveOwnFile(
                saved.Conflict, onDisk.Stored,
                QStringLiteral("Cannot keep the other program's version of the slot file \"%1\" as")
                    .arg(QDir::toNativeSeparators(fileName)));
        }
    }
    WriteSendItemFile(fileName, *bytes);
    saved.Written = true;
    // The file now holds the box's text.
    m_stored = *bytes;
    m_existed = true;
    m_loadFailed = false;
    m_edited = false;
    return saved;
}

QString KeepUnsavedSlot(const QString &slotFileName, const QByteArray &stored) {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    const QString folder = state + QStringLiteral("/quendal");
    QDir().mkpath(folder);
    const QString base = folder + QLatin1Char('/') + QFileInfo(slotFileName).completeBaseName() +
                         QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss"));
    QString path = base + QStringLiteral(".txt");
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
        path = base + QStringLiteral("-%1.txt").arg(n);
    }
    SaveOwnFile(path, stored, QStringLiteral("Cannot keep the unsaved slot text in"), true);
    return path;
}

QString SlotFolderFor(const QString &exeFolder) {
    // Slot files stay beside the program when the folder is the user's own and writable, as a
    // build folder is. An installed program (under a system prefix, or in a folder that
    // belongs to someone else) keeps them in the per-user data folder; the superuser, who may
    // write anywhere, is no exception.
    const QByteArray path = QFile::encodeName(exeFolder);
    struct stat info {};
    bool beside = !exeFolder.isEmpty() && ::stat(path.constData(), &info) == 0 &&
                  info.st_uid == ::geteuid() && ::access(path.constData(), W_OK) == 0;
    for (const char *prefix : {"/usr/", "/bin/", "/sbin/", "/opt/", "/snap/"}) {
        beside = beside && !exeFolder.startsWith(QLatin1String(prefix));
    }
    // Installed under any other prefix, the manual lies in the prefix's share folder.
    beside = beside && !QFileInfo::exists(exeFolder + QStringLiteral("/../share/doc/quendal"));
    if (beside) {
        return exeFolder.endsWith('/') ? exeFolder : exeFolder + '/';
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/quendal/");
    QDir().mkpath(folder);
    return folder;
}
