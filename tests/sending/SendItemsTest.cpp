/*
 * Checks how send slots live on disk: how a file's name is built, how its text is coded and
 * decoded, and when a save writes, sets another program's version aside or fails. The file tests
 * run in a temporary folder and often place or read raw bytes directly, so the functions under
 * test are not judged only by one another. The TSlotFile tests keep a fixed order: load, mark as
 * edited, let another program touch the file, save. The coding and line-joining tests work in
 * memory and need no folder.
 */
#include "SendItems.h"

#include "OwnFiles.h"
#include "SlotFile.h"

#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so files from one test cannot reach
// another. Rows of a table inside one test do share the folder, and have to overwrite or remove
// what the row before them left.
class SlotFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/quendal-slots-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // The slash is needed because SendItemFileName puts the file name straight after the
        // folder text; without it the files would land in /tmp beside the folder.
        Folder = std::string(pattern) + "/";
    }
    void TearDown() override {
        std::error_code ignored;
        // A test may have taken the write permission from the folder, and entries cannot be
        // removed from such a folder, so the permission comes back first. The error_code forms
        // keep a failed cleanup from throwing.
        fs::permissions(Folder, fs::perms::owner_all, ignored);
        fs::remove_all(Folder, ignored);
    }

    QString Slot(int slot) const {
        return QString::fromStdString(SendItemFileName(Folder, 0, slot));
    }

    // Reads raw bytes with no line break translation. A file that does not exist gives an empty
    // string, which the table of saves relies on for a slot without a file.
    static std::string OnDisk(const QString &fileName) {
        std::ifstream in(fileName.toStdString(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Creates the file or replaces its content. The stream is a temporary, so it is flushed and
    // closed by the end of the statement and the next line can read the bytes.
    static void PutOnDisk(const QString &fileName, const std::string &bytes) {
        std::ofstream(fileName.toStdString(), std::ios::binary) << bytes;
    }

    // The names in the folder, so a test can see that no temporary file was left.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(Folder)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives names in no specified order; sorted, they can be compared with
        // a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs a call that must throw and returns its text.
    template <typename F> static std::string FailureText(F call) {
        // An exception of another type passes through and fails the test in GoogleTest itself, so
        // the type is checked along with the text.
        try {
            call();
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        // ADD_FAILURE records the failure and goes on, which a function returning a value needs,
        // as the fatal ASSERT macros work only in void functions.
        ADD_FAILURE() << "no failure was reported";
        return {};
    }

    std::string Folder;
};

TEST(SendItemFileName, JoinsFolderTagAndSlot) {
    struct Case {
        const char *name;
        int tag;
        int slot;
        const char *expected;
    };
    // Tag and slot stand side by side with no separator or padding: 0 and 1 give 01, 12 and 3 give
    // 123.
    const Case cases[] = {
        {"first slot of the window", 0, 1, "/opt/q/SendItem01.txt"},
        {"last slot of the window", 0, 9, "/opt/q/SendItem09.txt"},
        {"tag and slot in plain decimal", 12, 3, "/opt/q/SendItem123.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendItemFileName("/opt/q/", c.tag, c.slot), c.expected);
    }
}

TEST_F(SlotFiles, StoreLineBreaksAsCrLfAndReadThemBack) {
    struct Case {
        const char *name;
        QString text;
        QByteArray disk;
        QString read;
    };
    // The row with a zero byte passes its length of 6, since a C string would end at the zero. In
    // the last row three different breaks are written alike, so the text read back differs from
    // the text given.
    const Case cases[] = {
        {"two lines", "AT^M\nATZ", "AT^M\r\nATZ", "AT^M\nATZ"},
        {"empty text makes an empty file", "", "", ""},
        {"a final line break is kept, none is added", "AB\n", "AB\r\n", "AB\n"},
        {"empty lines between", "A\n\nB", "A\r\n\r\nB", "A\n\nB"},
        {"UTF-8 and zero bytes pass unchanged", QString::fromUtf8("\xC3\xA9\0~00", 6),
         QByteArray("\xC3\xA9\0~00", 6), QString::fromUtf8("\xC3\xA9\0~00", 6)},
        {"every line break form becomes CR LF", "A\rB\r\nC\nD", "A\r\nB\r\nC\r\nD", "A\nB\nC\nD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share slot 2, so writing the empty text also shows that the longer bytes of the row
        // before it are gone.
        WriteSendItemFile(Slot(2), EncodeSlotFile(c.text, TSlotCoding::Utf8));
        EXPECT_EQ(OnDisk(Slot(2)), c.disk.toStdString());
        const TSlotText read = ReadSendItemFile(Slot(2));
        EXPECT_EQ(read.Text, c.read);
        EXPECT_EQ(read.Coding, TSlotCoding::Utf8);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"SendItem02.txt"});
}

TEST_F(SlotFiles, ReadingAcceptsEveryLineBreakForm) {
    struct Case {
        const char *name;
        std::string disk;
        QString text;
    };
    // Only CR directly followed by LF is one break, so LF CR counts as two. The long row, 100005
    // bytes on disk, would show a read that stops early.
    const Case cases[] = {
        {"carriage return and line feed", "AB\r\nCD", "AB\nCD"},
        {"line feed alone", "AB\nCD", "AB\nCD"},
        {"carriage return alone", "AB\rCD", "AB\nCD"},
        {"line feed then carriage return is two breaks", "AB\n\rCD", "AB\n\nCD"},
        {"mixed forms", "A\rB\nC\r\nD\r", "A\nB\nC\nD\n"},
        {"a long text is read whole", std::string(100000, 'x') + "\r\nend",
         QString(100000, QLatin1Char('x')) + "\nend"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written without EncodeSlotFile, which would turn these forms into CR LF before the read
        // could meet them.
        PutOnDisk(Slot(4), c.disk);
        EXPECT_EQ(ReadSendItemFile(Slot(4)).Text, c.text);
    }
}

// Files written with an 8-bit code page are not valid UTF-8: each byte is read as the Latin-1
// character of that value, handed to the parser as that byte, and written back as it was.
TEST(SlotCoding, EightBitFilesKeepTheirBytes) {
    struct Case {
        const char *name;
        QByteArray disk;
        TSlotCoding coding;
        QString text;
        QByteArray parsed; // what the parser is given
    };
    // In UTF-8, E9 opens a three-byte sequence that neither t nor CR can continue, so the first
    // two rows fall back to Latin-1. The parser gets a bare LF where the disk has CR LF.
    const Case cases[] = {
        {"Latin-1 text with an escape", "\xE9t\xE9~41", TSlotCoding::Latin1,
         QString::fromUtf8("\xC3\xA9t\xC3\xA9~41"), "\xE9t\xE9~41"},
        {"Latin-1 over two lines", "\xE9\r\n\xFF", TSlotCoding::Latin1,
         QString::fromUtf8("\xC3\xA9\n\xC3\xBF"), "\xE9\n\xFF"},
        {"valid UTF-8 stays UTF-8", "\xC3\xA9t\xC3\xA9", TSlotCoding::Utf8,
         QString::fromUtf8("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9"},
        {"plain ASCII is UTF-8", "AT^M", TSlotCoding::Utf8, "AT^M", "AT^M"},
        {"a byte order mark is kept", "\xEF\xBB\xBFx", TSlotCoding::Utf8,
         QString(QChar(0xFEFF)) + "x", "\xEF\xBB\xBFx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TSlotText slot = DecodeSlotFile(c.disk);
        EXPECT_EQ(slot.Coding, c.coding);
        EXPECT_EQ(slot.Text, c.text);
        EXPECT_EQ(slot.Stored, c.disk);
        EXPECT_EQ(SlotTextBytes(slot.Text, slot.Coding), c.parsed);
        EXPECT_EQ(EncodeSlotFile(slot.Text, slot.Coding), c.disk) << "edited, it is written alike";
    }
}

TEST(SlotCoding, ACharacterBeyondLatin1MakesTheSlotUtf8) {
    // U+00E9 fits in one Latin-1 byte; the euro sign, U+20AC, does not and moves the slot to
    // UTF-8. A slot already in UTF-8 stays there even when its text is plain ASCII.
    EXPECT_EQ(CodingAfterEdit(QString::fromUtf8("\xC3\xA9 typed"), TSlotCoding::Latin1),
              TSlotCoding::Latin1);
    EXPECT_EQ(CodingAfterEdit(QString::fromUtf8("\xC3\xA9 \xE2\x82\xAC"), TSlotCoding::Latin1),
              TSlotCoding::Utf8);
    EXPECT_EQ(CodingAfterEdit(QStringLiteral("x"), TSlotCoding::Utf8), TSlotCoding::Utf8);
}

TEST_F(SlotFiles, MissingFileIsAnEmptySlot) {
    EXPECT_EQ(ReadSendItemFile(Slot(7)).Text, QString());
    EXPECT_EQ(
        ReadSendItemFile(QString::fromStdString(Folder) + "no-such-folder/SendItem01.txt").Text,
        QString());
}

TEST_F(SlotFiles, UnreadableFileThrowsNamingIt) {
    // A folder in place of the file cannot be read, whoever runs the test.
    fs::create_directory(Slot(5).toStdString());
    const std::string text = FailureText([&] { ReadSendItemFile(Slot(5)); });
    EXPECT_NE(text.find(Slot(5).toStdString()), std::string::npos) << text;
    EXPECT_NE(text.find("Cannot read the slot file"), std::string::npos) << text;
}

TEST_F(SlotFiles, AFileBeyondTheLimitIsRefusedNamingItsSize) {
    // A file of exactly the limit is still read; one byte more is refused. Each x takes one byte,
    // so text length and file size agree.
    PutOnDisk(Slot(6), std::string(SendItemFileLimit, 'x'));
    EXPECT_EQ(ReadSendItemFile(Slot(6)).Text.size(), SendItemFileLimit);
    PutOnDisk(Slot(6), std::string(SendItemFileLimit + 1, 'x'));
    const std::string text = FailureText([&] { ReadSendItemFile(Slot(6)); });
    EXPECT_NE(text.find(Slot(6).toStdString()), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(SendItemFileLimit + 1) + " bytes"), std::string::npos)
        << text;
}

TEST_F(SlotFiles, UnwritableFolderOrFileThrowsAndKeepsTheOldText) {
    // Root may write whatever the permission bits say, so the checks below mean something only for
    // an ordinary user. When RerunUnprivileged returns true, this process leaves them out.
    if (RerunUnprivileged()) {
        return;
    }
    PutOnDisk(Slot(1), "old");

    // The file stays writable and only the folder is locked, so nothing can be created or renamed
    // in it. A save that overwrote the old file in place would succeed here and fail the test.
    // Read and execute stay on the folder so that OnDisk can still open the file.
    fs::permissions(Slot(1).toStdString(), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string text = FailureText([&] { WriteSendItemFile(Slot(1), "new"); });
    EXPECT_NE(text.find(Slot(1).toStdString()), std::string::npos) << text;
    EXPECT_NE(text.find("Cannot save the slot file"), std::string::npos) << text;
    EXPECT_EQ(OnDisk(Slot(1)), "old");
}

// The slot file is the user's as much as the program's: it is written only when the box was
// edited, and what another program wrote meanwhile is never lost.
TEST_F(SlotFiles, ASaveWritesOnlyAnEditedBoxAndKeepsAnotherProgramsVersion) {
    struct Case {
        const char *name;
        const char *atLoad; // nullptr: no file
        bool edited;
        const char *onDisk;   // what another program left before the save; nullptr: removed
        std::string file;     // the slot file afterwards
        const char *conflict; // the file kept beside it; nullptr: none
    };
    // A conflict file appears only when the box was edited and the disk holds bytes that are
    // neither those loaded nor those about to be written. A removed file leaves nothing to keep,
    // so it makes no conflict. The 8-bit row ends in a lone CR, which a rewrite would turn into CR
    // LF, so unchanged bytes prove that nothing was written.
    const Case cases[] = {
        {"unedited", "old", false, "old", "old", nullptr},
        {"unedited, changed on disk", "old", false, "editor", "editor", nullptr},
        {"unedited, an 8-bit file", "\xE9t\xE9\r", false, "\xE9t\xE9\r", "\xE9t\xE9\r", nullptr},
        {"unedited, no file", nullptr, false, nullptr, "", nullptr},
        {"edited", "old", true, "old", "box\r\ntext", nullptr},
        {"edited, no file", nullptr, true, nullptr, "box\r\ntext", nullptr},
        {"edited, changed on disk", "old", true, "editor", "box\r\ntext", "editor"},
        {"edited, made on disk meanwhile", nullptr, true, "editor", "box\r\ntext", "editor"},
        {"edited, removed on disk", "old", true, nullptr, "box\r\ntext", nullptr},
        {"edited, changed on disk to the same text", "old", true, "box\r\ntext", "box\r\ntext",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files of the row before must go: a leftover conflict file would push the next one
        // to another name.
        fs::remove(Slot(1).toStdString());
        fs::remove(Slot(1).toStdString() + ".conflict");
        if (c.atLoad) {
            PutOnDisk(Slot(1), c.atLoad);
        }
        TSlotFile slot;
        std::exception_ptr failure;
        const QString text = slot.Load(Slot(1), failure);
        ASSERT_FALSE(failure);
        if (c.edited) {
            slot.Edited(QStringLiteral("box\ntext"));
        }
        if (c.onDisk) {
            PutOnDisk(Slot(1), c.onDisk);
        } else {
            fs::remove(Slot(1).toStdString());
        }
        const TSlotFile::TSaved saved =
            slot.Save(Slot(1), c.edited ? QStringLiteral("box\ntext") : text);
        // Written follows the edit, not a difference in bytes: it is true even in the row where
        // the disk already holds the same text.
        EXPECT_EQ(saved.Written, c.edited);
        EXPECT_EQ(OnDisk(Slot(1)), c.file);
        if (c.conflict) {
            EXPECT_EQ(saved.Conflict, Slot(1) + QStringLiteral(".conflict"));
            EXPECT_EQ(OnDisk(saved.Conflict), c.conflict);
        } else {
            EXPECT_TRUE(saved.Conflict.isEmpty());
            EXPECT_FALSE(fs::exists(Slot(1).toStdString() + ".conflict"));
        }
        // Saved once, the box is what the file holds: the next save writes nothing.
        EXPECT_FALSE(slot.Save(Slot(1), QStringLiteral("box\ntext")).Written);
    }
}

TEST_F(SlotFiles, AnEarlierConflictFileIsKeptToo) {
    PutOnDisk(Slot(2), "old");
    PutOnDisk(Slot(2) + QStringLiteral(".conflict"), "first");
    TSlotFile slot;
    std::exception_ptr failure;
    slot.Load(Slot(2), failure);
    slot.Edited(QStringLiteral("box"));
    // Changed after Load, so the save meets bytes it never loaded and sets them aside. The name
    // .conflict is taken, so they go to .conflict.2.
    PutOnDisk(Slot(2), "second");
    const TSlotFile::TSaved saved = slot.Save(Slot(2), QStringLiteral("box"));
    EXPECT_EQ(saved.Conflict, Slot(2) + QStringLiteral(".conflict.2"));
    EXPECT_EQ(OnDisk(Slot(2) + QStringLiteral(".conflict")), "first");
    EXPECT_EQ(OnDisk(saved.Conflict), "second");
    EXPECT_EQ(OnDisk(Slot(2)), "box");
}

TEST_F(SlotFiles, AnUnsavedTextIsKeptInTheStateFolderUnderANewName) {
    // Lies inside the test folder, so TearDown removes it too. It is not created here:
    // KeepUnsavedSlot has to make the missing folders.
    const std::string state = Folder + "state";
    const QByteArray old = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state));
    const QString first = KeepUnsavedSlot(Slot(3), "one");
    const QString second = KeepUnsavedSlot(Slot(3), "two");
    qputenv("XDG_STATE_HOME", old);
    EXPECT_TRUE(first.startsWith(QString::fromStdString(state + "/quendal/SendItem03-")))
        << first.toStdString();
    EXPECT_NE(first, second) << "an earlier recovery is never replaced";
    EXPECT_EQ(OnDisk(first), "one");
    EXPECT_EQ(OnDisk(second), "two");
    // Mode 0600 keeps the recovered text from other users; the mask leaves just the nine
    // permission bits to compare.
    EXPECT_EQ(fs::status(first.toStdString()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(JoinSendLines, RemovesLineBreaksOnly) {
    struct Case {
        const char *name;
        std::string text;
        std::string joined;
    };
    // Nothing takes the place of a removed break. ^M here is two ordinary characters and not a
    // carriage return, so it stays for the parser to convert.
    const Case cases[] = {
        {"two lines", "AB\nCD", "ABCD"},
        {"carriage returns too", "AB\r\nCD\rEF", "ABCDEF"},
        {"only line breaks", "\n\r\n", ""},
        {"blanks and escapes stay", " ^M \n{41 42}", " ^M {41 42}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JoinSendLines(c.text), c.joined);
    }
}

} // namespace
