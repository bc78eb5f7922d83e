#include "SendItems.h"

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

class SlotFiles : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quendal-slots-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Folder = std::string(pattern) + "/";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(Folder, fs::perms::owner_all, ignored);
        fs::remove_all(Folder, ignored);
    }

    std::string Slot(int slot) const { return SendItemFileName(Folder, 0, slot); }

    static std::string OnDisk(const std::string &fileName) {
        std::ifstream in(fileName, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void PutOnDisk(const std::string &fileName, const std::string &bytes) {
        std::ofstream(fileName, std::ios::binary) << bytes;
    }

    // The names in the folder, so a test can see that no temporary file was left.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(Folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs a call that must throw and returns its text.
    template <typename F> static std::string FailureText(F call) {
        try {
            call();
        } catch (const std::runtime_error &e) {
            return e.what();
        }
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
        std::string text;
        std::string disk;
    };
    const Case cases[] = {
        {"two lines", "AT^M\nATZ", "AT^M\r\nATZ"},
        {"empty text makes an empty file", "", ""},
        {"a final line break is kept, none is added", "AB\n", "AB\r\n"},
        {"empty lines between", "A\n\nB", "A\r\n\r\nB"},
        {"UTF-8 and zero bytes pass unchanged", std::string("\xC3\xA9\0~00", 6),
         std::string("\xC3\xA9\0~00", 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSendItemFile(Slot(2), c.text);
        EXPECT_EQ(OnDisk(Slot(2)), c.disk);
        EXPECT_EQ(ReadSendItemFile(Slot(2)), c.text);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"SendItem02.txt"});
}

TEST_F(SlotFiles, ReadingAcceptsEveryLineBreakForm) {
    struct Case {
        const char *name;
        std::string disk;
        std::string text;
    };
    const Case cases[] = {
        {"carriage return and line feed", "AB\r\nCD", "AB\nCD"},
        {"line feed alone", "AB\nCD", "AB\nCD"},
        {"carriage return alone", "AB\rCD", "AB\nCD"},
        {"line feed then carriage return is two breaks", "AB\n\rCD", "AB\n\nCD"},
        {"mixed forms", "A\rB\nC\r\nD\r", "A\nB\nC\nD\n"},
        {"a long text is read whole", std::string(100000, 'x') + "\r\nend",
         std::string(100000, 'x') + "\nend"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PutOnDisk(Slot(4), c.disk);
        EXPECT_EQ(ReadSendItemFile(Slot(4)), c.text);
    }
}

TEST_F(SlotFiles, WritingTurnsAnyLineBreakIntoCrLf) {
    WriteSendItemFile(Slot(1), "A\rB\r\nC\nD");
    EXPECT_EQ(OnDisk(Slot(1)), "A\r\nB\r\nC\r\nD");
}

TEST_F(SlotFiles, MissingFileIsAnEmptySlot) {
    EXPECT_EQ(ReadSendItemFile(Slot(7)), "");
    EXPECT_EQ(ReadSendItemFile(Folder + "no-such-folder/SendItem01.txt"), "");
}

TEST_F(SlotFiles, UnreadableFileThrowsNamingIt) {
    // A folder in place of the file cannot be read, whoever runs the test.
    fs::create_directory(Slot(5));
    const std::string text = FailureText([&] { ReadSendItemFile(Slot(5)); });
    EXPECT_NE(text.find(Slot(5)), std::string::npos) << text;
    EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
}

TEST_F(SlotFiles, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    struct Case {
        const char *name;
        TFileWriter writer;
        const char *reason;
    };
    // Writes a few bytes, then reports the disk full.
    const TFileWriter fullDisk = [calls = 0](int fd, const void *data, std::size_t) mutable {
        if (calls++ == 0) {
            return ::write(fd, data, 3);
        }
        errno = ENOSPC;
        return ssize_t{-1};
    };
    const TFileWriter takesNothing = [](int, const void *, std::size_t) { return ssize_t{0}; };
    const TFileWriter ioError = [](int, const void *, std::size_t) {
        errno = EIO;
        return ssize_t{-1};
    };
    const Case cases[] = {
        {"disk full half-way", fullDisk, "No space left on device"},
        {"a write that takes nothing", takesNothing, "Input/output error"},
        {"an error before any byte", ioError, "Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PutOnDisk(Slot(1), "old\r\ntext");
        const std::string text =
            FailureText([&] { WriteSendItemFile(Slot(1), "a new and longer text", c.writer); });
        EXPECT_NE(text.find(Slot(1)), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(OnDisk(Slot(1)), "old\r\ntext");
        EXPECT_EQ(Names(), std::vector<std::string>{"SendItem01.txt"});
    }
}

TEST_F(SlotFiles, InterruptedWritesAreRetried) {
    const TFileWriter interrupted = [calls = 0](int fd, const void *data,
                                                std::size_t size) mutable {
        // Every other call is interrupted; the others take one byte at a time.
        if (calls++ % 2 == 0) {
            errno = EINTR;
            return ssize_t{-1};
        }
        return ::write(fd, data, size > 0 ? 1 : 0);
    };
    WriteSendItemFile(Slot(3), "AB\nCD", interrupted);
    EXPECT_EQ(OnDisk(Slot(3)), "AB\r\nCD");
    EXPECT_EQ(Names(), std::vector<std::string>{"SendItem03.txt"});
}

TEST_F(SlotFiles, SaveKeepsTheFilesPermissions) {
    PutOnDisk(Slot(6), "old");
    fs::permissions(Slot(6), fs::perms::owner_read | fs::perms::owner_write);
    WriteSendItemFile(Slot(6), "new");
    EXPECT_EQ(OnDisk(Slot(6)), "new");
    EXPECT_EQ(fs::status(Slot(6)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SlotFiles, SaveThroughALinkKeepsTheLink) {
    fs::create_directory(Folder + "texts");
    PutOnDisk(Folder + "texts/modem.txt", "old");
    fs::create_symlink("texts/modem.txt", Slot(8));
    WriteSendItemFile(Slot(8), "ATZ\nATI");
    EXPECT_TRUE(fs::is_symlink(Slot(8)));
    EXPECT_EQ(OnDisk(Folder + "texts/modem.txt"), "ATZ\r\nATI");
    EXPECT_EQ(ReadSendItemFile(Slot(8)), "ATZ\nATI");
    EXPECT_EQ(Names(), (std::vector<std::string>{"SendItem08.txt", "texts"}));
}

TEST_F(SlotFiles, MissingFolderThrowsNamingTheFile) {
    const std::string name = SendItemFileName(Folder + "gone/", 0, 1);
    const std::string text = FailureText([&] { WriteSendItemFile(name, "AT"); });
    EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

TEST_F(SlotFiles, UnwritableFolderOrFileThrowsAndKeepsTheOldText) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser; run as an ordinary user";
    }
    PutOnDisk(Slot(1), "old");

    fs::permissions(Slot(1), fs::perms::owner_read);
    std::string text = FailureText([&] { WriteSendItemFile(Slot(1), "new"); });
    EXPECT_NE(text.find(Slot(1)), std::string::npos) << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    EXPECT_EQ(OnDisk(Slot(1)), "old");

    fs::permissions(Slot(1), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec);
    text = FailureText([&] { WriteSendItemFile(Slot(1), "new"); });
    EXPECT_NE(text.find(Slot(1)), std::string::npos) << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    EXPECT_EQ(OnDisk(Slot(1)), "old");
}

TEST(JoinSendLines, RemovesLineBreaksOnly) {
    struct Case {
        const char *name;
        std::string text;
        std::string joined;
    };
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
