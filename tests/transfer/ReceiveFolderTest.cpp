/*
 * Checks how received files get from a private work folder into the folder the user chose, and
 * under which names. The tests play the receiving program: they write into WorkPath, then have the
 * files moved out by MoveFinished while the transfer runs or by Settle at its end, and compare
 * Files with what is on disk. The main table runs one file at a time against names already taken,
 * links, control characters and incomplete transfers. The remaining tests cover the private folder
 * itself, a folder without write permission and the numbering of names.
 */
#include "ReceiveFolder.h"
#include "TransferSupport.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names are kept as raw bytes, as the file system has them, and become a QString only through
// QFile::decodeName.
QByteArray Encoded(const std::string &name) { return QByteArray::fromStdString(name); }

// A chosen folder ("here") beside a folder that must stay untouched ("outside").
struct Folders {
    // Must stay the first member: the initialisers of the two paths below call it. Its destructor
    // removes the whole tree.
    QTemporaryDir root;
    QString here = root.filePath(QStringLiteral("here"));
    QString outside = root.filePath(QStringLiteral("outside"));
    Folders() {
        QDir(root.path()).mkdir(QStringLiteral("here"));
        QDir(root.path()).mkdir(QStringLiteral("outside"));
    }
    QString Here(const std::string &name) const {
        return here + QLatin1Char('/') + QFile::decodeName(Encoded(name));
    }
    // The target need not exist, which is how the dangling link is made. ASSERT_EQ requires the
    // void return type.
    void Link(const std::string &name, const QString &to) const {
        ASSERT_EQ(::symlink(QFile::encodeName(to).constData(),
                            Encoded(here.toStdString() + "/" + name).constData()),
                  0);
    }
    // Everything in the chosen folder, hidden entries included.
    QStringList Entries() const {
        // QDir::System is needed for links whose target is missing. Sorting by name allows a
        // direct comparison with a sorted list.
        return QDir(here).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// Stands in for the receiving program, which writes straight into the work folder.
void Stage(const TReceiveFolder &folder, const std::string &name, const QByteArray &bytes) {
    WriteFile(folder.WorkPath() + QLatin1Char('/') + QFile::decodeName(Encoded(name)), bytes);
}

// One row of the table: the state beforehand, one received file, and its expected name and
// message. Either callback may be left empty and is then skipped. A non-empty `chosen` means that
// the user agreed to replace a file of that name; otherwise whatever is there keeps its name.
struct Case {
    const char *what;
    std::function<void(Folders &)> before; // what the chosen folder holds already
    std::string chosen;                    // the user's name for the file (XMODEM), or empty
    std::string sent;                      // the name the file is received under
    bool whole;
    std::string keptAs;
    const char *lineHas;                  // a part of the file's line in the end message
    std::function<void(Folders &)> after; // what must still hold
};

TEST(ReceiveFolder, AFileTakesAFreeNameAndNeverReplacesOrFollowsWhatIsThere) {
    const QByteArray content = MixedBytes(3000, 4);
    // For an incomplete file ".part" is added before a free name is looked for, so with
    // "a.bin.part" taken the number goes before that suffix: "a.bin (1).part". In the row with
    // control characters the literal is split after \x07 because the c that follows would
    // otherwise be read as a further hex digit.
    const std::vector<Case> cases = {
        {"free name", {}, "", "a.bin", true, "a.bin", "a.bin (3000 bytes)", {}},
        {"name taken", [](Folders &f) { WriteFile(f.Here("a.bin"), "old"); }, "", "a.bin", true,
         "a (1).bin", "kept as \"a (1).bin\": \"a.bin\" is already there",
         [](Folders &f) { EXPECT_EQ(ReadWholeFile(f.Here("a.bin")), "old"); }},
        {"two names taken",
         [](Folders &f) {
             WriteFile(f.Here("a.bin"), "old");
             // With the plain name and number 1 both taken, the search has to go on to 2.
             WriteFile(f.Here("a (1).bin"), "older");
         },
         "", "a.bin", true, "a (2).bin", "kept as \"a (2).bin\"",
         [](Folders &f) { EXPECT_EQ(ReadWholeFile(f.Here("a (1).bin")), "older"); }},
        {"link to a file outside",
         [](Folders &f) {
             WriteFile(f.outside + "/target", "theirs");
             f.Link("a.bin", f.outside + "/target");
         },
         "", "a.bin", true, "a (1).bin", "\"a.bin\" is already there",
         [](Folders &f) {
             // A write that followed the link would have changed this file.
             EXPECT_EQ(ReadWholeFile(f.outside + "/target"), "theirs");
             EXPECT_TRUE(QFileInfo(f.Here("a.bin")).isSymLink());
         }},
        {"dangling link", [](Folders &f) { f.Link("a.bin", f.outside + "/none"); }, "", "a.bin",
         true, "a (1).bin", "\"a.bin\" is already there",
         [](Folders &f) { EXPECT_FALSE(QFileInfo::exists(f.outside + "/none")); }},
        {"control characters",
         {},
         "",
         "a\nb\x1b\x07"
         "c\r.txt",
         true,
         "a_b__c_.txt",
         "control characters (LF, ESC, BEL, CR) replaced by \"_\"",
         {}},
        {"hidden file taken",
         [](Folders &f) { WriteFile(f.Here(".profile"), "old"); },
         "",
         ".profile",
         true,
         ".profile (1)",
         "kept as \".profile (1)\"",
         {}},
        {"incomplete",
         {},
         "",
         "a.bin",
         false,
         "a.bin.part",
         "kept as \"a.bin.part\": incomplete",
         [](Folders &f) { EXPECT_FALSE(QFileInfo::exists(f.Here("a.bin"))); }},
        {"incomplete, part taken", [](Folders &f) { WriteFile(f.Here("a.bin.part"), "old"); }, "",
         "a.bin", false, "a.bin (1).part", "incomplete",
         [](Folders &f) { EXPECT_EQ(ReadWholeFile(f.Here("a.bin.part")), "old"); }},
        {"chosen name replaces the file the user agreed to replace",
         [](Folders &f) { WriteFile(f.Here("x.bin"), "old"); },
         "x.bin",
         "x.bin",
         true,
         "x.bin",
         "x.bin (3000 bytes)",
         {}},
        {"chosen name never replaces a link",
         [](Folders &f) {
             // The user's consent covers a file, not a link: replacing through it would overwrite
             // something outside the chosen folder. The link counts as a taken name and the file
             // becomes "x (1).bin".
             WriteFile(f.outside + "/target", "theirs");
             f.Link("x.bin", f.outside + "/target");
         },
         "x.bin", "x.bin", true, "x (1).bin", "\"x.bin\" is already there",
         [](Folders &f) {
             EXPECT_EQ(ReadWholeFile(f.outside + "/target"), "theirs");
             EXPECT_TRUE(QFileInfo(f.Here("x.bin")).isSymLink());
         }},
        {"chosen name, incomplete", [](Folders &f) { WriteFile(f.Here("x.bin"), "old"); }, "x.bin",
         "x.bin", false, "x.bin.part", "incomplete",
         [](Folders &f) { EXPECT_EQ(ReadWholeFile(f.Here("x.bin")), "old"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folders f;
        if (c.before) {
            c.before(f);
        }
        // Taken before the TReceiveFolder exists, since that creates its private folder in this
        // same place and the list would then include it.
        const QStringList before = f.Entries();
        TReceiveFolder folder(f.here, QFile::decodeName(Encoded(c.chosen)));
        ASSERT_TRUE(folder.Problem().isEmpty()) << folder.Problem().toStdString();
        Stage(folder, c.sent, content);
        folder.Settle(c.whole);
        // An ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(folder.Files().size(), 1u);
        const TReceivedFile &file = folder.Files().front();
        EXPECT_EQ(file.KeptAs, c.keptAs);
        EXPECT_EQ(file.Size, content.size());
        EXPECT_EQ(ReadWholeFile(f.Here(c.keptAs)), content);
        const QString line = file.Line();
        EXPECT_TRUE(line.contains(QString::fromUtf8(c.lineHas))) << line.toStdString();
        // The line is shown to the user, so a name sent by the other side must not bring in escape
        // sequences or line breaks.
        for (const QChar ch : line) {
            EXPECT_FALSE(ch.unicode() < 0x20 || ch.unicode() == 0x7F)
                << "a control character reached the message: " << line.toStdString();
        }
        // The private folder is gone; the folder holds what it held and the new file.
        QStringList expected = before;
        expected << QFile::decodeName(Encoded(c.keptAs));
        // With "x.bin" there before and kept as "x.bin", the list would name it twice while the
        // folder holds it once.
        expected.removeDuplicates(); // a file the user agreed to replace
        expected.sort();
        EXPECT_EQ(f.Entries(), expected);
        if (c.after) {
            c.after(f);
        }
    }
}

TEST(ReceiveFolder, FilesAreWrittenInAPrivateFolderAndMovedOutOnceTheWriterClosedThem) {
    Folders f;
    TReceiveFolder folder(f.here);
    ASSERT_TRUE(folder.Problem().isEmpty()) << folder.Problem().toStdString();
    struct stat facts {};
    // lstat does not follow links, so a link to a directory would fail the next check.
    ASSERT_EQ(::lstat(QFile::encodeName(folder.WorkPath()).constData(), &facts), 0);
    EXPECT_TRUE(S_ISDIR(facts.st_mode));
    // The mask takes in the set-id and sticky bits, so exactly 0700 is required: no access for
    // group or others.
    EXPECT_EQ(facts.st_mode & 07777, 0700u);
    // Lying directly inside the chosen folder, the private one shares its file system, so files
    // can be moved out by renaming.
    EXPECT_EQ(QFileInfo(folder.WorkPath()).absolutePath(), QFileInfo(f.here).absoluteFilePath());

    // One file closed, one still open in this process: only the closed one goes.
    Stage(folder, "done.bin", "done");
    const QByteArray open = QFile::encodeName(folder.WorkPath() + QStringLiteral("/open.bin"));
    // The global qualifier is needed because the local variable `open` hides the function.
    const int fd = ::open(open.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The argument names the writing process, here the test itself. A file which that process
    // still holds open has to stay where it is.
    folder.MoveFinished(::getpid());
    EXPECT_EQ(ReadWholeFile(f.Here("done.bin")), "done");
    EXPECT_FALSE(QFileInfo::exists(f.Here("open.bin")));
    // Written after the first MoveFinished, so a file moved too early would have been seen without
    // its content.
    ASSERT_EQ(::write(fd, "open", 4), 4);
    ::close(fd);
    folder.MoveFinished(::getpid());
    EXPECT_EQ(ReadWholeFile(f.Here("open.bin")), "open");
    ASSERT_EQ(folder.Files().size(), 2u);
    folder.Settle(true);
    // With both files already moved out, Settle has only the private folder left to remove.
    EXPECT_FALSE(QFileInfo::exists(folder.WorkPath()));
}

TEST(ReceiveFolder, AFolderThatCannotBeWrittenIsSaidAtOnce) {
    // Root is not held back by permission bits, so the check means something only in a process
    // without privileges. A true result ends the test here.
    if (RerunUnprivileged()) {
        return;
    }
    Folders f;
    // Read and search stay allowed so that Entries can still list the folder; only creating
    // something in it is refused.
    ASSERT_TRUE(QFile::setPermissions(f.here, QFile::ReadOwner | QFile::ExeOwner));
    TReceiveFolder folder(f.here);
    EXPECT_TRUE(folder.Problem().contains(QStringLiteral("nothing can be written in")))
        << folder.Problem().toStdString();
    // The failed attempt must leave nothing behind, not even a private folder.
    EXPECT_TRUE(f.Entries().isEmpty());
}

struct Names {
    const char *what;
    std::string name;
    int n;
    std::string numbered;
};

TEST(ReceiveFolder, NumberedNamesGoBeforeTheLastSuffix) {
    // Only the last suffix moves behind the number, so "a.tar.gz" with 2 becomes "a.tar (2).gz".
    // The leading dot of ".profile" does not start a suffix; the number goes to the end, as it
    // does for "README".
    for (const Names &c : {Names{"suffix", "a.bin", 1, "a (1).bin"},
                           Names{"two suffixes", "a.tar.gz", 2, "a.tar (2).gz"},
                           Names{"none", "README", 3, "README (3)"},
                           Names{"hidden", ".profile", 1, ".profile (1)"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TReceiveFolder::NumberedName(c.name, c.n), c.numbered);
    }
}

} // namespace
