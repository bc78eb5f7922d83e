#pragma once

#include <QString>

#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// One file of a receive and what became of it.
struct TReceivedFile {
    std::string Received; // the name as the sender gave it (or as the user chose it), raw bytes
    qint64 Size = 0;
    std::string KeptAs; // the name it has in the folder; empty when it was not kept
    QString Note;       // why it has another name, is incomplete, or was not kept

    // "name (N bytes)", then where it went when that is not its own name, or why it was not
    // kept. Control characters of the names are shown escaped, never as they are.
    QString Line() const;
};

// Where received files are written: a fresh folder only the user can enter (mode 0700), made
// inside the folder the user chose, so that the receiving program never sees the user's files.
// It cannot write through a link, replace a file, or append to one there, whatever the sender
// asks for. A finished file is then moved into the chosen folder without following links and
// without replacing anything: a name that is taken there keeps its file and the new one gets a
// free name ("name (1).bin"). A file that did not arrive whole never takes a final name: it is
// kept as NAME.part. Control characters in a name are replaced by '_'.
class TReceiveFolder {
public:
    // Makes the private folder inside `folder`. `chosenName`, when given, is the one name the
    // user picked for the file (the protocol carries none); a regular file of that name, which
    // the user agreed to replace, is replaced, anything else there is kept.
    explicit TReceiveFolder(const QString &folder, const QString &chosenName = QString());
    ~TReceiveFolder();
    TReceiveFolder(const TReceiveFolder &) = delete;
    TReceiveFolder &operator=(const TReceiveFolder &) = delete;

    // Empty when the private folder is there; otherwise why it could not be made.
    QString Problem() const { return m_problem; }
    // Where the receiving program runs.
    QString WorkPath() const { return m_workPath; }

    // Moves every file the program `holder` no longer has open: it closed it, so it is whole.
    // Called where the stream shows that the previous file was acknowledged (the next file's
    // header), before the program sees that header.
    void MoveFinished(pid_t holder);
    // Moves what is left, as whole files when `whole`, otherwise as NAME.part, and removes the
    // private folder. Done once; later calls do nothing.
    void Settle(bool whole);

    const std::vector<TReceivedFile> &Files() const { return m_files; }

    // `name` with control characters (below 20 hexadecimal, and 7F) replaced by '_'; `which`
    // gets the names of those replaced ("LF, ESC").
    static std::string CleanName(const std::string &name, QString *which = nullptr);
    // The n-th free name for `name`: "a.bin" gives "a (1).bin"; "a.tar.part" gives
    // "a.tar (1).part"; ".profile" gives ".profile (1)".
    static std::string NumberedName(const std::string &name, int n);
    // A name as it may be shown: control characters as \xNN, other bytes as the locale has them.
    static QString Shown(const std::string &name);

private:
    void Move(const std::string &staged, bool whole);
    std::set<std::pair<dev_t, ino_t>> OpenBy(pid_t holder) const;

    QString m_problem;
    QString m_workPath;
    std::string m_workName;   // the private folder's name inside the chosen one
    std::string m_chosenName; // the user's name for the file, if any
    int m_folder = -1;
    int m_work = -1;
    bool m_settled = false;
    std::vector<TReceivedFile> m_files;
};
