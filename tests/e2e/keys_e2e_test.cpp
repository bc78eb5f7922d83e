#include "PtyPair.h"
#include "ScreenCheck.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// The whole window from the keyboard, as a person without a mouse works it: the port dialog,
// then Ctrl+Shift+Tab into the terminal pane, Ctrl+Tab out of it and back, Alt+3, F5 and F2.
// None of these keys reaches the port from the terminal pane; the amber frame follows the focus.
TEST(KeysEndToEnd, EveryKeyWorksFromTheKeyboardAndNoneIsTypedIntoThePort) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    peer.releaseDevice();
    XSession session;
    REQUIRE_X_SESSION(session);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    WriteFile(folder.filePath(QStringLiteral("SendItem01.txt")), "one^M");
    WriteFile(folder.filePath(QStringLiteral("SendItem03.txt")), "three^M");
    session.StartProgram(program, folder.path(), QString::fromStdString(peer.devicePath()));

    const QString main = session.ChoosePortOne({0, [&] { return peer.deviceOpen(); }, {}});
    ASSERT_FALSE(main.isEmpty());
    const QPoint origin = session.WindowOrigin(main);
    auto frame = [&](const QImage &screen, QPoint edge) { return screen.pixel(origin + edge); };

    // Into the terminal pane, backwards from the send box: what is typed there reaches the port.
    session.Key(QStringLiteral("ctrl+shift+Tab"));
    session.Key(QStringLiteral("t"));
    ASSERT_EQ(peer.peerRead(1, std::chrono::seconds(30)), QByteArray("t"))
        << "Ctrl+Shift+Tab went to the terminal pane";
    EXPECT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) {
            return frame(screen, TerminalEdge) == Amber && frame(screen, SendBoxEdge) == FrameLine;
        },
        QStringLiteral(E2E_OUTPUT_DIR "/e2e_focus_frame_terminal.png")))
        << "the terminal pane's frame is amber (see e2e_focus_frame_terminal.png)";

    // Ctrl+Tab leaves it for the send box and sends nothing.
    session.Key(QStringLiteral("ctrl+Tab"));
    EXPECT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) {
            return frame(screen, SendBoxEdge) == Amber && frame(screen, TerminalEdge) == FrameLine;
        },
        QStringLiteral(E2E_OUTPUT_DIR "/e2e_focus_frame_send_box.png")))
        << "the frame went to the send box (see e2e_focus_frame_send_box.png)";
    EXPECT_TRUE(peer.peerReadAvailable(std::chrono::milliseconds(300)).isEmpty())
        << "Ctrl+Tab was sent to the port";

    // Back into the pane; Alt+3 there chooses slot 3 and F5 sends its text, and only that.
    session.Key(QStringLiteral("ctrl+shift+Tab"));
    ASSERT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) { return frame(screen, TerminalEdge) == Amber; }, QString()));
    session.Key(QStringLiteral("alt+3"));
    session.Key(QStringLiteral("F5"));
    EXPECT_EQ(peer.peerRead(6, std::chrono::seconds(30)), QByteArray("three\r"))
        << "Alt+3 loaded slot 3 and F5 sent it, with nothing typed into the port";
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_keys_slot3.png"));

    // F2 brings the port dialog again.
    session.Key(QStringLiteral("F2"));
    const QString dialog = session.WaitForWindow(QStringLiteral("^Serial port$"));
    ASSERT_FALSE(dialog.isEmpty()) << "F2 opened the port dialog";
    ASSERT_TRUE(session.Activate(dialog));
    session.Key(QStringLiteral("alt+o"));
    ASSERT_TRUE(session.WaitForWindowGone(dialog));
    EXPECT_TRUE(peer.peerReadAvailable(std::chrono::milliseconds(300)).isEmpty());
}
