/*
 * Exercises ReadOwnFile and SaveOwnFile on real entries in a temporary folder, checking both what
 * they return or throw and what is on disk afterwards. The OwnFiles fixture supplies the folder
 * and small helpers; Refusals adds a table of entries that must be turned down, where making an
 * entry hands back the check to run on it later. Calls expected to throw go through Refusal, which
 * turns the TFileError into text to search. Cases that need a device node or another user's file
 * run only as the superuser, and a save by an ordinary user then happens in a forked child.
 */
#include "OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Handed to each read and save here. No test searches for it, so its wording is free as long as it
// contains none of the reasons looked for.
const QString What = QStringLiteral("Cannot keep the file");

class OwnFiles : public testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works with paths
    // in a folder that was not made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Path(const QString &name) const { return dir.filePath(name); }
    // System calls take the name as bytes in the file system's encoding. The returned array must
    // outlive the pointer from constData(); as a temporary it lasts to the end of the calling
    // expression.
    static QByteArray Name(const QString &path) { return QFile::encodeName(path); }

    // Returns void because the ASSERT macros need it; a failure here ends only this helper, not
    // the test that called it. The file is closed, and so flushed, on return.
    static void Put(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The marker keeps a file that cannot be opened distinct from an empty one when the bytes are
    // compared.
    static QByteArray Get(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    // The target is stored as given and need not exist, which the case of the link leading nowhere
    // relies on.
    static void Link(const QString &target, const QString &link) {
        ASSERT_EQ(::symlink(Name(target).constData(), Name(link).constData()), 0);
    }
    // lstat looks at the entry itself, so a link gives S_IFLNK whatever it points to. A missing
    // entry gives 0, which matches none of the expected types.
    static mode_t LinkType(const QString &path) {
        struct stat info {};
        return ::lstat(Name(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
    }
    // QDir::System brings in FIFOs, devices and broken links, which a plain listing leaves out.
    // The result comes sorted by name, so tests can compare it with a list in order.
    QStringList Names() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

    // Runs a call that must throw TFileError and returns its text.
    template <typename F> static std::string Refusal(F call) {
        // Only TFileError counts as a refusal; another exception leaves this function and fails
        // the test.
        try {
            call();
        } catch (const TFileError &e) {
            return e.what();
        }
        // Not fatal, since the function returns a value. The empty text then makes the caller's
        // searches for a path or reason fail as well.
        ADD_FAILURE() << "nothing was refused";
        return {};
    }

    QTemporaryDir dir;
};

// One thing that lies under the file's name and must be neither read nor replaced.
struct Hostile {
    const char *name;
    // Set where making the entry takes mknod or chown to another user; the test passes over such a
    // case when it runs without those rights.
    bool rootOnly;
    // Makes it under `path`; returns a check that it is still as it was made.
    std::function<std::function<void()>(OwnFiles *, const QString &path)> make;
    // Text that the messages of both the refused read and the refused save must contain.
    const char *reason;
};

class Refusals : public OwnFiles {
protected:
    // Nothing is made until a case's `make` is called. The lambdas copy what they use, because
    // they run after this function has returned. Helper entries have names of their own, such as
    // "fifo" and "others", so all cases can share one folder.
    std::vector<Hostile> Cases() {
        const QString folder = dir.path();
        auto fifoAt = [](const QString &path) {
            EXPECT_EQ(::mkfifo(Name(path).constData(), 0600), 0);
        };
        // Returns the check instead of running it, so that it can be made now and called after the
        // read and the save.
        auto isFifo = [](const QString &path) {
            return [path] { EXPECT_EQ(LinkType(path), mode_t(S_IFIFO)) << path.toStdString(); };
        };
        return {
            {"a FIFO", false,
             [=](OwnFiles *, const QString &path) {
                 fifoAt(path);
                 return std::function<void()>(isFifo(path));
             },
             "a FIFO"},
            {"a link to a FIFO", false,
             [=](OwnFiles *, const QString &path) {
                 const QString fifo = folder + QStringLiteral("/fifo");
                 fifoAt(fifo);
                 Link(fifo, path);
                 // A save could put a plain file in place of either the link or the FIFO behind
                 // it, so both are looked at.
                 return std::function<void()>([=] {
                     isFifo(fifo)();
                     EXPECT_EQ(LinkType(path), mode_t(S_IFLNK));
                 });
             },
             "link to a FIFO"},
            // A device node of its own, so that a fault replaces nothing of the system's.
            {"a link to a device", true,
             [=](OwnFiles *, const QString &path) {
                 const QString node = folder + QStringLiteral("/null");
                 EXPECT_EQ(::mknod(Name(node).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
                 Link(node, path);
                 return std::function<void()>([=] {
                     EXPECT_EQ(LinkType(node), mode_t(S_IFCHR));
                     EXPECT_EQ(LinkType(path), mode_t(S_IFLNK));
                 });
             },
             "link to a device"},
            {"a link to a file of another user", true,
             [=](OwnFiles *, const QString &path) {
                 const QString other = folder + QStringLiteral("/others");
                 Put(other, "another user's\n");
                 EXPECT_EQ(::chown(Name(other).constData(), 65534, 65534), 0);
                 Link(other, path);
                 return std::function<void()>([=] {
                     EXPECT_EQ(Get(other), QByteArray("another user's\n"));
                     // A file put in its place would belong to the saving user, so the owner is
                     // checked as well as the bytes.
                     struct stat info {};
                     EXPECT_EQ(::stat(Name(other).constData(), &info), 0);
                     EXPECT_EQ(info.st_uid, 65534u);
                 });
             },
             "file of another user"},
            {"a link that leads nowhere", false,
             [=](OwnFiles *, const QString &path) {
                 const QString nowhere = folder + QStringLiteral("/nowhere");
                 Link(nowhere, path);
                 return std::function<void()>([=] {
                     EXPECT_FALSE(QFile::exists(nowhere)) << "nothing is created where it points";
                 });
             },
             "leads nowhere"},
            {"a folder", false,
             [=](OwnFiles *, const QString &path) {
                 EXPECT_TRUE(QDir().mkdir(path));
                 return std::function<void()>([=] { EXPECT_EQ(LinkType(path), mode_t(S_IFDIR)); });
             },
             "a folder"},
        };
    }
};

// Each entry goes through a read and then a save, and its check runs after both, so it catches a
// change made by either.
TEST_F(Refusals, NeitherReadNorReplaced) {
    int made = 0;
    for (const Hostile &c : Cases()) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0) {
            std::printf("skipped \"%s\": it needs the superuser to make\n", c.name);
            // Goes on to the next case; GTEST_SKIP would leave the remaining ones untried.
            continue;
        }
        // Entries stay until the folder goes, so each case gets the next free name: case0, case1
        // and so on.
        const QString path = Path(QStringLiteral("case%1").arg(made++));
        const std::function<void()> unchanged = c.make(this, path);
        // Opening a FIFO for plain reading waits for a writer, so a read that did so would hang
        // here rather than fail.
        std::string text = Refusal([&] { ReadOwnFile(path, 1000, What); });
        // The message must name the path the caller gave, also where the trouble lies behind a
        // link.
        EXPECT_NE(text.find(Name(path).toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        text = Refusal([&] { SaveOwnFile(path, "new\n", What); });
        EXPECT_NE(text.find(Name(path).toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        unchanged();
    }
    // Every name made here is without a dot; a save's temporary file would carry one.
    for (const QString &name : Names()) {
        EXPECT_FALSE(name.contains(QLatin1Char('.'))) << "left behind: " << name.toStdString();
    }
}

TEST_F(OwnFiles, ALinkToTheUsersOwnFileIsFollowedAndKept) {
    QDir(dir.path()).mkdir(QStringLiteral("texts"));
    Put(Path(QStringLiteral("texts/modem.txt")), "old");
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("texts/modem.txt")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // A relative target counts from the folder the link is in, not from the working directory, so
    // the save has to resolve it that way.
    ASSERT_EQ(::symlink("texts/modem.txt", Name(Path(QStringLiteral("slot"))).constData()), 0);

    EXPECT_EQ(ReadOwnFile(Path(QStringLiteral("slot")), 1000, What), QByteArray("old"));
    SaveOwnFile(Path(QStringLiteral("slot")), "new", What);
    EXPECT_EQ(LinkType(Path(QStringLiteral("slot"))), mode_t(S_IFLNK));
    EXPECT_EQ(Get(Path(QStringLiteral("texts/modem.txt"))), QByteArray("new"));
    // Qt reports the current user's rights next to the owner's, so the two flags set above read
    // back as four. No group or other flag means that mode 0600 was kept.
    EXPECT_EQ(QFile::permissions(Path(QStringLiteral("texts/modem.txt"))),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    // A leftover temporary file could lie beside the link or beside its target, so both folders
    // are listed.
    EXPECT_EQ(Names(), (QStringList{"slot", "texts"}));
    EXPECT_EQ(QDir(Path(QStringLiteral("texts"))).entryList(QDir::Files), QStringList{"modem.txt"});
}

TEST_F(OwnFiles, MissingFileReadsAsNothingAndSavesAsANewFile) {
    // A missing file is an empty optional, which callers can tell from a file that exists with no
    // bytes in it.
    EXPECT_FALSE(ReadOwnFile(Path(QStringLiteral("new")), 1000, What).has_value());
    SaveOwnFile(Path(QStringLiteral("new")), "text", What);
    EXPECT_EQ(Get(Path(QStringLiteral("new"))), QByteArray("text"));
}

TEST_F(OwnFiles, SizeLimitIsReadExactlyAndRefusedBeyond) {
    // The limit is inclusive: with 1000 given, 1000 bytes are read whole and 1001 are refused.
    Put(Path(QStringLiteral("fits")), QByteArray(1000, 'x'));
    EXPECT_EQ(ReadOwnFile(Path(QStringLiteral("fits")), 1000, What)->size(), 1000);
    Put(Path(QStringLiteral("large")), QByteArray(1001, 'x'));
    const std::string text =
        Refusal([&] { ReadOwnFile(Path(QStringLiteral("large")), 1000, What); });
    // The closing quote shows that the path stands in quotes in the message and ends there.
    EXPECT_NE(text.find("large\""), std::string::npos) << text;
    EXPECT_NE(text.find("1001 bytes"), std::string::npos) << "the size is named: " << text;
}

TEST_F(OwnFiles, AFileWithoutWriteBitsIsRefusedForEveryone) {
    Put(Path(QStringLiteral("kept")), "kept");
    // This is mode 0404. Replacing a file by a rename needs write permission only on the folder,
    // and the superuser passes the file's own permission check, so the refusal has to rest on the
    // mode bits.
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("kept")),
                                      QFileDevice::ReadOwner | QFileDevice::ReadOther));
    const std::string text =
        Refusal([&] { SaveOwnFile(Path(QStringLiteral("kept")), "new", What); });
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    EXPECT_EQ(Get(Path(QStringLiteral("kept"))), QByteArray("kept"));
}

TEST_F(OwnFiles, OwnerOnlyGivesModeSixHundredOverAnyEarlierMode) {
    Put(Path(QStringLiteral("log")), "earlier");
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("log")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
    SaveOwnFile(Path(QStringLiteral("log")), "new", What, true);
    struct stat info {};
    ASSERT_EQ(::stat(Name(Path(QStringLiteral("log"))).constData(), &info), 0);
    // The mask takes in the set-id and sticky bits too, so none of those may be left over either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Who a file belongs to and its permission bits.
struct Ownership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Ownership &) const = default;
};

// gtest prints both sides of a failed comparison through this, with the mode in octal as chmod
// takes it.
std::ostream &operator<<(std::ostream &out, const Ownership &o) {
    // Modes are masked to 07777 where they are read, so four octal digits and the terminator fit:
    // 0640 prints as "0640", 02660 as "2660".
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(o.mode));
    return out << "owner " << o.uid << ", group " << o.gid << ", mode " << mode;
}

Ownership OwnershipOf(const QString &path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

// An ordinary user may call this too, as long as the owner stays the same and the group is one of
// the user's own.
void GiveAway(const QString &path, const Ownership &to) {
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::chown(name.constData(), to.uid, to.gid), 0);
    // After the owner: a change of owner clears the set-id bits.
    ASSERT_EQ(::chmod(name.constData(), to.mode), 0);
}

// Ids that need no entry in the user database: the kernel takes any number.
constexpr uid_t OtherUser = 65534;
// SaveAsOrdinaryUser makes this a second group of OtherUser, so that user may give its files to
// it.
constexpr gid_t OtherGroup = 100;
// Owner of a file that OtherUser can write only through the group.
constexpr uid_t ThirdUser = 1;

// The superuser saving a file of another user, as when the program runs under sudo in that
// user's folder: the file stays the other user's, in its group, with its mode.
TEST_F(OwnFiles, TheSuperuserKeepsAnotherUsersFileTheirs) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "it needs the superuser to make another user's file";
    }
    struct Case {
        const char *name;
        mode_t mode;
        bool ownerOnly;
        // The mode expected after the save: the earlier one, or 0600 where ownerOnly is set.
        mode_t saved;
    };
    const Case cases[] = {
        {"a slot file readable by its group", 0640, false, 0640},
        {"a file with the set-group-id bit", 02660, false, 02660},
        {"a log saved for its owner only", 0644, true, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QStringLiteral("slot"));
        Put(path, "old");
        GiveAway(path, {OtherUser, OtherGroup, c.mode});
        SaveOwnFile(path, "new", What, c.ownerOnly);
        EXPECT_EQ(Get(path), QByteArray("new"));
        EXPECT_EQ(OwnershipOf(path), (Ownership{OtherUser, OtherGroup, c.saved}));
        EXPECT_EQ(Names(), QStringList{"slot"});
        // The next case uses the same name and starts from a newly made file.
        ASSERT_TRUE(QFile::remove(path));
    }
}

// Runs `save` as an ordinary user: the user running the tests, or, when that is the superuser,
// OtherUser with OtherGroup as a second group, in a child process that gives up the superuser's
// rights first. Returns whether the save went through.
bool SaveAsOrdinaryUser(const std::function<void()> &save) {
    // The message goes to stderr because a child can hand back only an exit status, not the
    // exception's text.
    auto saved = [&] {
        try {
            save();
            return true;
        } catch (const TFileError &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return false;
        }
    };
    if (::geteuid() != 0) {
        return saved();
    }
    // Setting the real, effective and saved ids gives the rights up for good, so a child does it
    // and the test process stays the superuser. The child leaves through _exit, which runs no
    // destructors; the fixture's would remove the folder the parent still uses.
    const pid_t child = ::fork();
    if (child == 0) {
        // The groups go first and the user id last: once the user id has changed, the process may
        // no longer change its groups.
        const gid_t groups[] = {OtherUser, OtherGroup};
        if (::setgroups(2, groups) != 0 || ::setresgid(OtherUser, OtherUser, OtherUser) != 0 ||
            ::setresuid(OtherUser, OtherUser, OtherUser) != 0) {
            ::_exit(2);
        }
        ::_exit(saved() ? 0 : 1);
    }
    // The child's exit status is 0 for a save that went through, 1 for a refused one, and 2 when
    // the rights could not be given up.
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not give up the superuser's rights";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An ordinary user cannot give a file away: a file it may write keeps its mode and its group,
// one the user belongs to, and the save does not fail because the owner cannot be kept.
TEST_F(OwnFiles, AnOrdinaryUserKeepsTheModeAndTheGroup) {
    const bool superuser = ::geteuid() == 0;
    // The saving user, and a group of its own besides its first one where it has one.
    const uid_t me = superuser ? OtherUser : ::geteuid();
    gid_t second = ::getegid();
    if (superuser) {
        second = OtherGroup;
    } else {
        // The last group that differs from the effective one wins. With none, or when getgroups
        // fails and returns -1, the first group stays and the test still runs.
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        for (int i = 0; i < count; ++i) {
            if (groups[i] != ::getegid()) {
                second = groups[i];
            }
        }
    }
    // The child must reach the files.
    const QString folder = Path(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkdir(folder));
    if (superuser) {
        // QTemporaryDir makes its folder for the owner alone, so OtherUser could not pass through
        // it. The inner folder becomes OtherUser's, because replacing a file needs write
        // permission on the folder.
        ASSERT_EQ(::chmod(Name(dir.path()).constData(), 0755), 0);
        ASSERT_EQ(::chown(Name(folder).constData(), me, OtherUser), 0);
    }

    struct Case {
        const char *name;
        bool rootOnly;
        Ownership before;
        Ownership after;
    };
    // In the second case the owner goes from ThirdUser to the saving user, since the new file
    // belongs to whoever writes it; group and mode stay as they were.
    const Case cases[] = {
        {"its own file readable by its group", false, {me, second, 0640}, {me, second, 0640}},
        {"another user's file it may write through the group",
         true,
         {ThirdUser, second, 0664},
         {me, second, 0664}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && !superuser) {
            std::printf("skipped \"%s\": it needs the superuser to make\n", c.name);
            continue;
        }
        const QString path = folder + QStringLiteral("/slot");
        Put(path, "old");
        GiveAway(path, c.before);
        EXPECT_TRUE(SaveAsOrdinaryUser([&] { SaveOwnFile(path, "new", What); }));
        EXPECT_EQ(Get(path), QByteArray("new"));
        EXPECT_EQ(OwnershipOf(path), c.after);
        ASSERT_TRUE(QFile::remove(path));
    }
}

// A write that stops part of the way (here: the process's file size limit, as a full disk
// would) must not leave a file cut short in place of the old one.
TEST_F(OwnFiles, AWriteThatStopsHalfWayKeepsTheOldFile) {
    Put(Path(QStringLiteral("slot")), "old\r\ntext");
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
    // SaveOwnFile can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, so the old value can be set again without special rights.
    // The 21 bytes of the new text cannot fit in 3.
    small.rlim_cur = 3;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Refusal does not end the test when nothing is thrown, so the limit and the handler are put
    // back either way. The checks wait until then, because the limit holds for every file the
    // process writes, test output included.
    const std::string text =
        Refusal([&] { SaveOwnFile(Path(QStringLiteral("slot")), "a new and longer text", What); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_EQ(Get(Path(QStringLiteral("slot"))), QByteArray("old\r\ntext"));
    EXPECT_EQ(Names(), QStringList{"slot"}) << "no temporary file is left";
}

TEST_F(OwnFiles, MissingFolderIsNamedInTheFailure) {
    const QString path = Path(QStringLiteral("gone/slot"));
    const std::string text = Refusal([&] { SaveOwnFile(path, "AT", What); });
    // The path asked for must appear, so that the user can recognise which file the failure is
    // about.
    EXPECT_NE(text.find(Name(path).toStdString()), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

} // namespace
