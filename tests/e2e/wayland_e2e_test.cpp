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

// Whether Qt has drawn the title bar of the surface at `place` as that of the active window. On
// Wayland Qt draws the window's decorations itself: dark title text and buttons while the window
// is active, grey ones otherwise. Keys that come before Qt has taken the activation reach no
// widget, so a test presses keys only once this holds.
bool TitleDrawnActive(const QImage &screen, const QRect &place) {
    for (int y = place.top(); y < place.top() + 26; ++y) {
        for (int x = place.left(); x <= place.right(); ++x) {
            if (qGray(screen.pixel(x, y)) < 0x40) {
                return true;
            }
        }
    }
    return false;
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
    // With no window manager the X focus follows the pointer: onto the compositor's window, which
    // hands the keys to its active surface. The bottom-right corner is below any title bar (the
    // pointer's dark arrow is drawn in the compositor's output).
    x.Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("1020"),
           QStringLiteral("764")});
    const QRect dialog = weston.Place(DialogTitle, quendal->processId());
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(
        x.WaitForScreen([&](const QImage &screen) { return TitleDrawnActive(screen, dialog); },
                        QStringLiteral(E2E_OUTPUT_DIR "/e2e_wayland_dialog.png")))
        << "the dialog became active (see e2e_wayland_dialog.png)";
    x.Key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.deviceOpen(); }, 30000))
        << "Space in the dialog opened port 1";
    x.Key(QStringLiteral("alt+o"));
    ASSERT_TRUE(weston.WaitFor(DialogTitle, quendal->processId(), false))
        << "O.K. closed the dialog";
    // The window's keys act in the active window, which it becomes again a little after the
    // dialog has gone.
    const QRect main = weston.Place(MainTitle, quendal->processId());
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(
        x.WaitForScreen([&](const QImage &screen) { return TitleDrawnActive(screen, main); },
                        QStringLiteral(E2E_OUTPUT_DIR "/e2e_wayland_active.png")))
        << "the main window became active (see e2e_wayland_active.png)";
    x.Key(QStringLiteral("F5"));
    EXPECT_EQ(peer.peerRead(8, std::chrono::seconds(30)), QByteArray("wayland\r"));
    x.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_wayland.png"));
    EXPECT_TRUE(weston.Shows(MainTitle, quendal->processId()));
}
