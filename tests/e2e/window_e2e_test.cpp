#include "PtyPair.h"
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Places in the window's client area, at its designed size.
const QPoint TerminalPoint(150, 350);
const QPoint SendBoxPoint(150, 540);
QPoint SlotButton(int slot) { return {-1 + 22 * (slot - 1) + 2 + 11, 465}; }

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SESSION(session);
        ASSERT_TRUE(folder.isValid());
        // The peer's hang-up shows from now on whether a program has the device open.
        peer.releaseDevice();
    }

    // A copy of the program in a folder of its own, so its slot files stay there.
    QString ProgramIn(const QString &path) {
        QDir().mkpath(path);
        const QString copy = QDir(path).filePath(QStringLiteral("quendal"));
        if (!QFile::exists(copy)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), copy));
        }
        return copy;
    }

    QProcess *Start(const QString &path) {
        return session.StartProgram(ProgramIn(path), path,
                                    QString::fromStdString(peer.devicePath()));
    }

    void Key(const QString &keys) { session.Key(keys); }
    void Type(const QString &text) {
        session.Xdo(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }
    // The click reaches the program before any key pressed after it: the X server delivers both
    // in the order they were made.
    void Click(const QString &window, QPoint at) {
        session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                     QStringLiteral("1")});
    }

    // Picks port 1 in the port dialog with Space, waits for the device to be opened, and
    // confirms with Alt+O; returns the main window's id once it has the input focus.
    QString ChoosePortOne() {
        const QString main = session.ChoosePortOne({0, [this] { return peer.deviceOpen(); }, {}});
        if (main.isEmpty()) {
            return main;
        }
        // The window asks for its first activation itself as well; the dialog still comes once.
        // Any second dialog would come from the activation that has just been seen to happen.
        EXPECT_TRUE(session.WaitForWindow(QStringLiteral("^Serial port$"), 1500).isEmpty())
            << "the port dialog came up a second time";
        return main;
    }

    // The line and the folder outlive the session: the programs are ended before their device
    // and folder go, so none of them waits for the device to come back (and takes another
    // test's device that gets its name meanwhile) or writes into a removed folder.
    QTemporaryDir folder;
    PtyPair peer;
    XSession session;
};

// Pixels of the terminal pane that are not black.
int LitTerminalPixels(const QImage &screen, QPoint origin) {
    int lit = 0;
    for (int y = origin.y() + 269; y < origin.y() + 449; ++y) {
        for (int x = origin.x() + 5; x < origin.x() + 352; ++x) {
            if (qGray(screen.pixel(x, y)) > 96) {
                ++lit;
            }
        }
    }
    return lit;
}

} // namespace

TEST_F(EndToEnd, DialogTerminalAndASecondCopy) {
    const QString first = folder.filePath(QStringLiteral("first"));
    Start(first);
    const QString main = ChoosePortOne();
    ASSERT_FALSE(main.isEmpty());
    const QPoint origin = session.WindowOrigin(main);

    Click(main, TerminalPoint);
    Type(QStringLiteral("hi"));
    EXPECT_EQ(peer.peerRead(2, std::chrono::seconds(30)), QByteArray("hi"));

    const int before = LitTerminalPixels(session.Screenshot(), origin);
    peer.peerWrite("HELLO FROM THE PEER\r\n0123456789\r\n");
    int lit = before;
    EXPECT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) {
            lit = LitTerminalPixels(screen, origin);
            return lit > before + 100;
        },
        QStringLiteral(E2E_OUTPUT_DIR "/e2e_terminal.png")))
        << "received text shows in the terminal pane: " << lit << " lit pixels, " << before
        << " before (see e2e_terminal.png)";

    // A second copy that tries the same port is told it is in use.
    Start(folder.filePath(QStringLiteral("second")));
    const QString dialog = session.WaitForWindow(QStringLiteral("^Serial port$"));
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(session.Activate(dialog));
    Key(QStringLiteral("space"));
    EXPECT_FALSE(session.WaitForWindow(QStringLiteral("^ Other use 1com port!!$")).isEmpty());
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_in_use.png"));
}

TEST_F(EndToEnd, SlotTextSurvivesARestartAndIsSentByEnter) {
    const QString path = folder.filePath(QStringLiteral("slots"));
    QProcess *program = Start(path);
    QString main = ChoosePortOne();
    ASSERT_FALSE(main.isEmpty());
    Click(main, SlotButton(2));
    Click(main, SendBoxPoint);
    Type(QStringLiteral("AT^M"));
    // The window manager closes the window with the focus; the typed keys reach the program
    // before the close does.
    ASSERT_TRUE(session.Activate(main));
    Key(QStringLiteral("alt+F4"));
    ASSERT_TRUE(program->waitForFinished(30000)) << "the window closes on Alt+F4";
    QFile slot(QDir(path).filePath(QStringLiteral("SendItem02.txt")));
    ASSERT_TRUE(slot.open(QIODevice::ReadOnly));
    EXPECT_EQ(slot.readAll(), QByteArray("AT^M"));

    Start(path);
    main = ChoosePortOne();
    ASSERT_FALSE(main.isEmpty());
    Click(main, SlotButton(2));
    Click(main, SendBoxPoint);
    Key(QStringLiteral("Return"));
    EXPECT_EQ(peer.peerRead(3, std::chrono::seconds(30)), QByteArray("AT\r"));
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_sent.png"));
}

// A logout, a shutdown, `kill` or Ctrl+C in the terminal closes the window as its close button
// does: the slot typed into is saved and the port's log is written.
TEST_F(EndToEnd, TerminateSignalsCloseTheWindowAsTheCloseButtonDoes) {
    struct Case {
        const char *name;
        int signal;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        QProcess *program = Start(path);
        const QString main = ChoosePortOne();
        ASSERT_FALSE(main.isEmpty());
        Click(main, SlotButton(3));
        Click(main, SendBoxPoint);
        Type(QStringLiteral("ATZ"));
        // Enter sends the box and leaves it as it is: once the peer has the bytes, the box holds
        // the typed text.
        Key(QStringLiteral("Return"));
        ASSERT_EQ(peer.peerRead(3, std::chrono::seconds(30)), QByteArray("ATZ"));
        ASSERT_EQ(::kill(static_cast<pid_t>(program->processId()), c.signal), 0);
        ASSERT_TRUE(program->waitForFinished(30000)) << "the window closes";
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
        QFile slot(QDir(path).filePath(QStringLiteral("SendItem03.txt")));
        ASSERT_TRUE(slot.open(QIODevice::ReadOnly)) << "the current slot is saved";
        EXPECT_EQ(slot.readAll(), QByteArray("ATZ"));
        EXPECT_TRUE(QFile::exists(QDir(path).filePath(QStringLiteral("APRO.LOG"))))
            << "closing the port wrote the log";
    }
}

// A signal that comes while a refused save's box is up ends the program without waiting on the
// box, and the text that could not be saved is kept in a recovery file.
TEST_F(EndToEnd, ATerminateSignalDuringARefusedSaveKeepsTheTextAndWaitsOnNoBox) {
    const QString path = folder.filePath(QStringLiteral("refused"));
    const QString program = ProgramIn(path);
    const QString slot = QDir(path).filePath(QStringLiteral("SendItem01.txt"));
    {
        QFile file(slot);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    // No write permission at all: refused to the superuser too.
    ASSERT_TRUE(QFile::setPermissions(slot, QFileDevice::ReadOwner));
    const QString state = folder.filePath(QStringLiteral("state"));
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    QProcess *running = Start(path);
    qputenv("XDG_STATE_HOME", oldState);
    const QString main = ChoosePortOne();
    ASSERT_FALSE(main.isEmpty());
    Click(main, SendBoxPoint);
    Key(QStringLiteral("ctrl+End"));
    Type(QStringLiteral(" typed"));
    Click(main, SlotButton(3));
    // The error box carries the program's title, as the window does.
    QElapsedTimer timer;
    timer.start();
    while (session
               .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Quendal ")})
               .split('\n')
               .size() < 2) {
        ASSERT_LT(timer.elapsed(), 30000) << "the refusal's box comes up";
        QThread::msleep(50);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(running->processId()), SIGTERM), 0);
    ASSERT_TRUE(running->waitForFinished(30000)) << "nothing waits on the box";
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
    QFile file(slot);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("kept"));
    const QFileInfoList kept = QDir(state + QStringLiteral("/quendal")).entryInfoList(QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile recovery(kept.first().filePath());
    ASSERT_TRUE(recovery.open(QIODevice::ReadOnly));
    EXPECT_EQ(recovery.readAll(), QByteArray("kept typed"));
    QFile::setPermissions(slot, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A signal that comes while the port dialog is up ends the program too.
TEST_F(EndToEnd, ATerminateSignalClosesTheDialogAndTheWindow) {
    QProcess *program = Start(folder.filePath(QStringLiteral("dialog")));
    ASSERT_FALSE(session.WaitForWindow(QStringLiteral("^Serial port$")).isEmpty());
    ASSERT_EQ(::kill(static_cast<pid_t>(program->processId()), SIGTERM), 0);
    ASSERT_TRUE(program->waitForFinished(30000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
}

// xvfb-run gives a bare display: no window manager activates the new window, so the program
// must ask for its first activation itself for the port dialog to come up.
TEST(EndToEndBareDisplay, PortDialogComesUpWithoutAWindowManager) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    XSession session(XSession::WithoutWindowManager);
    REQUIRE_X_SESSION(session);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    session.StartProgram(program, folder.path(), QString::fromStdString(peer.devicePath()));
    const QString main = session.WaitForWindow(QStringLiteral("^Quendal 1.0 release 0$"));
    ASSERT_FALSE(main.isEmpty());
    // Window-manager rules match the class, which stays the same from release to release.
    QProcess xprop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), session.Display());
    xprop.setProcessEnvironment(environment);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), main, QStringLiteral("WM_CLASS")});
    ASSERT_TRUE(xprop.waitForFinished(10000));
    EXPECT_EQ(xprop.readAllStandardOutput().trimmed(),
              QByteArray(R"(WM_CLASS(STRING) = "quendal", "Quendal")"));
    EXPECT_FALSE(session.WaitForWindow(QStringLiteral("^Serial port$")).isEmpty())
        << "the port dialog comes up by itself (see e2e_bare_display.png)";
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/e2e_bare_display.png"));
}
