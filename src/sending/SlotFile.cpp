#include "SlotFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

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
    m_edited = false;
    m_leftAlone = failure != nullptr;
    return slot.Text;
}

void TSlotFile::Edited(const QString &text) {
    m_edited = true;
    m_leftAlone = false;
    m_coding = CodingAfterEdit(text, m_coding);
}

std::optional<QByteArray> TSlotFile::BytesToSave(const QString &text) const {
    if (m_leftAlone) {
        return std::nullopt;
    }
    return !m_edited && m_coding == TSlotCoding::Latin1 ? m_stored : EncodeSlotFile(text, m_coding);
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
