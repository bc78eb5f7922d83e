#include "PtyPair.h"
#include "ScreenCheck.h"
#include "Ser2net.h"
#include "XSession.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <sys/ioctl.h>

// The real program with port 1 a remote port served by the real ser2net, whose device is a
// pseudo-terminal of the test: the far side of the line.
TEST(RemoteEndToEnd, ThePortDialogOpensTheUrlAndBytesFlowBothWays) {
    XSession session;
    if (!session.Problem().isEmpty()) {
        GTEST_SKIP() << session.Problem().toStdString();
    }
    PtyPair farSide;
    Ser2netServer server(farSide.devicePath());
    if (!server.ok()) {
        GTEST_SKIP() << "ser2net is needed: " << server.problem();
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    session.StartProgram(QStringLiteral(QUENDAL_BINARY), folder.path(), server.url());

    // Port 1, then the baud group, four steps up from 115200 to 9600, O.K.
    const QString main = session.ChoosePortOneAt9600();
    ASSERT_FALSE(main.isEmpty()) << "the port dialog and then the window come up";

    // The rate went through the server to the far side's line.
    termios2 line{};
    ::ioctl(farSide.masterFd(), TCGETS2, &line);
    EXPECT_EQ(line.c_ospeed, 9600u);

    // Typed in the terminal pane, the keys reach the far side.
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("150"), QStringLiteral("350"), QStringLiteral("click"),
                 QStringLiteral("1")});
    QThread::msleep(250);
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                 QStringLiteral("ping")});
    EXPECT_EQ(farSide.peerRead(4, std::chrono::seconds(5)), QByteArray("ping"));

    // What the far side sends shows on the hex board as received (orange) cells, 0xFF included.
    const QPoint origin = session.WindowOrigin(main);
    const int before = BoardPixels(session.Screenshot(), origin, qRgb(220, 102, 0));
    farSide.peerWrite(QByteArray("PONG \xff\xff from the far side\r\n"));
    QThread::msleep(1000);
    const QImage screen = session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_remote.png"));
    EXPECT_GT(BoardPixels(screen, origin, qRgb(220, 102, 0)), before + 100)
        << "orange received cells on the hex board (see e2e_remote.png)";
}
