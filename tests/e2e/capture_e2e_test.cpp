#include "CaptureLog.h"
#include "PtyPair.h"
#include "ScreenCheck.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A capture as a user makes one: the board's menu, the file dialog, bytes both ways, the menu
// again to stop; then the files hold what went over the line.
TEST(CaptureEndToEnd, ABoardMenuCaptureKeepsBothDirections) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    peer.releaseDevice();
    // Last, so that the program ends before its device and folder go.
    XSession session;
    REQUIRE_X_SESSION(session);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    QProcess *running =
        session.StartProgram(program, folder.path(), QString::fromStdString(peer.devicePath()));
    // Whether the program holds a file of the capture open.
    auto holdsCapture = [&] {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(running->processId());
        for (const QFileInfo &fd :
             QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget().startsWith(folder.filePath(QStringLiteral("bench.")))) {
                return true;
            }
        }
        return false;
    };
    const QString main = session.ChoosePortOneAt9600([&] { return peer.deviceOpen(); });
    ASSERT_FALSE(main.isEmpty());
    const QString base = folder.filePath(QStringLiteral("bench"));
    // The program's windows on the screen (matched by class: a menu has no name of its own that
    // the search sees); the board's menu is one more while it is up.
    auto shownWindows = [&] {
        return session
            .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--classname"), QStringLiteral("^quendal$")})
            .split('\n', Qt::SkipEmptyParts)
            .size();
    };
    // Opens the board's menu as a user does (a click gives the board the focus, the right button
    // brings the menu) and waits for it, so that the key that follows reaches the menu.
    auto openBoardMenu = [&] {
        ASSERT_TRUE(session.Activate(main));
        const qsizetype before = shownWindows();
        for (const char *button : {"1", "3"}) {
            session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                         QStringLiteral("150"), QStringLiteral("150"), QStringLiteral("click"),
                         QString::fromLatin1(button)});
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownWindows() > before; }, 30000))
            << "the board's menu comes up";
    };

    // Starts a capture into `name` from the board's menu and the file dialog.
    auto startCapture = [&](const QString &name) {
        openBoardMenu();
        session.Key(QStringLiteral("p"));
        const QString dialog = session.WaitForWindow(QStringLiteral("^Start capture$"));
        ASSERT_FALSE(dialog.isEmpty()) << "the file dialog comes up";
        ASSERT_TRUE(session.Activate(dialog));
        // The name field has the focus, the offered name selected.
        session.Key(QStringLiteral("ctrl+a"));
        session.Xdo(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), name});
        session.Key(QStringLiteral("Return"));
        ASSERT_TRUE(QTest::qWaitFor(holdsCapture, 30000)) << "the capture starts";
    };

    startCapture(base);
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/capture_running.png"));

    const QByteArray fromPeer("\x02hello from the device\x03\xff\x80", 25);
    peer.peerWrite(fromPeer);
    ASSERT_TRUE(session.Activate(main));
    // The send box: its text is sent with Enter.
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("150"), QStringLiteral("540"), QStringLiteral("click"),
                 QStringLiteral("1")});
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                 QStringLiteral("AT~0D")});
    session.Key(QStringLiteral("Return"));
    ASSERT_EQ(peer.peerRead(3, std::chrono::seconds(30)), QByteArray("AT\r"));
    // Both reach the files within about a second, while the capture runs.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ReadFile(base + QStringLiteral(".rx")) == fromPeer; }, 30000));

    openBoardMenu();
    session.Key(QStringLiteral("p"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !holdsCapture(); }, 30000))
        << "the capture stops, its files closed";
    QString problem;
    TCaptureLog log;
    log = ParseCaptureLog(ReadFile(base + QStringLiteral(".log")), &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    QByteArray received;
    QByteArray sent;
    for (const TCaptureLine &line : log.Lines) {
        if (!line.IsEvent) {
            (line.Direction == TPortTap::TDirection::Received ? received : sent) += line.Bytes;
        }
    }
    EXPECT_EQ(received, fromPeer);
    EXPECT_EQ(sent, QByteArray("AT\r"));
    EXPECT_TRUE(log.State.contains(QString::fromStdString(peer.devicePath())))
        << log.State.toStdString();
    EXPECT_EQ(ReadFile(base + QStringLiteral(".rx")), fromPeer);
    session.Screenshot(QStringLiteral(E2E_OUTPUT_DIR "/capture_stopped.png"));

    // A second capture, ended by a terminate signal as soon as the program has read the last
    // bytes: both files are complete all the same.
    const QString second = folder.filePath(QStringLiteral("bench.second"));
    startCapture(second);
    const QByteArray last(4000, 'z');
    peer.peerWrite(last);
    // The program has read them once the board shows them: 4000 cells fill it with orange.
    const QPoint origin = session.WindowOrigin(main);
    ASSERT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) { return BoardPixels(screen, origin, qRgb(220, 102, 0)) > 3000; },
        QStringLiteral(E2E_OUTPUT_DIR "/capture_last.png")))
        << "the program reads the bytes and shows them";
    ASSERT_EQ(::kill(static_cast<pid_t>(running->processId()), SIGTERM), 0);
    ASSERT_TRUE(running->waitForFinished(30000));
    EXPECT_EQ(ReadFile(second + QStringLiteral(".rx")), last);
    const TCaptureLog secondLog =
        ParseCaptureLog(ReadFile(second + QStringLiteral(".log")), &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    QByteArray logged;
    for (const TCaptureLine &line : secondLog.Lines) {
        if (!line.IsEvent) {
            logged += line.Bytes;
        }
    }
    EXPECT_EQ(logged, last);
}
