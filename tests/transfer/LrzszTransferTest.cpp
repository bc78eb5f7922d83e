/*
 * Runs TLrzszTransfer against the real lrzsz programs, with the transfer on the fixture's link and
 * the opposite program on the master side of its pseudo-terminal. The transfer tests follow one
 * order: lay out the folders, create the transfer, Watch it, Start it, then launch the far side
 * and wait for the fixture to report the end. They then compare the files on disk, the reason and
 * the reported progress. Folders named "far" and "here" keep the two ends apart, and a new fixture
 * for each run keeps one protocol's files out of the next. Parsing of the programs' progress lines
 * is tested on its own, without a transfer.
 */
#include "LrzszTransfer.h"
#include "TransferSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace {

using TWay = TLrzszTransfer::TWay;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test's body. In a helper function it would leave only the helper, and the test would go on.
#define REQUIRE_LRZSZ()                                                                            \
    if (!HaveLrzsz()) {                                                                            \
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup --test installs it)";               \
    }

// The command lines are those of the far end, so a test that sends uses farReceiver with
// receiveArgs, and a test that receives uses farSender with sendArgs.
struct Protocol {
    const char *what;
    TFileProtocol protocol;
    QString farSender; // the far end's program and arguments when it sends
    QStringList sendArgs;
    QString farReceiver; // ... and when it receives
    QStringList receiveArgs;
};

// XMODEM carries no file name, so "rx" has to be told to write file.bin, while "rb" and "rz" take
// the name from the sender. The table is built once and handed out by reference, so callers must
// not expect a copy of their own.
const std::vector<Protocol> &Protocols() {
    static const std::vector<Protocol> protocols = {
        {"XMODEM-1K",
         TFileProtocol::Xmodem1K,
         "sx",
         {"-k", "-b", "file.bin"},
         "rx",
         {"-c", "-b", "file.bin"}},
        {"YMODEM", TFileProtocol::Ymodem, "sb", {"-b", "file.bin"}, "rb", {"-b"}},
        {"ZMODEM", TFileProtocol::Zmodem, "sz", {"-b", "file.bin"}, "rz", {"-b"}},
    };
    return protocols;
}

// Comparing hex digests keeps a failure readable: it prints two strings of 64 characters instead
// of tens of thousands of raw bytes.
QByteArray Sum(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// XMODEM pads the last block; the file's own bytes come first.
QByteArray Unpadded(const QByteArray &received, TFileProtocol protocol, qsizetype size) {
    // Cutting to the expected size removes only what follows it. A file that arrived too short is
    // returned as it is, so its sum still differs and the test fails.
    return protocol == TFileProtocol::Xmodem1K ? received.left(size) : received;
}

TEST(LrzszTransfer, FilesGoBothWaysWithEachProtocol) {
    REQUIRE_LRZSZ();
    // 41037 bytes, a multiple of neither 128 nor 1024, so the last XMODEM block is partly filled
    // and the padding is really exercised.
    const QByteArray content = MixedBytes(40 * 1024 + 77, 11);
    for (const Protocol &p : Protocols()) {
        SCOPED_TRACE(p.what);
        {
            TransferFixture f;
            QDir(f.Folder()).mkdir(QStringLiteral("far"));
            const QString farFolder = f.InFolder(QStringLiteral("far"));
            const QString path = WriteFile(f.InFolder(QStringLiteral("file.bin")), content);
            TLrzszTransfer send(p.protocol, TWay::Send, path, f.Link());
            f.Watch(&send);
            send.Start();
            FarSide far(f.Pty().masterFd(), p.farReceiver, p.receiveArgs, farFolder);
            ASSERT_TRUE(WaitFor([&] { return f.Ended(); }, std::chrono::seconds(60)))
                << far.Errors().toStdString();
            EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();
            // The near end can finish before the far program has exited, so the exit status is
            // read only after a second wait.
            ASSERT_TRUE(WaitFor([&] { return far.Ended(); }));
            EXPECT_EQ(far.ExitStatus(), 0) << far.Errors().toStdString();
            EXPECT_EQ(
                Sum(Unpadded(ReadWholeFile(farFolder + "/file.bin"), p.protocol, content.size())),
                Sum(content))
                << "sent";
            // Both are the file's own size: padding that went out in the last block must not be
            // counted.
            EXPECT_EQ(send.Moved(), content.size());
            EXPECT_EQ(send.Total(), content.size());
        }
        {
            TransferFixture f;
            QDir(f.Folder()).mkdir(QStringLiteral("far"));
            QDir(f.Folder()).mkdir(QStringLiteral("here"));
            const QString farFolder = f.InFolder(QStringLiteral("far"));
            WriteFile(farFolder + "/file.bin", content);
            // Without a name from the sender, an XMODEM receive needs the full path of the file to
            // write. The other protocols get a folder, and the file's name comes over the link.
            const QString target = p.protocol == TFileProtocol::Xmodem1K
                                       ? f.InFolder(QStringLiteral("here/chosen.bin"))
                                       : f.InFolder(QStringLiteral("here"));
            TLrzszTransfer receive(p.protocol, TWay::Receive, target, f.Link());
            f.Watch(&receive);
            receive.Start();
            FarSide far(f.Pty().masterFd(), p.farSender, p.sendArgs, farFolder);
            ASSERT_TRUE(WaitFor([&] { return f.Ended(); }, std::chrono::seconds(60)));
            EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();
            const QString written = p.protocol == TFileProtocol::Xmodem1K
                                        ? target
                                        : target + QStringLiteral("/file.bin");
            EXPECT_EQ(Sum(Unpadded(ReadWholeFile(written), p.protocol, content.size())),
                      Sum(content))
                << "received";
            if (p.protocol != TFileProtocol::Xmodem1K) {
                EXPECT_EQ(receive.Name(), QStringLiteral("file.bin"));
            }
        }
    }
}

TEST(LrzszTransfer, ANameThatLeadsOutOfTheFolderIsRefusedAndNothingIsWritten) {
    REQUIRE_LRZSZ();
    for (const Protocol &p : Protocols()) {
        if (p.protocol == TFileProtocol::Xmodem1K) {
            continue; // carries no name
        }
        SCOPED_TRACE(p.what);
        // The far program runs inside "here", so "../far/sub/evil.bin" is a valid path for it to
        // read. Followed from the receiving folder, the same name leads back to the source file,
        // outside "here".
        TransferFixture f;
        QDir(f.Folder()).mkpath(QStringLiteral("far/sub"));
        QDir(f.Folder()).mkdir(QStringLiteral("here"));
        WriteFile(f.InFolder(QStringLiteral("far/sub/evil.bin")), "not for you");
        TLrzszTransfer receive(p.protocol, TWay::Receive, f.InFolder(QStringLiteral("here")),
                               f.Link());
        f.Watch(&receive);
        receive.Start();
        // The sender gives the name with its path ("-f"): "../far/sub/evil.bin" seen from here.
        FarSide far(f.Pty().masterFd(), p.farSender,
                    {QStringLiteral("-f"), QStringLiteral("../far/sub/evil.bin")},
                    f.InFolder(QStringLiteral("here")));
        ASSERT_TRUE(WaitFor([&] { return f.Ended(); }, std::chrono::seconds(60)));
        EXPECT_EQ(f.End(), TTransfer::TEnd::Failed);
        // The refusal must come from the name itself, not from some other failure, so the reason
        // has to quote it in full.
        EXPECT_TRUE(f.Reason().contains(QStringLiteral("\"../far/sub/evil.bin\"")))
            << f.Reason().toStdString();
        // A receiver that followed the name would have written onto this very file, and one that
        // dropped the folder part would have left evil.bin in "here". The two checks cover both
        // outcomes.
        EXPECT_EQ(ReadWholeFile(f.InFolder(QStringLiteral("far/sub/evil.bin"))), "not for you");
        EXPECT_TRUE(QDir(f.InFolder(QStringLiteral("here")))
                        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                        .isEmpty());
    }
}

// Everything in a folder, hidden entries included.
QStringList Entries(const QString &folder) {
    // Hidden entries have to be listed because a leftover working folder or file could start with
    // a dot. System adds such things as broken links, and sorting by name lets callers compare
    // with a fixed list.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Three files arrive, each meeting a different situation: exist.txt is already there as a file,
// link.bin is there as a symbolic link that leads outside, and new.bin is free. The first two must
// be kept under new names, with the old entries left as they were.
TEST(LrzszTransfer, AReceivedBatchNeverChangesWhatIsInTheFolder) {
    REQUIRE_LRZSZ();
    struct Sender {
        const char *what;
        TFileProtocol protocol;
        QString program;
        QStringList options;
    };
    // "-y" and "-+" let the sender ask for overwriting and appending. The expectations below are
    // the same for all four rows, so such a request must have no effect on the receiving side.
    const std::vector<Sender> senders = {
        {"ZMODEM", TFileProtocol::Zmodem, "sz", {"-b"}},
        {"ZMODEM asking to overwrite", TFileProtocol::Zmodem, "sz", {"-b", "-y"}},
        {"ZMODEM asking to append", TFileProtocol::Zmodem, "sz", {"-b", "-+"}},
        {"YMODEM", TFileProtocol::Ymodem, "sb", {"-b"}},
    };
    // Different lengths and seeds make the contents distinct, so a file stored under another's
    // name is noticed. The lengths also appear in the expected file lines.
    const QByteArray exist = MixedBytes(5000, 1), link = MixedBytes(3000, 2),
                     fresh = MixedBytes(7000, 3);
    for (const Sender &s : senders) {
        SCOPED_TRACE(s.what);
        TransferFixture f;
        for (const char *folder : {"far", "here", "outside"}) {
            QDir(f.Folder()).mkdir(QString::fromLatin1(folder));
        }
        const QString far = f.InFolder(QStringLiteral("far"));
        const QString here = f.InFolder(QStringLiteral("here"));
        WriteFile(far + "/exist.txt", exist);
        WriteFile(far + "/link.bin", link);
        WriteFile(far + "/new.bin", fresh);
        WriteFile(here + "/exist.txt", "old");
        WriteFile(f.InFolder(QStringLiteral("outside/target")), "theirs");
        // Opening here/link.bin for writing would go through the link and change outside/target,
        // which is why that file's content and its folder are checked afterwards.
        ASSERT_TRUE(QFile::link(f.InFolder(QStringLiteral("outside/target")), here + "/link.bin"));
        TLrzszTransfer receive(s.protocol, TWay::Receive, here, f.Link());
        f.Watch(&receive);
        receive.Start();
        FarSide sender(f.Pty().masterFd(), s.program,
                       s.options + QStringList{"exist.txt", "link.bin", "new.bin"}, far);
        ASSERT_TRUE(WaitFor([&] { return f.Ended(); }, std::chrono::seconds(60)))
            << sender.Errors().toStdString();
        EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();
        EXPECT_EQ(ReadWholeFile(here + "/exist.txt"), "old");
        EXPECT_EQ(ReadWholeFile(f.InFolder(QStringLiteral("outside/target"))), "theirs");
        // Content alone would not show that the link had been replaced by a regular file, so its
        // type is checked as well.
        EXPECT_TRUE(QFileInfo(here + "/link.bin").isSymLink());
        // The number goes before the extension: "exist.txt" becomes "exist (1).txt".
        EXPECT_EQ(ReadWholeFile(here + "/exist (1).txt"), exist);
        EXPECT_EQ(ReadWholeFile(here + "/link (1).bin"), link);
        EXPECT_EQ(ReadWholeFile(here + "/new.bin"), fresh);
        EXPECT_EQ(Entries(here), QStringList({"exist (1).txt", "exist.txt", "link (1).bin",
                                              "link.bin", "new.bin"}))
            << "the private folder is gone";
        EXPECT_EQ(Entries(f.InFolder(QStringLiteral("outside"))), QStringList{"target"});
        // One line for each file, in the order sent. A reason follows only where the name had to
        // change, so new.bin shows just its size.
        EXPECT_EQ(receive.FileLines(),
                  QStringList({"exist.txt (5000 bytes), kept as \"exist (1).txt\": \"exist.txt\" "
                               "is already there",
                               "link.bin (3000 bytes), kept as \"link (1).bin\": \"link.bin\" is "
                               "already there",
                               "new.bin (7000 bytes)"}));
    }
}

TEST(LrzszTransfer, ControlCharactersInANameAreReplacedAndNeverShownRaw) {
    REQUIRE_LRZSZ();
    for (const auto &[what, protocol, program] :
         {std::tuple{"ZMODEM", TFileProtocol::Zmodem, "sz"},
          std::tuple{"YMODEM", TFileProtocol::Ymodem, "sb"}}) {
        SCOPED_TRACE(what);
        TransferFixture f;
        QDir(f.Folder()).mkdir(QStringLiteral("far"));
        QDir(f.Folder()).mkdir(QStringLiteral("here"));
        // The literal is split after "\x1b" and "\x07" because a hex escape takes in all the hex
        // digits that follow: "\x1bc" would be read as one escape, not as ESC and then "c".
        const QString sent = QStringLiteral("a\nb\x1b"
                                            "c\x07"
                                            "d\re.txt");
        WriteFile(f.InFolder(QStringLiteral("far/")) + sent, "abc");
        TLrzszTransfer receive(protocol, TWay::Receive, f.InFolder(QStringLiteral("here")),
                               f.Link());
        QStringList names;
        // Name() is recorded at each progress report, since a raw name shown only for a moment
        // during the transfer would be missed by a check at the end.
        QObject::connect(&receive, &TTransfer::Progress, [&] { names << receive.Name(); });
        f.Watch(&receive);
        receive.Start();
        FarSide sender(f.Pty().masterFd(), QString::fromLatin1(program), {"-b", sent},
                       f.InFolder(QStringLiteral("far")));
        ASSERT_TRUE(WaitFor([&] { return f.Ended(); }, std::chrono::seconds(60)))
            << sender.Errors().toStdString();
        EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();
        // One underscore for each control character: LF, ESC, BEL and CR between five letters give
        // a_b_c_d_e.txt.
        EXPECT_EQ(Entries(f.InFolder(QStringLiteral("here"))), QStringList{"a_b_c_d_e.txt"});
        // The sent name is spelled with visible escapes, a backslash and two hex digits, so the
        // user can tell what was replaced without the control characters reaching the screen.
        EXPECT_EQ(receive.FileLines(),
                  QStringList{"a\\x0Ab\\x1Bc\\x07d\\x0De.txt (3 bytes), kept as \"a_b_c_d_e.txt\": "
                              "control characters (LF, ESC, BEL, CR) replaced by \"_\""});
        // With no names recorded, the loop below would pass without checking anything.
        ASSERT_FALSE(names.isEmpty());
        for (const QString &name : names) {
            EXPECT_FALSE(name.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]"))))
                << name.toStdString();
        }
    }
}

TEST(LrzszTransfer, ACancelledReceiveKeepsItsPartialFileOnlyAsPart) {
    REQUIRE_LRZSZ();
    for (const auto &[what, protocol, program] :
         {std::tuple{"ZMODEM", TFileProtocol::Zmodem, "sz"},
          std::tuple{"YMODEM", TFileProtocol::Ymodem, "sb"}}) {
        SCOPED_TRACE(what);
        TransferFixture f;
        QDir(f.Folder()).mkdir(QStringLiteral("far"));
        QDir(f.Folder()).mkdir(QStringLiteral("here"));
        const QString here = f.InFolder(QStringLiteral("here"));
        // 4 MiB, so that the transfer is still under way when the first progress is seen and the
        // cancel follows.
        WriteFile(f.InFolder(QStringLiteral("far/big.bin")), MixedBytes(4u << 20, 8));
        TLrzszTransfer receive(protocol, TWay::Receive, here, f.Link());
        f.Watch(&receive);
        receive.Start();
        FarSide sender(f.Pty().masterFd(), QString::fromLatin1(program), {"-b", "big.bin"},
                       f.InFolder(QStringLiteral("far")));
        // Cancelling only after some bytes have come makes sure that there is a partial file to
        // keep.
        ASSERT_TRUE(WaitFor([&] { return receive.Moved() > 0; }, std::chrono::seconds(60)));
        receive.Cancel();
        ASSERT_TRUE(WaitFor([&] { return f.Ended(); }));
        EXPECT_EQ(f.End(), TTransfer::TEnd::Cancelled);
        // The plain name big.bin must not appear, as it would pass for a complete file.
        EXPECT_EQ(Entries(here), QStringList{"big.bin.part"});
        const QStringList lines = receive.FileLines();
        ASSERT_EQ(lines.size(), 1);
        // The byte count between these two ends is left unchecked because it depends on the moment
        // the cancel took effect.
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("big.bin (")));
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("kept as \"big.bin.part\": incomplete")))
            << lines[0].toStdString();
    }
}

TEST(LrzszTransfer, CancelEndsTheProgramAndTellsTheFarEnd) {
    REQUIRE_LRZSZ();
    TransferFixture f;
    QDir(f.Folder()).mkdir(QStringLiteral("far"));
    const QString path = WriteFile(f.InFolder(QStringLiteral("file.bin")), MixedBytes(8u << 20, 5));
    TLrzszTransfer send(TFileProtocol::Zmodem, TWay::Send, path, f.Link());
    f.Watch(&send);
    send.Start();
    FarSide far(f.Pty().masterFd(), QStringLiteral("rz"), {QStringLiteral("-b")},
                f.InFolder(QStringLiteral("far")));
    ASSERT_TRUE(WaitFor([&] { return send.Moved() > 0; }));
    // Taken before Cancel, so the 100 ms limit covers the call itself as well as the wait for the
    // end.
    const auto asked = std::chrono::steady_clock::now();
    send.Cancel();
    ASSERT_TRUE(WaitFor([&] { return f.Ended(); }));
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - asked)
                  .count(),
              100);
    EXPECT_EQ(f.End(), TTransfer::TEnd::Cancelled);
    // The far end's program hears the cancel and gives up.
    ASSERT_TRUE(WaitFor([&] { return far.Ended(); }));
    // Zero would mean that "rz" took the file as received. A failing status shows that it gave up
    // on the transfer.
    EXPECT_NE(far.ExitStatus(), 0);
}

TEST(LrzszTransfer, AFarEndThatStopsAnsweringFailsAfterTheSilenceLimit) {
    REQUIRE_LRZSZ();
    TransferFixture f;
    QDir(f.Folder()).mkdir(QStringLiteral("far"));
    QDir(f.Folder()).mkdir(QStringLiteral("here"));
    WriteFile(f.InFolder(QStringLiteral("far/file.bin")), MixedBytes(8u << 20, 9));
    TLrzszTransfer receive(TFileProtocol::Zmodem, TWay::Receive, f.InFolder(QStringLiteral("here")),
                           f.Link());
    // Set before Start and short, so the test needs about two seconds of silence. The same value
    // comes back in the reason, where 2000 ms is written as 2 s.
    receive.SetSilenceLimit(2000);
    f.Watch(&receive);
    receive.Start();
    FarSide far(f.Pty().masterFd(), QStringLiteral("sz"),
                {QStringLiteral("-b"), QStringLiteral("file.bin")},
                f.InFolder(QStringLiteral("far")));
    ASSERT_TRUE(WaitFor([&] { return receive.Moved() > 0; }));
    // Killing the program after data has flowed leaves the receiver with no word of the end, so
    // only the silence limit can finish the transfer.
    far.Kill();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return f.Ended(); }));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    EXPECT_EQ(f.End(), TTransfer::TEnd::Failed);
    EXPECT_EQ(f.Reason(), QStringLiteral("the far end stopped answering: nothing came for 2 s"));
    // The silence is counted from the last bytes, which can have come shortly before the kill, so
    // a little under 2000 ms is allowed. The upper bound leaves room for a slow machine.
    EXPECT_GE(after.count(), 1900);
    EXPECT_LT(after.count(), 5000);
}

TEST(LrzszTransfer, XmodemAndYmodemShowProgressBothWays) {
    REQUIRE_LRZSZ();
    const QByteArray content = MixedBytes(40 * 1024 + 77, 12);
    // Plain XMODEM is not in Protocols(), so it is put first here and the XMODEM-1K and YMODEM
    // rows are added after it. ZMODEM is left out.
    std::vector<Protocol> protocols = {{"XMODEM",
                                        TFileProtocol::Xmodem,
                                        "sx",
                                        {"-b", "file.bin"},
                                        "rx",
                                        {"-c", "-b", "file.bin"}}};
    for (const Protocol &p : Protocols()) {
        if (p.protocol != TFileProtocol::Zmodem) {
            protocols.push_back(p);
        }
    }
    for (const Protocol &p : protocols) {
        for (const TWay way : {TWay::Send, TWay::Receive}) {
            SCOPED_TRACE(std::string(p.what) + (way == TWay::Send ? " send" : " receive"));
            TransferFixture f;
            QDir(f.Folder()).mkdir(QStringLiteral("far"));
            QDir(f.Folder()).mkdir(QStringLiteral("here"));
            const QString farFolder = f.InFolder(QStringLiteral("far"));
            const bool sending = way == TWay::Send;
            const QString path = sending
                                     ? WriteFile(f.InFolder(QStringLiteral("file.bin")), content)
                                     : WriteFile(farFolder + "/file.bin", content);
            const QString target = p.protocol == TFileProtocol::Ymodem
                                       ? f.InFolder(QStringLiteral("here"))
                                       : f.InFolder(QStringLiteral("here/file.bin"));
            TLrzszTransfer transfer(p.protocol, way, sending ? path : target, f.Link());
            // What the strip could show at each step, up to the end.
            std::vector<std::pair<qint64, qint64>> shown;
            QObject::connect(&transfer, &TTransfer::Progress, [&] {
                if (!f.Ended()) {
                    shown.emplace_back(transfer.Moved(), transfer.Total());
                }
            });
            f.Watch(&transfer);
            transfer.Start();
            FarSide far(f.Pty().masterFd(), sending ? p.farReceiver : p.farSender,
                        sending ? p.receiveArgs : p.sendArgs, farFolder);
            ASSERT_TRUE(WaitFor([&] { return f.Ended(); }, std::chrono::seconds(60)))
                << far.Errors().toStdString();
            EXPECT_EQ(f.End(), TTransfer::TEnd::Done) << f.Reason().toStdString();
            // Strictly between the ends: a lone report of 0 or of all 41037 bytes does not count
            // as progress.
            const auto midway = std::find_if(shown.begin(), shown.end(), [&](const auto &s) {
                return s.first > 0 && s.first < content.size();
            });
            EXPECT_NE(midway, shown.end()) << "no progress between the start and the end";
            // A receive without the size (XMODEM) counts the last block's padding too.
            const qint64 most = p.protocol == TFileProtocol::Ymodem || sending
                                    ? content.size()
                                    : (content.size() + 1023) / 1024 * 1024;
            for (const auto &[moved, total] : shown) {
                // An XMODEM receive may reach (41037 + 1023) / 1024 * 1024 = 41984 bytes, the size
                // rounded up to a whole 1024-byte block. For the other cases the limit is 41037
                // itself.
                EXPECT_LE(moved, most);
                // A negative total means that the size is not known, as in an XMODEM receive, and
                // is accepted.
                if (total >= 0) {
                    EXPECT_EQ(total, content.size()) << "the size, where it is known";
                }
            }
            // Counted once each: the values never go back within one file.
            EXPECT_TRUE(
                std::is_sorted(shown.begin(), shown.end(),
                               [](const auto &a, const auto &b) { return a.first < b.first; }));
        }
    }
}

// In "1024/ 300000" the number after the slash is the total. In "16/ 2k" it is the same progress
// in kilobytes, 2 * 1024 = 2048, which agrees with 16 sectors of 128 bytes, so no total is known
// and -1 is expected.
TEST(LrzszTransfer, ProgressReportsOfThePrograms) {
    struct Case {
        const char *line;
        qint64 moved, total;
    };
    for (const Case &c :
         {Case{"Bytes Sent:   1024/ 300000   BPS:981706   ETA 00:00", 1024, 300000},
          Case{"Bytes received:  102400/ 300000   BPS:9015653 ETA 00:00", 102400, 300000},
          Case{"Bytes received:    2048   BPS:5000", 2048, -1},
          Case{"Xmodem sectors/kbytes sent:  16/ 2k", 2048, -1},
          Case{"Ymodem sectors/kbytes sent: 312/39k", 39936, -1}}) {
        SCOPED_TRACE(c.line);
        const auto progress = TLrzszTransfer::ParseProgress(QString::fromLatin1(c.line));
        ASSERT_TRUE(progress.has_value());
        EXPECT_EQ(progress->Moved, c.moved);
        EXPECT_EQ(progress->Total, c.total);
    }
    // A line without counts gives no value at all, so it cannot be mistaken for progress of 0
    // bytes.
    EXPECT_FALSE(TLrzszTransfer::ParseProgress(QStringLiteral("Transfer complete")).has_value());
}

} // namespace
