/*
 * Stages received files in a private subfolder and moves them out under names that are free. The
 * constructor opens the chosen folder and makes the private one. While the receiving program runs,
 * MoveFinished moves out the files it has closed; Settle moves the rest and removes the subfolder.
 * Both go through Move, which picks the final name and records the outcome in m_files. Work on the
 * files is done relative to the two open descriptors, so these must stay open until Settle is
 * done.
 */
#include "ReceiveFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Free names tried before a file is given up as not kept.
constexpr int MostNumberedNames = 9999;

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString ControlName(unsigned char c) {
    switch (c) {
    case 0x07:
        return QStringLiteral("BEL");
    case 0x08:
        return QStringLiteral("BS");
    case 0x09:
        return QStringLiteral("TAB");
    case 0x0A:
        return QStringLiteral("LF");
    case 0x0D:
        return QStringLiteral("CR");
    case 0x1B:
        return QStringLiteral("ESC");
    case 0x7F:
        return QStringLiteral("DEL");
    default:
        // toUpper also raises the prefix, so it is put back: 0x1f becomes "0X1F" and then "0x1F".
        return QStringLiteral("0x%1")
            .arg(int(c), 2, 16, QLatin1Char('0'))
            .toUpper()
            .replace(QStringLiteral("0X"), QStringLiteral("0x"));
    }
}

// Bytes from 0x80 up are not control characters here, so multi-byte UTF-8 names pass unchanged.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Moves `from` in `fromDir` to `to` in `toDir`, failing with EEXIST when `to` is taken by
// anything, a link included (which is never followed).
int MoveNoReplace(int fromDir, const std::string &from, int toDir, const std::string &to) {
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // These two errors can mean that the flag or the call is unsupported, so the link way is
    // tried. Others, EEXIST among them, go straight to the caller, which uses EEXIST to try the
    // next name.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the no-replace rename: a hard link is made only where the name
    // is free, then the private name goes.
    if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) {
        return errno;
    }
    ::unlinkat(fromDir, from.c_str(), 0);
    return 0;
}

} // namespace

QString TReceivedFile::Line() const {
    QString line = QStringLiteral("%1 (%2 bytes)").arg(TReceiveFolder::Shown(Received)).arg(Size);
    if (KeptAs.empty()) {
        line += QStringLiteral(", not kept: ") + Note;
    } else if (KeptAs != Received || !Note.isEmpty()) {
        line += QStringLiteral(", kept as \"%1\"").arg(TReceiveFolder::Shown(KeptAs));
        if (!Note.isEmpty()) {
            line += QStringLiteral(": ") + Note;
        }
    }
    return line;
}

// Each failure sets m_problem and returns with m_work still negative, which makes MoveFinished and
// Settle do nothing. Callers check Problem() before they use WorkPath().
TReceiveFolder::TReceiveFolder(const QString &folder, const QString &chosenName)
    : m_chosenName(QFile::encodeName(chosenName).toStdString()) {
    const QByteArray path = QFile::encodeName(folder);
    // The folder itself is the user's choice and may be reached through a link; nothing inside
    // it is.
    m_folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        m_problem = QStringLiteral("\"%1\" cannot be opened: %2")
                        .arg(QDir::toNativeSeparators(folder), SystemText(errno));
        return;
    }
    QByteArray pattern = path + "/.quendal-receiving-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_problem = QStringLiteral("nothing can be written in \"%1\": %2")
                        .arg(QDir::toNativeSeparators(folder), SystemText(errno));
        return;
    }
    // mkdtemp has filled in the X's in place, so `pattern` now holds the real path; skipping the
    // folder's path and one slash leaves the bare name.
    m_workName = pattern.mid(path.size() + 1).toStdString();
    m_work =
        ::openat(m_folder, m_workName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_work < 0) {
        m_problem = QStringLiteral("the folder for receiving in \"%1\" cannot be opened: %2")
                        .arg(QDir::toNativeSeparators(folder), SystemText(errno));
        ::unlinkat(m_folder, m_workName.c_str(), AT_REMOVEDIR);
        m_workName.clear();
        return;
    }
    m_workPath = QFile::decodeName(pattern);
}

TReceiveFolder::~TReceiveFolder() {
    // Whatever was not settled before destruction is kept as incomplete, so an owner with whole
    // files must call Settle(true) first. The descriptors are closed only afterwards because
    // Settle works through them.
    Settle(false);
    if (m_work >= 0) {
        ::close(m_work);
    }
    if (m_folder >= 0) {
        ::close(m_folder);
    }
}

// Each control byte becomes one '_', so the length stays the same. `which` lists each kind once,
// in order of first appearance: a name with LF, ESC and LF again gives "LF, ESC".
std::string TReceiveFolder::CleanName(const std::string &name, QString *which) {
    std::string clean = name;
    QStringList names;
    for (char &c : clean) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsControl(byte)) {
            const QString named = ControlName(byte);
            if (!names.contains(named)) {
                names << named;
            }
            c = '_';
        }
    }
    if (which) {
        *which = names.join(QStringLiteral(", "));
    }
    return clean;
}

std::string TReceiveFolder::NumberedName(const std::string &name, int n) {
    std::string base = name;
    std::string suffix;
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not a suffix.
    if (dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        suffix = name.substr(dot);
    }
    return base + " (" + std::to_string(n) + ")" + suffix;
}

QString TReceiveFolder::Shown(const std::string &name) {
    QString shown;
    std::string plain;
    // Ordinary bytes are gathered and decoded as a run, because a multi-byte character decoded
    // byte by byte would be garbled.
    const auto flush = [&] {
        shown += QString::fromLocal8Bit(plain.data(), qsizetype(plain.size()));
        plain.clear();
    };
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsControl(byte)) {
            flush();
            shown += QStringLiteral("\\x%1")
                         .arg(int(byte), 2, 16, QLatin1Char('0'))
                         .toUpper()
                         .replace(QStringLiteral("\\X"), QStringLiteral("\\x"));
        } else {
            plain += c;
        }
    }
    flush();
    return shown;
}

// Files are identified by device and inode rather than by path, so the result can be compared with
// a listing of the private folder whatever path the holder used to open them.
std::set<std::pair<dev_t, ino_t>> TReceiveFolder::OpenBy(pid_t holder) const {
    std::set<std::pair<dev_t, ino_t>> open;
    const std::string fds = "/proc/" + std::to_string(holder) + "/fd";
    DIR *dir = ::opendir(fds.c_str());
    if (!dir) {
        return open;
    }
    while (const dirent *entry = ::readdir(dir)) {
        struct stat facts {};
        // Entries here are links to what the process has open. The zero flag makes fstatat follow
        // them, and the S_ISREG test leaves out pipes, sockets and terminals.
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(dir), entry->d_name, &facts, 0) == 0 &&
            S_ISREG(facts.st_mode)) {
            open.insert({facts.st_dev, facts.st_ino});
        }
    }
    ::closedir(dir);
    return open;
}

void TReceiveFolder::MoveFinished(pid_t holder) {
    if (m_work < 0 || m_settled || holder <= 0) {
        return;
    }
    // This snapshot is taken before the folder is listed. A file the holder created in between
    // would look finished, so the holder must not get the next file's header until this call has
    // returned.
    const auto open = OpenBy(holder);
    // Opening "." gives a separate descriptor with its own read position. fdopendir takes it over
    // and closedir closes it, while m_work stays open for later calls.
    const int listing = ::openat(m_work, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    // Names are collected first and moved after the listing is closed, so the moves can't disturb
    // readdir. Sorting makes the order of the moves, and so of the entries in m_files,
    // predictable.
    std::vector<std::string> finished;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat facts {};
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0 ||
            ::fstatat(m_work, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISREG(facts.st_mode) && !open.count({facts.st_dev, facts.st_ino})) {
            finished.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(finished.begin(), finished.end());
    for (const std::string &name : finished) {
        Move(name, true);
    }
}

void TReceiveFolder::Settle(bool whole) {
    if (m_settled || m_work < 0) {
        return;
    }
    // Set before any move, so the destructor's own Settle(false) can't run the work a second time.
    m_settled = true;
    const int listing = ::openat(m_work, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    std::vector<std::string> left;
    if (dir) {
        // Unlike MoveFinished, this takes entries of every type; Move sorts out those that are not
        // regular files.
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                left.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    } else if (listing >= 0) {
        ::close(listing);
    }
    std::sort(left.begin(), left.end());
    for (const std::string &name : left) {
        Move(name, whole);
    }
    // A file that could not be moved out keeps the folder, and its line says so.
    ::unlinkat(m_folder, m_workName.c_str(), AT_REMOVEDIR);
}

// Moves one staged entry out and adds its result to m_files. An entry that can't be examined is
// skipped without a result. KeptAs is filled only after a successful move, and Line relies on that
// to tell kept files from those not kept.
void TReceiveFolder::Move(const std::string &staged, bool whole) {
    TReceivedFile file;
    file.Received = m_chosenName.empty() ? staged : m_chosenName;
    struct stat facts {};
    if (::fstatat(m_work, staged.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    file.Size = facts.st_size;
    if (!S_ISREG(facts.st_mode)) {
        // The receiving programs write regular files only; anything else is not the sender's
        // file and is not moved out.
        ::unlinkat(m_work, staged.c_str(), S_ISDIR(facts.st_mode) ? AT_REMOVEDIR : 0);
        file.Note = QStringLiteral("it was not a regular file");
        m_files.push_back(file);
        return;
    }
    QString replaced;
    const std::string clean = CleanName(file.Received, &replaced);
    QStringList notes;
    if (!replaced.isEmpty()) {
        notes << QStringLiteral("control characters (%1) replaced by \"_\"").arg(replaced);
    }
    // The suffix is added before numbering, so an incomplete "log.txt" becomes "log.txt.part" and,
    // if that is taken, "log.txt (1).part".
    const std::string target = whole ? clean : clean + ".part";
    if (!whole) {
        notes << QStringLiteral("incomplete");
    }
    int error = 0;
    // An incomplete file skips this branch, so it never replaces the file the user agreed to give
    // up.
    if (whole && !m_chosenName.empty()) {
        // The user chose this name and agreed to replace a file of that name: a regular file is
        // replaced (the rename replaces the name, it never writes through it). Anything else
        // there (a link, a folder, a device) is kept, and the file gets a free name.
        struct stat there {};
        // The link itself is examined, not its target, so a link to a regular file fails the
        // S_ISREG test below and is kept.
        const bool free = ::fstatat(m_folder, target.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0;
        if (free || S_ISREG(there.st_mode)) {
            if (::renameat(m_work, staged.c_str(), m_folder, target.c_str()) == 0) {
                file.KeptAs = target;
                file.Note = notes.join(QStringLiteral("; "));
                m_files.push_back(file);
                return;
            }
            // A failed rename falls through to the loop, which tries the same name again without
            // replacing.
            error = errno;
        }
    }
    // Pass 0 tries the plain name and later passes the numbered ones. Only EEXIST leads to another
    // try, since a different error, such as a full disk or missing permission, would not be cured
    // by a new name.
    for (int n = 0; n <= MostNumberedNames; ++n) {
        const std::string name = n == 0 ? target : NumberedName(target, n);
        error = MoveNoReplace(m_work, staged, m_folder, name);
        if (error == 0) {
            if (n > 0) {
                // Put in front so that the reason for the number is read first: "a.bin.part" is
                // already there; incomplete.
                notes.prepend(QStringLiteral("\"%1\" is already there").arg(Shown(target)));
            }
            file.KeptAs = name;
            file.Note = notes.join(QStringLiteral("; "));
            m_files.push_back(file);
            return;
        }
        if (error != EEXIST) {
            break;
        }
    }
    // Not moved: it stays where it was received (so the private folder stays too), and the user
    // is told where.
    file.Note = QStringLiteral("it could not be moved into the folder (%1) and is in \"%2\"")
                    .arg(SystemText(error), QDir::toNativeSeparators(m_workPath));
    // KeptAs is still empty here, so Line reports the file as not kept, followed by this note.
    m_files.push_back(file);
}
