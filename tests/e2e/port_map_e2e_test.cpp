#include "ScreenCheck.h"
#include "VirtualCable.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The serial devices the process has open, other than pseudo-terminals: the machine's own
// UARTs and adapters (ttyS*, ttyUSB*, ttyACM*), which no test of a pseudo-terminal has any
// business opening.
QStringList SerialDevicesHeldBy(qint64 pid) {
    QStringList held;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(QStringLiteral("/dev/tty")) ||
            target.startsWith(QStringLiteral("/dev/serial/"))) {
            held << target;
        }
    }
    return held;
}

// Clicks the PORT button of the main window.
void ClickPort(const XSession &session, const QString &main) {
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("29"), QStringLiteral("13"), QStringLiteral("click"),
                 QStringLiteral("1")});
}

} // namespace

// The real program with its ports in a port-map file: port 1 is open when the file is edited
// into a malformed one, and PORT opens the dialog, which opens port 1 again as it comes up. It
// takes the device that was open, and nothing else.
TEST(PortMapEndToEnd, PortAfterTheFileTurnedMalformedReopensTheDeviceThatWasOpen) {
    if (!VirtualCable::Problem().isEmpty()) {
        GTEST_SKIP() << VirtualCable::Problem().toStdString();
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    VirtualCable cable(folder.filePath(QStringLiteral("ttyV0")));
    const QString config = folder.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/quendal")));
    auto writeMap = [&](const QByteArray &text) {
        QFile file(config + QStringLiteral("/quendal/ports"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(text) == text.size();
    };
    ASSERT_TRUE(writeMap(QFile::encodeName(cable.LinkPath()) + "\n"));
    // Last, so that the program ends before its device and folder go.
    XSession session;
    REQUIRE_X_SESSION(session);
    ASSERT_TRUE(cable.Plug());
    QProcess *running = session.StartProgram(
        QStringLiteral(QUENDAL_BINARY), folder.path(), [&](QProcessEnvironment &environment) {
            environment.remove(QStringLiteral("QUENDAL_PORTS"));
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        });
    const qint64 pid = running->processId();
    const QString main = session.ChoosePortOneAt9600([&] { return cable.HeldBy(pid); });
    ASSERT_FALSE(main.isEmpty()) << "the port dialog and then the window come up";
    const QPoint origin = session.WindowOrigin(main);

    ASSERT_TRUE(writeMap(QFile::encodeName(cable.LinkPath()) + "\nttyUSB1 # second adapter\n"));
    ClickPort(session, main);
    // The dialog is named "Serial port" once its opening of port 1 has succeeded; it would read
    // " Other use 1com port!!" had it failed, and "Connecting to port 1…" while it goes on.
    const QString dialog = session.WaitForWindow(QStringLiteral("^Serial port$"));
    ASSERT_FALSE(dialog.isEmpty()) << "PORT brought up the dialog, and port 1 opened";
    ASSERT_TRUE(session.Activate(dialog));
    session.Key(QStringLiteral("Escape"));
    ASSERT_TRUE(session.WaitForWindowGone(dialog)) << "Escape closed the dialog";

    const QImage expected =
        StatusText(QStringLiteral("com1, 9600, 8 data bits, none parity, 1 stop bit"));
    double distance = 0;
    EXPECT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) {
            distance = Distance(screen, origin + QPoint(62, 11), expected);
            return distance < 6.0;
        },
        QStringLiteral(E2E_OUTPUT_DIR "/portmap_malformed.png")))
        << "the status line shows port 1 open at 9600 (distance " << distance << ")";
    EXPECT_TRUE(cable.HeldBy(pid)) << "port 1 is open on the device it was open on";
    EXPECT_EQ(SerialDevicesHeldBy(pid), QStringList()) << "no other serial device was opened";
    EXPECT_EQ(running->state(), QProcess::Running);
}
