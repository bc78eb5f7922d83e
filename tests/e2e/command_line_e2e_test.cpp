/*
 * Starts the built program as a child process and checks what a shell would see: standard output,
 * standard error and how the process ended. Both tests go through one helper that strips the
 * display settings from the inherited environment, so the results do not depend on whether the
 * tests themselves run on a desktop. One test covers the options that are answered without a
 * display, the other the starts that need one and must end with a single error line.
 */
#include "XSession.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QByteArray NoDisplayLine = "quendal: no display; set DISPLAY or start it from a desktop\n";

// Check finished first: after a timeout the other fields describe a process that was killed, not
// one that ended by itself.
struct TRun {
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the real program as a user's shell would, without any display unless one is given.
TRun RunProgram(const QStringList &arguments, const QString &display = QString()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, because a value such as offscreen would let Qt start without any
    // display.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // An empty display leaves DISPLAY unset rather than set to an empty string.
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUENDAL_BINARY), arguments);
    TRun run;
    run.finished = process.waitForFinished(30000);
    // The second wait lets the killed process end before its status and output are read.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A display name no X server answers: neither a lock file nor a socket exists for it.
QString UnreachableDisplay() {
    // The search starts between 600 and 899, so test processes running side by side mostly start
    // apart: process 1234 gives 1234 % 300 = 34, hence :634 if that is free.
    int number = 600 + static_cast<int>(::getpid() % 300);
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
           QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
        ++number;
    }
    return QStringLiteral(":%1").arg(number);
}

} // namespace

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
    // canonicalPath resolves symbolic links and yields the folder of the binary, so the expected
    // manual path is absolute.
    const QString manual = QFileInfo(QStringLiteral(QUENDAL_BINARY)).canonicalPath() +
                           QStringLiteral("/docs/manual.html");
    struct Case {
        const char *name;
        QStringList arguments;
        QList<QByteArray> outHolds;
    } cases[] = {
        {"--help tells what the program is, where ports, slots, log and manual are",
         {QStringLiteral("--help")},
         {"Usage: quendal", "Quendal 1.0 release 0: a desktop tool for testing a serial",
          "QUENDAL_PORTS", "/quendal/ports", "SendItem01.txt", "APRO.LOG", manual.toUtf8()}},
        {"-h is --help", {QStringLiteral("-h")}, {"Usage: quendal", "QUENDAL_PORTS"}},
        {"--version prints the title with the version text",
         {QStringLiteral("--version")},
         {"Quendal 1.0 release 0\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = RunProgram(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, QByteArray()) << run.err.toStdString();
        for (const QByteArray &part : c.outHolds) {
            EXPECT_TRUE(run.out.contains(part)) << "missing " << part.toStdString() << " in\n"
                                                << run.out.toStdString();
        }
    }
    // The table only looks for parts of the output; this comparison also rules out anything
    // printed besides the version line.
    EXPECT_EQ(RunProgram({QStringLiteral("--version")}).out, QByteArray("Quendal 1.0 release 0\n"));
}

TEST(CommandLine, WithoutADisplayOneLineAndStatusOne) {
    struct Case {
        const char *name;
        QStringList arguments;
        QString display;
    } cases[] = {
        {"no DISPLAY at all", {}, QString()},
        {"other arguments are ignored",
         {QStringLiteral("--port"), QStringLiteral("x.txt")},
         QString()},
        {"a DISPLAY no server answers", {}, UnreachableDisplay()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = RunProgram(c.arguments, c.display);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << "no abort, no core dump";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, QByteArray());
        EXPECT_EQ(run.err, NoDisplayLine) << run.err.toStdString();
    }
}
