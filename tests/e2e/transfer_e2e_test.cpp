#include "PtyPair.h"
#include "XSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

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
