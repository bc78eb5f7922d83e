#include "HostileRfc2217Server.h"
#include "XSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

// The real program against remote servers that misbehave: whatever the server does, the window
// answers the keyboard and the mouse at once and the program keeps its memory.

namespace {

using Server = HostileRfc2217Server;
constexpr qint64 MaxResidentKiB = 80 * 1024;
// The port dialog, also while the port it opens as it comes up is still connecting.
const QString DialogName = QStringLiteral("^(Serial port|Connecting to port 1.*)$");

// The most resident memory the process had so far, in KiB (-1 when it cannot be read).
qint64 PeakResidentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Milliseconds until no visible window matches the pattern any more, or -1 after `timeoutMs`.
qint64 MillisecondsUntilGone(const XSession &session, const QString &pattern, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (session
                .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), pattern})
                .isEmpty()) {
            return timer.elapsed();
        }
        QThread::msleep(20);
    }
    return -1;
}

// Clicks the PORT button of the main window.
void ClickPort(const XSession &session, const QString &main) {
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("29"), QStringLiteral("13"), QStringLiteral("click"),
                 QStringLiteral("1")});
}

} // namespace

// A server that floods the port while it opens: the dialog says the port is connecting, the
// opening fails within the server's answer time, the dialog answers a key at once, and the
// program keeps its memory.
TEST(HostileEndToEnd, AFloodDuringTheOpeningNeitherFreezesTheDialogNorFillsMemory) {
    Server::Options options;
    options.Megabytes = 600;
    Server server(Server::Behaviour::FloodDuringOpen, options);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Last, so that the program ends before its server and folder go.
    XSession session;
    REQUIRE_X_SESSION(session);
    QProcess *program =
        session.StartProgram(QStringLiteral(QUENDAL_BINARY), folder.path(), server.url());
    const QString dialog = session.WaitForWindow(QStringLiteral("^Serial port$"));
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(session.Activate(dialog));
    session.Key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() >= 1; }, 30000))
        << "Space in the dialog connected to the server";
    EXPECT_FALSE(session.WaitForWindow(QStringLiteral("^Connecting to port 1"), 5000).isEmpty())
        << "the dialog says the port is connecting";
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(session.WaitForWindow(QStringLiteral("^ Other use 1com port!!$"), 15000).isEmpty())
        << "the opening failed";
    EXPECT_LT(clock.elapsed(), 4000) << "the opening gave up in the server's answer time";
    const qint64 peak = PeakResidentKiB(program->processId());
    EXPECT_GT(peak, 0);
    // The address sanitizer's own memory (shadow, quarantine) would be counted too.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak, MaxResidentKiB);
#endif
    session.Key(QStringLiteral("Escape"));
    const qint64 gone = MillisecondsUntilGone(session, QStringLiteral("Other use"), 5000);
    EXPECT_GE(gone, 0) << "Escape closed the dialog";
    EXPECT_LT(gone, 1500);
}

// The port's server went away and something that accepts and never answers took its place:
// while the program keeps trying to reach the port, PORT and the close button answer at once.
TEST(HostileEndToEnd, ASilentServerOnTheWayBackLeavesTheWindowAnswering) {
    Server::Options good;
    good.AnswerDelay = std::chrono::milliseconds(0);
    auto server = std::make_unique<Server>(Server::Behaviour::SlowAnswers, good);
    const int port = server->port();
    const QString url = server->url();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    XSession session;
    REQUIRE_X_SESSION(session);
    QProcess *program = session.StartProgram(QStringLiteral(QUENDAL_BINARY), folder.path(), url);
    const QString main = session.ChoosePortOneAt9600([&] { return server->connections() >= 1; });
    ASSERT_FALSE(main.isEmpty());

    server.reset();
    Server::Options silentOptions;
    silentOptions.Port = port;
    Server silent(Server::Behaviour::SilentListener, silentOptions);
    // The program tries again and waits for an answer that never comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.connections() >= 2; }, 30000));

    QElapsedTimer clock;
    clock.start();
    ClickPort(session, main);
    const QString dialog = session.WaitForWindow(DialogName, 10000);
    ASSERT_FALSE(dialog.isEmpty()) << "PORT opened the dialog";
    EXPECT_LT(clock.elapsed(), 1500) << "the dialog came at once";
    ASSERT_TRUE(session.Activate(dialog));
    session.Key(QStringLiteral("Escape"));
    ASSERT_TRUE(session.WaitForWindowGone(dialog)) << "Escape closed the dialog";

    ASSERT_TRUE(session.Activate(main));
    clock.restart();
    session.Key(QStringLiteral("alt+F4"));
    EXPECT_TRUE(program->waitForFinished(5000)) << "the close button closed the program";
    EXPECT_LT(clock.elapsed(), 1500);
}

// A server that takes nearly two seconds for every answer: the port opens meanwhile without
// holding the window, and O.K. in the dialog closes it at once.
TEST(HostileEndToEnd, ASlowServerDoesNotHoldTheDialog) {
    Server server(Server::Behaviour::SlowAnswers);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    XSession session;
    REQUIRE_X_SESSION(session);
    session.StartProgram(QStringLiteral(QUENDAL_BINARY), folder.path(), server.url());
    // The opening programs the line as confirmed: 9600 baud.
    auto at9600 = [&] {
        for (const auto &command : server.commands()) {
            if (command.first == 1 && command.second == std::string("\0\0\x25\x80", 4)) {
                return true;
            }
        }
        return false;
    };
    const QString main =
        session.ChoosePortOneAt9600([&] { return server.connections() >= 1; }, at9600);
    ASSERT_FALSE(main.isEmpty()) << "O.K. closed the dialog while the port was connecting";

    ClickPort(session, main);
    const QString dialog = session.WaitForWindow(DialogName, 10000);
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(session.Activate(dialog));
    // The baud group, one step down from 9600 to 19200, O.K.
    session.Key(QStringLiteral("Tab"));
    session.Key(QStringLiteral("Down"));
    QElapsedTimer clock;
    clock.start();
    session.Key(QStringLiteral("alt+o"));
    const qint64 gone = MillisecondsUntilGone(session, DialogName, 10000);
    EXPECT_GE(gone, 0);
    EXPECT_LT(clock.elapsed(), 1500) << "O.K. closed the dialog at once";
}
