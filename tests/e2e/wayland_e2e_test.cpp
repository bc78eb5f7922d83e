#include "PtyPair.h"
#include "WestonSession.h"
#include "XSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString MainTitle = QStringLiteral("Quendal 1.0 release 0");
const QString DialogTitle = QStringLiteral("Serial port");

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// A headless compositor has no seat: no keyboard, so it never activates a window, and a Wayland
// client cannot activate itself. The program runs on Qt's wayland platform there, and its port
// dialog still comes up by itself, once.
TEST(WaylandEndToEnd, WithoutAnActivationTheDialogComesUpOnce) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    WestonSession weston;
    REQUIRE_WESTON(weston);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    QProcess *quendal =
        weston.StartProgram(program, folder.path(), QString::fromStdString(peer.devicePath()));

    ASSERT_TRUE(weston.WaitFor(MainTitle, quendal->processId()))
        << "the main window is on the compositor:\n"
        << weston.SceneGraph().toStdString();
    ASSERT_TRUE(weston.WaitFor(DialogTitle, quendal->processId()))
        << "the port dialog came up:\n"
        << weston.SceneGraph().toStdString();
    EXPECT_EQ(weston.SceneGraph().count(QStringLiteral("'Serial port'")), 1) << "one dialog";
    EXPECT_TRUE(weston.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_wayland_headless.png")));
    EXPECT_EQ(quendal->state(), QProcess::Running);
}

// Weston as a window on a virtual X display has a keyboard: the keys pressed there go to the
// surface it activates. The dialog opens port 1 on Space and closes on Alt+O, and F5 in the
// main window then sends slot 1's text over the line.
TEST(WaylandEndToEnd, OnACompositorWithAKeyboardAPortOpensAndSends) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    peer.releaseDevice();
    XSession x(XSession::WithoutWindowManager);
    REQUIRE_X_SESSION(x);
    WestonSession weston(x.Display());
    REQUIRE_WESTON(weston);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    WriteFile(folder.filePath(QStringLiteral("SendItem01.txt")), "wayland^M");
    QProcess *quendal =
        weston.StartProgram(program, folder.path(), QString::fromStdString(peer.devicePath()));

    ASSERT_TRUE(weston.WaitFor(DialogTitle, quendal->processId()))
        << "the port dialog came up:\n"
        << weston.SceneGraph().toStdString();
    // With no window manager the X focus follows the pointer: onto the compositor's window (its
    // top-left corner, its own panel), which hands the keys to its active surface.
    x.Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("2"),
           QStringLiteral("2")});
    x.Key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.deviceOpen(); }, 30000))
        << "Space in the dialog opened port 1";
    x.Key(QStringLiteral("alt+o"));
    ASSERT_TRUE(weston.WaitFor(DialogTitle, quendal->processId(), false))
        << "O.K. closed the dialog";
    // The window's keys act in the active window, and Qt takes the activation from the
    // compositor a little after the dialog has gone: its title bar (drawn by Qt on Wayland)
    // shows it, with dark text and buttons that are grey while it is inactive.
    const QRect main = weston.Place(MainTitle, quendal->processId());
    ASSERT_FALSE(main.isEmpty());
    EXPECT_TRUE(x.WaitForScreen(
        [&](const QImage &screen) {
            for (int y = main.top(); y < main.top() + 26; ++y) {
                for (int x = main.left(); x <= main.right(); ++x) {
                    if (qGray(screen.pixel(x, y)) < 0x40) {
                        return true;
                    }
                }
            }
            return false;
        },
        QStringLiteral(E2E_OUTPUT_DIR "/e2e_wayland_active.png")))
        << "the main window became active (see e2e_wayland_active.png)";
    x.Key(QStringLiteral("F5"));
    EXPECT_EQ(peer.peerRead(8, std::chrono::seconds(30)), QByteArray("wayland\r"));
    x.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_wayland.png"));
    EXPECT_TRUE(weston.Shows(MainTitle, quendal->processId()));
}
