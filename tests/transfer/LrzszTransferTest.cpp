#include "LrzszTransfer.h"
#include "TransferSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using TWay = TLrzszTransfer::TWay;

#define REQUIRE_LRZSZ()                                                                            \
    if (!HaveLrzsz()) {                                                                            \
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup --test installs it)";               \
    }

struct Protocol {
    const char *what;
    TFileProtocol protocol;
    QString farSender;   // the far end's program and arguments when it sends
    QStringList sendArgs;
    QString farReceiver; // ... and when it receives
    QStringList receiveArgs;
};

const std::vector<Protocol> &Protocols() {
    static const std::vector<Protocol> protocols = {
        {"XMODEM-1K", TFileProtocol::Xmodem1K, "sx", {"-k", "-b", "file.bin"}, "rx",
         {"-c", "-b", "file.bin"}},
        {"YMODEM", TFileProtocol::Ymodem, "sb", {"-b", "file.bin"}, "rb", {"-b"}},
        {"ZMODEM", TFileProtocol::Zmodem, "sz", {"-b", "file.bin"}, "rz", {"-b"}},
    };
    return protocols;
}

QByteArray Sum(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// XMODEM pads the last block; the file's own bytes come first.
QByteArray Unpadded(const QByteArray &received, TFileProtocol protocol, qsizetype size) {
    return protocol == TFileProtocol::Xmodem1K ? received.left(size) : received;
}

TEST(LrzszTransfer, FilesGoBothWaysWithEachProtocol) {
    REQUIRE_LRZSZ();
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
            ASSERT_TRUE(WaitFor([&] { return far.Ended(); }));
            EXPECT_EQ(far.ExitStatus(), 0) << far.Errors().toStdString();
            EXPECT_EQ(Sum(Unpadded(ReadWholeFile(farFolder + "/file.bin"), p.protocol,
                                   content.size())),
                      Sum(content))
                << "sent";
            EXPECT_EQ(send.Moved(), content.size());
            EXPECT_EQ(send.Total(), content.size());
        }
        {
            TransferFixture f;
            QDir(f.Folder()).mkdir(QStringLiteral("far"));
            QDir(f.Folder()).mkdir(QStringLiteral("here"));
            const QString farFolder = f.InFolder(QStringLiteral("far"));
            WriteFile(farFolder + "/file.bin", content);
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
        EXPECT_TRUE(f.Reason().contains(QStringLiteral("\"../far/sub/evil.bin\"")))
            << f.Reason().toStdString();
        EXPECT_EQ(ReadWholeFile(f.InFolder(QStringLiteral("far/sub/evil.bin"))), "not for you");
        EXPECT_TRUE(QDir(f.InFolder(QStringLiteral("here")))
                        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                        .isEmpty());
    }
}

TEST(LrzszTransfer, CancelEndsTheProgramAndTellsTheFarEnd) {
    REQUIRE_LRZSZ();
    TransferFixture f;
    QDir(f.Folder()).mkdir(QStringLiteral("far"));
    const QString path =
        WriteFile(f.InFolder(QStringLiteral("file.bin")), MixedBytes(8u << 20, 5));
    TLrzszTransfer send(TFileProtocol::Zmodem, TWay::Send, path, f.Link());
    f.Watch(&send);
    send.Start();
    FarSide far(f.Pty().masterFd(), QStringLiteral("rz"), {QStringLiteral("-b")},
                f.InFolder(QStringLiteral("far")));
    ASSERT_TRUE(WaitFor([&] { return send.Moved() > 0; }));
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
    EXPECT_NE(far.ExitStatus(), 0);
}

TEST(LrzszTransfer, AFarEndThatStopsAnsweringFailsAfterTheSilenceLimit) {
    REQUIRE_LRZSZ();
    TransferFixture f;
    QDir(f.Folder()).mkdir(QStringLiteral("far"));
    QDir(f.Folder()).mkdir(QStringLiteral("here"));
    WriteFile(f.InFolder(QStringLiteral("far/file.bin")), MixedBytes(8u << 20, 9));
    TLrzszTransfer receive(TFileProtocol::Zmodem, TWay::Receive,
                           f.InFolder(QStringLiteral("here")), f.Link());
    receive.SetSilenceLimit(2000);
    f.Watch(&receive);
    receive.Start();
    FarSide far(f.Pty().masterFd(), QStringLiteral("sz"),
                {QStringLiteral("-b"), QStringLiteral("file.bin")},
                f.InFolder(QStringLiteral("far")));
    ASSERT_TRUE(WaitFor([&] { return receive.Moved() > 0; }));
    far.Kill();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return f.Ended(); }));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    EXPECT_EQ(f.End(), TTransfer::TEnd::Failed);
    EXPECT_EQ(f.Reason(), QStringLiteral("the far end stopped answering: nothing came for 2 s"));
    EXPECT_GE(after.count(), 1900);
    EXPECT_LT(after.count(), 5000);
}

TEST(LrzszTransfer, ProgressReportsOfThePrograms) {
    struct Case {
        const char *line;
        qint64 moved, total;
    };
    for (const Case &c : {Case{"Bytes Sent:   1024/ 300000   BPS:981706   ETA 00:00", 1024, 300000},
                          Case{"Bytes received:  102400/ 300000   BPS:9015653 ETA 00:00", 102400,
                               300000},
                          Case{"Bytes received:    2048   BPS:5000", 2048, -1}}) {
        SCOPED_TRACE(c.line);
        const auto progress = TLrzszTransfer::ParseProgress(QString::fromLatin1(c.line));
        ASSERT_TRUE(progress.has_value());
        EXPECT_EQ(progress->Moved, c.moved);
        EXPECT_EQ(progress->Total, c.total);
    }
    EXPECT_FALSE(TLrzszTransfer::ParseProgress(QStringLiteral("Transfer complete")).has_value());
}

} // namespace
