#include "ScreenCheck.h"
#include "VirtualCable.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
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
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    VirtualCable cable(folder.filePath(QStringLiteral("ttyV0")));
    // Last, so that the program ends before its device and folder go.
    XSession session;
    REQUIRE_X_SESSION(session);
    ASSERT_TRUE(cable.Plug());
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    QProcess *running = session.StartProgram(program, folder.path(), cable.LinkPath());
    const qint64 pid = running->processId();
    const QString out = QStringLiteral(E2E_OUTPUT_DIR "/");

    auto mainWindows = [&] {
        return session
            .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), QStringLiteral("^Quendal 1.0 release 0$")})
            .split('\n', Qt::SkipEmptyParts)
            .size();
    };

    // Port 1, then the baud group four steps up to 9600, O.K.
    const QString main = session.ChoosePortOneAt9600([&] { return cable.HeldBy(pid); });
    ASSERT_FALSE(main.isEmpty()) << "the port dialog and then the window come up";
    const QPoint origin = session.WindowOrigin(main);
    // Waits for the status line to read as `text`, all of it: each text fits the window's
    // designed width.
    auto statusReads = [&](const QString &text, const QString &file) {
        const QImage expected = StatusText(text);
        double distance = 0;
        const bool reads = session.WaitForScreen(
            [&](const QImage &screen) {
                distance = Distance(screen, origin + QPoint(62, 11), expected);
                return distance < 6.0;
            },
            out + file);
        return reads ? ::testing::AssertionSuccess()
                     : ::testing::AssertionFailure()
                           << "the status line does not read \"" << text.toStdString()
                           << "\" (distance " << distance << ", see " << file.toStdString() << ")";
    };
    const QString usual = QStringLiteral("com1, 9600, 8 data bits, none parity, 1 stop bit");
    EXPECT_TRUE(statusReads(usual, QStringLiteral("replug_chosen.png")));

    cable.Pull();
    EXPECT_TRUE(statusReads(QStringLiteral("com1 went away; waiting for it to come back"),
                            QStringLiteral("replug_pulled.png")))
        << "the status line says the device is gone";
    EXPECT_EQ(mainWindows(), 1) << "no message box";
    EXPECT_EQ(
        BoardPixels(QImage(out + QStringLiteral("replug_pulled.png")), origin, qRgb(220, 102, 0)),
        0);

    // A span of time to measure over, not a wait for anything: the program is idle meanwhile.
    const double before = ProcessCpuSeconds(pid);
    QThread::msleep(3000);
    const double used = ProcessCpuSeconds(pid) - before;
    std::printf("processor time while waiting 3 s for the device: %.3f s\n", used);
    EXPECT_LT(used, 0.15) << "the program sleeps while it waits";

    ASSERT_TRUE(cable.Plug());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cable.HeldBy(pid); }, 30000))
        << "the program opened the device again";
    EXPECT_TRUE(statusReads(usual, QStringLiteral("replug_back.png")))
        << "the usual status line is back";

    // From the send box: PING^M goes out, the far end answers, the answer shows orange.
    ASSERT_TRUE(session.Activate(main));
    session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                 QStringLiteral("150"), QStringLiteral("540"), QStringLiteral("click"),
                 QStringLiteral("1")});
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                 QStringLiteral("PING^M")});
    session.Key(QStringLiteral("Return"));
    EXPECT_EQ(cable.Read(5, std::chrono::seconds(30)), QByteArray("PING\r"));
    cable.Write("PONG\r\n");
    int orange = 0;
    EXPECT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) {
            orange = BoardPixels(screen, origin, qRgb(220, 102, 0));
            return orange > 100;
        },
        out + QStringLiteral("replug_answer.png")))
        << "orange received cells: " << orange << " pixels (see replug_answer.png)";
    EXPECT_EQ(running->state(), QProcess::Running);
}
