#include "PtyPair.h"
#include "ScreenCheck.h"
#include "TransferSupport.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <poll.h>
#include <random>

// A file sent as a user sends one: the send box's menu, the file dialog, the dialog asking how
// (Enter takes the default: raw, as fast as the line takes it); the strip shows the progress
// while the far end holds the line back, and the far end receives the file.
TEST(TransferEndToEnd, AFileChosenFromTheSendBoxsMenuArrivesWhole) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray content(300 * 1024, '\0');
    std::mt19937 random(3);
    for (char &c : content) {
        c = static_cast<char>(random() & 0xFF);
    }
    const QString path = folder.filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    PtyPair peer;
    peer.releaseDevice();
    XSession session; // last, so that the program ends before its device and folder go
    REQUIRE_X_SESSION(session);
    session.StartProgram(QStringLiteral(QUENDAL_BINARY), folder.path(),
                         QString::fromStdString(peer.devicePath()));
    const QString main = session.ChoosePortOneAt9600([&] { return peer.deviceOpen(); });
    ASSERT_FALSE(main.isEmpty());

    // The send box's menu: the right button on it, then the item's key.
    const qsizetype before = session
                                 .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--classname"), QStringLiteral("^quendal$")})
                                 .split('\n', Qt::SkipEmptyParts)
                                 .size();
    ASSERT_TRUE(session.Activate(main));
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("150"), QStringLiteral("540"), QStringLiteral("click"),
                 QStringLiteral("3")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return session
                       .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--classname"), QStringLiteral("^quendal$")})
                       .split('\n', Qt::SkipEmptyParts)
                       .size() > before;
        },
        30000))
        << "the send box's menu comes up";
    session.Key(QStringLiteral("f"));
    const QString files = session.WaitForWindow(QStringLiteral("^Choose the file to send$"));
    ASSERT_FALSE(files.isEmpty()) << "the file dialog comes up";
    ASSERT_TRUE(session.Activate(files));
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), path});
    session.Key(QStringLiteral("Return"));
    const QString how = session.WaitForWindow(QStringLiteral("^Send file$"));
    ASSERT_FALSE(how.isEmpty()) << "the dialog asking how comes up";
    ASSERT_TRUE(session.Activate(how));
    session.Key(QStringLiteral("Return"));

    // Nobody reads yet: the line is full and the strip shows the send under way.
    const QImage during =
        session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/transfer_running.png"));
    EXPECT_FALSE(during.isNull());
    QByteArray got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += peer.peerReadAvailable(std::chrono::milliseconds(0));
            return got.size() >= content.size();
        },
        60000))
        << got.size() << " of " << content.size() << " bytes came";
    EXPECT_EQ(got, content);
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/transfer_done.png"));
}

// Files received as a user receives them: the send box's menu, Receive file…, the protocol
// (Enter takes ZMODEM; Alt+Y YMODEM), the folder typed into the folder dialog. The folder
// already holds a file of one of the names and a link of another that leads outside it; the
// sender asks to overwrite where its protocol can. Nothing in the folder or outside it changes;
// the new files get free names.
TEST(TransferEndToEnd, AReceivedBatchKeepsWhatIsInTheFolder) {
    if (!HaveLrzsz()) {
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup --test installs it)";
    }
    struct Case {
        const char *what;
        const char *protocolKey; // empty: the default
        QString program;
        QStringList options;
    };
    for (const Case &c : {Case{"ZMODEM asking to overwrite", "", "sz", {"-b", "-y"}},
                          Case{"YMODEM", "alt+y", "sb", {"-b"}}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (const char *name : {"far", "here", "outside"}) {
            ASSERT_TRUE(QDir(folder.path()).mkdir(QString::fromLatin1(name)));
        }
        const QString far = folder.filePath(QStringLiteral("far"));
        const QString here = folder.filePath(QStringLiteral("here"));
        const QString outside = folder.filePath(QStringLiteral("outside/target"));
        const QByteArray exist = MixedBytes(5000, 1), link = MixedBytes(3000, 2);
        WriteFile(far + "/exist.txt", exist);
        WriteFile(far + "/link.bin", link);
        WriteFile(here + "/exist.txt", "old");
        WriteFile(outside, "theirs");
        ASSERT_TRUE(QFile::link(outside, here + "/link.bin"));

        PtyPair peer;
        peer.releaseDevice();
        XSession session;
        REQUIRE_X_SESSION(session);
        session.StartProgram(QStringLiteral(QUENDAL_BINARY), folder.path(),
                             QString::fromStdString(peer.devicePath()));
        const QString main = session.ChoosePortOneAt9600([&] { return peer.deviceOpen(); });
        ASSERT_FALSE(main.isEmpty());
        ASSERT_TRUE(session.Activate(main));
        const auto visible = [&] {
            return session
                .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--classname"), QStringLiteral("^quendal$")})
                .split('\n', Qt::SkipEmptyParts)
                .size();
        };
        const qsizetype before = visible();
        session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                     QStringLiteral("150"), QStringLiteral("540"), QStringLiteral("click"),
                     QStringLiteral("3")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible() > before; }, 30000))
            << "the send box's menu comes up";
        session.Key(QStringLiteral("i"));
        const QString how = session.WaitForWindow(QStringLiteral("^Receive file$"));
        ASSERT_FALSE(how.isEmpty()) << "the dialog asking for the protocol comes up";
        ASSERT_TRUE(session.Activate(how));
        if (*c.protocolKey) {
            session.Key(QString::fromLatin1(c.protocolKey));
        }
        session.Key(QStringLiteral("Return"));
        ASSERT_TRUE(session.WaitForWindowGone(how));
        const QString files = session.WaitForWindow(QStringLiteral("^Receive file$"));
        ASSERT_FALSE(files.isEmpty()) << "the folder dialog comes up";
        ASSERT_TRUE(session.Activate(files));
        session.Xdo(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), here});
        session.Key(QStringLiteral("Return"));
        ASSERT_TRUE(session.WaitForWindowGone(files));
        // The receiving program speaks first (its request to start): the far end's sender
        // starts once that is on the line.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                pollfd p{peer.masterFd(), POLLIN, 0};
                return ::poll(&p, 1, 0) == 1;
            },
            30000))
            << "the receive starts";
        FarSide sender(peer.masterFd(), c.program, c.options + QStringList{"exist.txt", "link.bin"},
                       far);
        const QStringList expected{"exist (1).txt", "exist.txt", "link (1).bin", "link.bin"};
        QStringList entries;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                entries = QDir(here).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot,
                                               QDir::Name);
                return entries == expected && sender.Ended();
            },
            60000))
            << entries.join(QStringLiteral(", ")).toStdString() << "\n"
            << sender.Errors().toStdString();
        EXPECT_EQ(sender.ExitStatus(), 0) << sender.Errors().toStdString();
        EXPECT_EQ(ReadWholeFile(here + "/exist.txt"), "old");
        EXPECT_EQ(ReadWholeFile(outside), "theirs");
        EXPECT_TRUE(QFileInfo(here + "/link.bin").isSymLink());
        EXPECT_EQ(ReadWholeFile(here + "/exist (1).txt"), exist);
        EXPECT_EQ(ReadWholeFile(here + "/link (1).bin"), link);
        session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/transfer_received_") + c.program +
                           QStringLiteral(".png"));
    }
}

// Ctrl+Q typed into the terminal pane while a file goes out: the window stays, and the file
// goes on to its end. Outside a transfer the pane sends Ctrl+Q to the port (XON); during one the
// pane keeps it from the window's quit key as well. Ctrl+Tab after it moves the amber frame to
// the send box, which shows that the window has handled Ctrl+Q before the far end reads.
TEST(TransferEndToEnd, CtrlQTypedInTheTerminalPaneDuringATransferNeitherClosesNorEndsIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray content(300 * 1024, '\0');
    std::mt19937 random(5);
    for (char &c : content) {
        c = static_cast<char>(random() & 0xFF);
    }
    const QString path = folder.filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    PtyPair peer;
    peer.releaseDevice();
    XSession session; // last, so that the program ends before its device and folder go
    REQUIRE_X_SESSION(session);
    session.StartProgram(QStringLiteral(QUENDAL_BINARY), folder.path(),
                         QString::fromStdString(peer.devicePath()));
    const QString main = session.ChoosePortOneAt9600([&] { return peer.deviceOpen(); });
    ASSERT_FALSE(main.isEmpty());
    const QPoint origin = session.WindowOrigin(main);
    auto frameIs = [origin](QPoint edge, QRgb colour) {
        return [origin, edge, colour](const QImage &screen) {
            return screen.pixel(origin + edge) == colour;
        };
    };

    // The file goes out raw from the send box's menu; nobody reads, so the line fills up.
    ASSERT_TRUE(session.Activate(main));
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("150"), QStringLiteral("540"), QStringLiteral("click"),
                 QStringLiteral("3")});
    session.Key(QStringLiteral("f"));
    const QString files = session.WaitForWindow(QStringLiteral("^Choose the file to send$"));
    ASSERT_FALSE(files.isEmpty()) << "the file dialog comes up";
    ASSERT_TRUE(session.Activate(files));
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), path});
    session.Key(QStringLiteral("Return"));
    const QString how = session.WaitForWindow(QStringLiteral("^Send file$"));
    ASSERT_FALSE(how.isEmpty()) << "the dialog asking how comes up";
    ASSERT_TRUE(session.Activate(how));
    session.Key(QStringLiteral("Return"));
    ASSERT_TRUE(session.WaitForWindowGone(how));

    // A click into the send box, then Ctrl+Shift+Tab back into the terminal pane, whose frame
    // turns amber.
    ASSERT_TRUE(session.Activate(main));
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("150"), QStringLiteral("540"), QStringLiteral("click"),
                 QStringLiteral("1")});
    session.Key(QStringLiteral("ctrl+shift+Tab"));
    ASSERT_TRUE(session.WaitForScreen(frameIs(TerminalEdge, Amber),
                                      QStringLiteral(E2E_OUTPUT_DIR "/e2e_transfer_pane.png")))
        << "Ctrl+Shift+Tab put the focus into the terminal pane";
    session.Key(QStringLiteral("ctrl+q"));
    session.Key(QStringLiteral("ctrl+Tab"));
    ASSERT_TRUE(session.WaitForScreen(frameIs(SendBoxEdge, Amber),
                                      QStringLiteral(E2E_OUTPUT_DIR "/e2e_transfer_ctrl_q.png")))
        << "the window is gone after Ctrl+Q (see e2e_transfer_ctrl_q.png)";

    QByteArray got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += peer.peerReadAvailable(std::chrono::milliseconds(0));
            return got.size() >= content.size();
        },
        60000))
        << got.size() << " of " << content.size() << " bytes came";
    EXPECT_EQ(got.left(content.size()), content) << "the file went whole, with no XON in it";
    EXPECT_FALSE(session.WaitForWindow(QStringLiteral("^Quendal 1.0 release 0$")).isEmpty())
        << "the window is still there";
}
