#include "PtyPair.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

speed_t PeerSpeed(const PtyPair &peer) {
    termios2 t{};
    ::ioctl(peer.masterFd(), TCGETS2, &t);
    return t.c_ospeed;
}

} // namespace

// The real dialog, from the keyboard only: Space opens port 1, Tab goes to the Baud group,
// Shift+F10 brings its menu, O takes "Other rate…", the rate is typed into the small dialog and
// Enter takes it, Alt+O confirms. The far side of the line then runs at exactly the rate typed:
// 250000, which begins the listed 2500000 but is not completed into it.
TEST(LineControlEndToEnd, ARateAboveTheListChosenWithTheKeyboardReachesTheLineAsTyped) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    peer.releaseDevice();
    XSession session;
    REQUIRE_X_SESSION(session);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    session.StartProgram(program, folder.path(), QString::fromStdString(peer.devicePath()));

    const QString dialog = session.WaitForWindow(QStringLiteral("^Serial port$"));
    ASSERT_FALSE(dialog.isEmpty()) << "the port dialog came up";
    ASSERT_TRUE(session.Activate(dialog));
    session.Key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.deviceOpen(); }, 30000)) << "port 1 opened";
    EXPECT_EQ(PeerSpeed(peer), 115200u);
    // The keys reach the dialog, then its menu, in order: the menu is up once Shift+F10 has
    // been handled, and the program hands it the next key.
    session.Key(QStringLiteral("Tab"));
    session.Key(QStringLiteral("shift+F10"));
    session.Key(QStringLiteral("o"));
    const QString rate = session.WaitForWindow(QStringLiteral("^Other rate$"));
    ASSERT_FALSE(rate.isEmpty()) << "Shift+F10 and O brought the rate dialog";
    ASSERT_TRUE(session.Activate(rate));
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_other_rate.png"));
    session.Key(QStringLiteral("ctrl+a"));
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                 QStringLiteral("250000")});
    session.Key(QStringLiteral("Return"));
    ASSERT_TRUE(session.WaitForWindowGone(rate)) << "Enter took the rate";
    ASSERT_TRUE(session.Activate(dialog));
    EXPECT_EQ(PeerSpeed(peer), 115200u) << "the rate waits for O.K.";
    session.Key(QStringLiteral("alt+o"));
    ASSERT_TRUE(session.WaitForWindowGone(dialog)) << "O.K. closed the dialog";
    EXPECT_TRUE(QTest::qWaitFor([&] { return PeerSpeed(peer) == 250000u; }, 30000))
        << "the far side runs at " << PeerSpeed(peer);
    const QString main = session.WaitForWindow(QStringLiteral("^Quendal 1.0 release 0$"));
    ASSERT_FALSE(main.isEmpty());
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_rate_250000.png"));
}
