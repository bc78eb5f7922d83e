#include "ScreenCheck.h"
#include "VirtualCable.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Processor time a process has used so far, in seconds (user and system, all its threads).
double ProcessCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The name in brackets may hold blanks; the fields after it are counted from its end.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace

// The real program on a virtual cable: the cable is pulled and plugged back in, and the program
// takes it back by itself; a text from the send box then gets its answer onto the hex board.
TEST(ReplugEndToEnd, PullAndReplugThenSendAndSeeTheAnswer) {
    if (!VirtualCable::Problem().isEmpty()) {
        GTEST_SKIP() << VirtualCable::Problem().toStdString();
    }
    XSession session;
    if (!session.Problem().isEmpty()) {
        GTEST_SKIP() << session.Problem().toStdString();
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    VirtualCable cable(folder.filePath(QStringLiteral("ttyV0")));
    ASSERT_TRUE(cable.Plug());
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    QProcess *running = session.StartProgram(program, folder.path(), cable.LinkPath());
    const QString out = QStringLiteral(E2E_OUTPUT_DIR "/");

    auto mainWindows = [&] {
        return session
            .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), QStringLiteral("^Quendal 1.0 release 0$")})
            .split('\n', Qt::SkipEmptyParts)
            .size();
    };

    // Port 1, then the baud group four steps up to 9600, O.K.
    const QString main = session.ChoosePortOneAt9600();
    ASSERT_FALSE(main.isEmpty()) << "the port dialog and then the window come up";
    const QPoint origin = session.WindowOrigin(main);
    const QImage usual =
        StatusText(QStringLiteral("com1, 9600, 8 data bits, none parity, 1 stop bit"));
    EXPECT_LT(Distance(session.Screenshot(), origin + QPoint(62, 11), usual), 6.0);

    cable.Pull();
    QThread::msleep(1000);
    QImage screen = session.Screenshot(out + QStringLiteral("replug_pulled.png"));
    // The window is narrower than the whole text; its start is what shows.
    const QImage told = StatusText(QStringLiteral("com1: %1 was unplugged;").arg(cable.LinkPath()));
    EXPECT_LT(Distance(screen, origin + QPoint(62, 11), told), 6.0)
        << "the status line says the device is gone (see replug_pulled.png)";
    EXPECT_EQ(mainWindows(), 1) << "no message box";
    EXPECT_EQ(BoardPixels(screen, origin, qRgb(220, 102, 0)), 0);

    const double before = ProcessCpuSeconds(running->processId());
    QThread::msleep(3000);
    const double used = ProcessCpuSeconds(running->processId()) - before;
    std::printf("processor time while waiting 3 s for the device: %.3f s\n", used);
    EXPECT_LT(used, 0.15) << "the program sleeps while it waits";

    ASSERT_TRUE(cable.Plug());
    QThread::msleep(2000);
    screen = session.Screenshot(out + QStringLiteral("replug_back.png"));
    EXPECT_LT(Distance(screen, origin + QPoint(62, 11), usual), 6.0)
        << "the usual status line is back (see replug_back.png)";

    // From the send box: PING^M goes out, the far end answers, the answer shows orange.
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("150"), QStringLiteral("540"), QStringLiteral("click"),
                 QStringLiteral("1")});
    QThread::msleep(250);
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                 QStringLiteral("PING^M")});
    session.Key(QStringLiteral("Return"));
    EXPECT_EQ(cable.Read(5, std::chrono::seconds(5)), QByteArray("PING\r"));
    cable.Write("PONG\r\n");
    QThread::msleep(800);
    screen = session.Screenshot(out + QStringLiteral("replug_answer.png"));
    EXPECT_GT(BoardPixels(screen, origin, qRgb(220, 102, 0)), 100)
        << "orange received cells (see replug_answer.png)";
    EXPECT_EQ(running->state(), QProcess::Running);
}
