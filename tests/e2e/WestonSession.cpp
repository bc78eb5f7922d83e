/*
 * Runs a weston compositor in a private runtime folder, starts programs as its clients and reads
 * back what it shows. The constructor returns once the scene graph can be fetched, or records why
 * it gave up, so a test has to look at Missing() and Problem() before anything else. Shows(),
 * Place() and WaitFor() each fetch a fresh scene graph as text and search it with a regular
 * expression, with no state kept between calls. The session owns the processes it starts and stops
 * the programs before the compositor they depend on.
 */
#include "WestonSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// How long the compositor may take to come up on a loaded machine before the test fails.
constexpr int StartTimeoutMs = 60000;

// Asks politely first and kills after 3 s, so a stuck process costs about 6 s at most. Null and
// finished processes are skipped, which lets the destructor run after a constructor that returned
// early.
void Stop(QProcess *process) {
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

} // namespace

WestonSession::WestonSession(const QString &xDisplay) {
    // A missing tool sets both texts: REQUIRE_WESTON looks at Missing() first and skips the test,
    // where a problem alone would fail it.
    for (const char *tool : {"weston", "weston-debug"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_missing = QStringLiteral("%1 is not installed (scripts/setup --test installs weston)")
                            .arg(QString::fromLatin1(tool));
            m_problem = m_missing;
            return;
        }
    }
    if (!m_runtime.isValid()) {
        m_problem = QStringLiteral("no runtime folder for the compositor");
        return;
    }
    // Wayland wants its runtime folder private to the user.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_socket = QStringLiteral("quendal-test-%1").arg(::getpid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Without --debug the compositor would not answer weston-debug, on which the readiness check
    // and the window queries rest. An idle time of 0 keeps it from blanking the output during a
    // long test, and pixman renders without a GPU.
    QStringList arguments{QStringLiteral("--socket=") + m_socket, QStringLiteral("--debug"),
                          QStringLiteral("--idle-time=0"),        QStringLiteral("--use-pixman"),
                          QStringLiteral("--width=1024"),         QStringLiteral("--height=768")};
    if (xDisplay.isEmpty()) {
        environment.remove(QStringLiteral("DISPLAY"));
        arguments << QStringLiteral("--backend=headless-backend.so");
    } else {
        environment.insert(QStringLiteral("DISPLAY"), xDisplay);
        arguments << QStringLiteral("--backend=x11-backend.so");
    }
    m_weston = std::make_unique<QProcess>();
    m_weston->setProcessEnvironment(environment);
    // Its log says why when it does not come up; it is not read otherwise.
    m_weston->setStandardOutputFile(m_runtime.filePath(QStringLiteral("weston.log")));
    // Append is needed because both channels share one file, and the default mode would truncate
    // it.
    m_weston->setStandardErrorFile(m_runtime.filePath(QStringLiteral("weston.log")),
                                   QIODevice::Append);
    m_weston->start(QStringLiteral("weston"), arguments);

    // Ready once its debug protocol answers: the shell is loaded by then.
    QElapsedTimer timer;
    timer.start();
    // An empty graph means "not ready yet". A weston that failed to start or has exited is noticed
    // through its state, without waiting for the time limit. Each query may itself take some 10 s,
    // so the limit can be overrun by that much.
    while (SceneGraph().isEmpty()) {
        if (m_weston->state() == QProcess::NotRunning) {
            QFile log(m_runtime.filePath(QStringLiteral("weston.log")));
            log.open(QIODevice::ReadOnly);
            // The log goes in with the last arg(), so a percent sign followed by a digit in it is
            // not taken for a placeholder.
            m_problem = QStringLiteral("weston ended before it took clients (exit code %1):\n%2")
                            .arg(m_weston->exitCode())
                            .arg(QString::fromLocal8Bit(log.readAll().right(2000)));
            return;
        }
        if (timer.elapsed() > StartTimeoutMs) {
            m_problem = QStringLiteral("weston did not take clients within %1 s")
                            .arg(StartTimeoutMs / 1000);
            return;
        }
        QThread::msleep(50);
    }
}

WestonSession::~WestonSession() {
    for (auto &program : m_programs) {
        Stop(program.get());
    }
    Stop(m_weston.get());
}

// The returned process stays owned by the session; its address holds when m_programs grows, since
// the vector stores pointers. A program that does not start records a test failure, but the
// pointer is still returned and is not null.
QProcess *WestonSession::StartProgram(const QString &binary, const QString &folder,
                                      const QString &ports) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QUENDAL_PORTS"), ports);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(binary, {});
    EXPECT_TRUE(process->waitForStarted(StartTimeoutMs))
        << binary.toStdString() << ": " << process->errorString().toStdString();
    m_programs.push_back(std::move(process));
    return m_programs.back().get();
}

QString WestonSession::SceneGraph() const {
    QProcess debug;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    debug.setProcessEnvironment(environment);
    debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!debug.waitForFinished(10000) || debug.exitStatus() != QProcess::NormalExit ||
        debug.exitCode() != 0) {
        // After a timeout the client is still running, so it is ended before its QProcess goes out
        // of scope.
        debug.kill();
        debug.waitForFinished(1000);
        return QString();
    }
    return QString::fromLocal8Bit(debug.readAllStandardOutput());
}

bool WestonSession::Screenshot(const QString &saveAs) const {
    // The screenshooter writes wayland-screenshot-<time>.png into its working folder.
    QTemporaryDir shots;
    QProcess shooter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    shooter.setProcessEnvironment(environment);
    shooter.setWorkingDirectory(shots.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shots.isValid() || !shooter.waitForFinished(10000) || shooter.exitCode() != 0) {
        return false;
    }
    const QStringList taken = QDir(shots.path()).entryList({QStringLiteral("*.png")});
    // QFile::copy() refuses to overwrite, so an earlier picture has to go first.
    QFile::remove(saveAs);
    return taken.size() == 1 && QFile::copy(QDir(shots.path()).filePath(taken.first()), saveAs);
}

// The comma after the PID keeps 42 from matching 421, and the quotes keep "port" from matching
// 'Serial port'. A scene graph that could not be fetched is empty and matches nothing, so it
// counts as not shown, also for a WaitFor() with `shown` false.
bool WestonSession::Shows(const QString &title, qint64 pid) const {
    // A view's line names its process and, for a top-level surface of the desktop shell, its
    // title in quotes: "View 0 (role xdg_toplevel, PID 42, top-level window 'Serial port' …".
    const QString pattern = QStringLiteral("^\\s*View .*PID %1,.*'%2'")
                                .arg(pid > 0 ? QString::number(pid) : QStringLiteral("\\d+"),
                                     QRegularExpression::escape(title));
    return QRegularExpression(pattern, QRegularExpression::MultilineOption)
        .match(SceneGraph())
        .hasMatch();
}

// Unlike in Shows(), a pid of 0 does not stand for any process here.
QRect WestonSession::Place(const QString &title, qint64 pid) const {
    // The view's line is followed by its "position: (x, y) -> (x2, y2)" line.
    const QRegularExpression view(
        QStringLiteral("^\\s*View .*PID %1,.*'%2'.*\\n\\s*position: \\((-?\\d+), (-?\\d+)\\) -> "
                       "\\((-?\\d+), (-?\\d+)\\)")
            .arg(pid)
            .arg(QRegularExpression::escape(title)),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = view.match(SceneGraph());
    if (!match.hasMatch()) {
        return QRect();
    }
    // The graph's second corner lies just outside the view, while QRect takes the last pixel
    // inside, hence the - 1: (100, 50) -> (400, 250) gives a width of 399 - 100 + 1 = 300 and a
    // height of 200.
    return QRect(QPoint(match.captured(1).toInt(), match.captured(2).toInt()),
                 QPoint(match.captured(3).toInt() - 1, match.captured(4).toInt() - 1));
}

bool WestonSession::WaitFor(const QString &title, qint64 pid, bool shown, int timeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (Shows(title, pid) == shown) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}
