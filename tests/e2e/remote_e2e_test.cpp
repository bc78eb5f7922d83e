#include "PtyPair.h"
#include "ScreenCheck.h"
#include "Ser2net.h"
#include "XSession.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <sys/ioctl.h>

// The real program with port 1 a remote port served by the real ser2net, whose device is a
// pseudo-terminal of the test: the far side of the line.
TEST(RemoteEndToEnd, ThePortDialogOpensTheUrlAndBytesFlowBothWays) {
    if (!Ser2netServer::Missing().empty()) {
        GTEST_SKIP() << Ser2netServer::Missing();
    }
    PtyPair farSide;
    // ser2net opens the device when a client connects: the far side's hang-up clears then. It
    // programs the line at 1200 baud first, so 9600 there comes from the program.
    farSide.releaseDevice();
    Ser2netServer server(farSide.devicePath(), 0, 1200);
    ASSERT_TRUE(server.ok()) << server.problem();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Last, so that the program ends before its server and folder go.
    XSession session;
    REQUIRE_X_SESSION(session);
    session.StartProgram(QStringLiteral(QUENDAL_BINARY), folder.path(), server.url());

    // The rate of the far side's line, as the server programs it for the port.
    auto rate = [&] {
        termios2 line{};
        ::ioctl(farSide.masterFd(), TCGETS2, &line);
        return line.c_ospeed;
    };
    // Port 1, then the baud group, four steps up from 115200 to 9600, O.K.: the rate goes
    // through the server to the far side's line.
    const QString main = session.ChoosePortOneAt9600([&] { return farSide.deviceOpen(); },
                                                     [&] { return rate() == 9600u; });
    ASSERT_FALSE(main.isEmpty()) << "the port dialog and then the window come up";

    // Typed in the terminal pane, the keys reach the far side.
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("150"), QStringLiteral("350"), QStringLiteral("click"),
                 QStringLiteral("1")});
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                 QStringLiteral("ping")});
    EXPECT_EQ(farSide.peerRead(4, std::chrono::seconds(30)), QByteArray("ping"));

    // What the far side sends shows on the hex board as received (orange) cells, 0xFF included.
    const QPoint origin = session.WindowOrigin(main);
    const int before = BoardPixels(session.Screenshot(), origin, qRgb(220, 102, 0));
    farSide.peerWrite(QByteArray("PONG \xff\xff from the far side\r\n"));
    int orange = before;
    EXPECT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) {
            orange = BoardPixels(screen, origin, qRgb(220, 102, 0));
            return orange > before + 100;
        },
        QStringLiteral(E2E_OUTPUT_DIR "/e2e_remote.png")))
        << "orange received cells on the hex board: " << orange << " pixels, " << before
        << " before (see e2e_remote.png)";
}
