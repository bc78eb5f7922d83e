/*
 * Runs a virtual X server, with a window manager if asked for, and drives programs on it as a user
 * would. The constructor brings up the server, learns its display number and then waits for the
 * manager; a step that fails leaves its reason in m_problem and ends the set-up there. After that
 * each query or key press is a short-lived tool process pointed at the display, and the waiting
 * methods repeat such calls until a condition holds or time runs out. ChoosePortOne() combines
 * them into a walk through the port dialog to the main window. The destructor stops the server
 * last.
 */
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// How long the servers may take to come up on a loaded machine before the test fails.
constexpr int StartTimeoutMs = 60000;

// Shared by the processes that are clients of the display. Removing WAYLAND_DISPLAY and naming xcb
// keeps a Qt program off the Wayland desktop the tests may be started from.
QProcessEnvironment DisplayEnvironment(const QString &display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// Accepts null, as m_windowManager is in a session without a manager. Kills a process that ignores
// the request for 3 s.
void Stop(QProcess *process) {
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

// Runs a tool on the display; returns its standard output, or nothing when it failed.
QString RunOn(const QString &display, const QString &tool, const QStringList &arguments) {
    QProcess process;
    process.setProcessEnvironment(DisplayEnvironment(display));
    process.start(tool, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The value of a "Name: value" line in xwininfo's output.
QString Field(const QString &text, const QString &name) {
    // The first line that starts with `name` wins, and the name includes its colon: "Map State:"
    // turns "  Map State: IsViewable" into "IsViewable". Without such a line the result is empty.
    for (const QString &line : text.split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(name)) {
            return trimmed.mid(name.size()).trimmed();
        }
    }
    return QString();
}

} // namespace

XSession::XSession(TWindowManager manager, QSize screen) {
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_missing = QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool);
            m_problem = m_missing;
            return;
        }
    }
    // The server picks a display number nobody uses and writes it to its standard output once
    // it takes connections: no race with another test choosing the same number, and no guess
    // at when it is ready.
    m_server = std::make_unique<QProcess>();
    // Errors go through to the test's own output, while standard output stays readable here for
    // the display number.
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    // The number may arrive in pieces, so it is complete only at the newline: reading "1" and then
    // "05\n" must give :105 and not :1.
    while (!number.endsWith('\n')) {
        if (m_server->state() == QProcess::NotRunning) {
            m_problem = QStringLiteral("Xvfb ended before it took connections (%1)")
                            .arg(m_server->error() == QProcess::FailedToStart
                                     ? m_server->errorString()
                                     : QStringLiteral("exit code %1").arg(m_server->exitCode()));
            return;
        }
        if (timer.elapsed() > StartTimeoutMs) {
            m_problem = QStringLiteral("Xvfb did not take connections within %1 s")
                            .arg(StartTimeoutMs / 1000);
            return;
        }
        // Waits up to a second for output, which keeps the loop from spinning and still lets it
        // check the server's state and the time limit.
        m_server->waitForReadyRead(1000);
        number += m_server->readAllStandardOutput();
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    if (manager == WithoutWindowManager) {
        return;
    }
    // A window that maps before the manager runs is adopted later without being activated, so
    // nothing starts until the manager says it runs: it creates the marker file once it is
    // ready (a loaded machine takes seconds for that).
    const QString ready = QDir::temp().filePath(QStringLiteral("quendal-xsession-%1-%2")
                                                    .arg(::getpid())
                                                    .arg(QString::fromLatin1(number.trimmed())));
    // A marker left by an earlier process with the same id and display number would make the
    // manager look ready before it is.
    QFile::remove(ready);
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessEnvironment(DisplayEnvironment(m_display));
    m_windowManager->start(QStringLiteral("openbox"),
                           {QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
    timer.restart();
    while (!QFile::exists(ready)) {
        if (m_windowManager->state() == QProcess::NotRunning) {
            m_problem = QStringLiteral("openbox ended before it managed %1 (exit code %2)")
                            .arg(m_display)
                            .arg(m_windowManager->exitCode());
            return;
        }
        if (timer.elapsed() > StartTimeoutMs) {
            m_problem = QStringLiteral("openbox did not manage %1 within %2 s")
                            .arg(m_display)
                            .arg(StartTimeoutMs / 1000);
            return;
        }
        QThread::msleep(50);
    }
    QFile::remove(ready);
}

// Clients go before the server: programs first, then the manager, so none of them loses its
// display while it is still running.
XSession::~XSession() {
    for (auto &program : m_programs) {
        Stop(program.get());
    }
    Stop(m_windowManager.get());
    Stop(m_server.get());
}

QProcess *XSession::StartProgram(const QString &binary, const QString &folder,
                                 const QString &ports) {
    // Capturing `ports` by reference is enough, because the other overload calls the function
    // before it returns.
    return StartProgram(binary, folder, [&ports](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("QUENDAL_PORTS"), ports);
    });
}

QProcess *XSession::StartProgram(const QString &binary, const QString &folder,
                                 const std::function<void(QProcessEnvironment &)> &adjust) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = DisplayEnvironment(m_display);
    // Runs after the display settings, so it can override them as well as add to them. It must not
    // be an empty function, since calling one throws.
    adjust(environment);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(binary, {});
    EXPECT_TRUE(process->waitForStarted(StartTimeoutMs))
        << binary.toStdString() << ": " << process->errorString().toStdString();
    m_programs.push_back(std::move(process));
    return m_programs.back().get();
}

// The exit code is not looked at: a failed call and one that prints nothing both give an empty
// string, or whatever was printed before the failure. A tool still running at the timeout is
// killed when its QProcess is destroyed.
QString XSession::Xdo(const QStringList &arguments, int timeoutMs) const {
    QProcess xdo;
    xdo.setProcessEnvironment(DisplayEnvironment(m_display));
    xdo.start(QStringLiteral("xdotool"), arguments);
    xdo.waitForFinished(timeoutMs);
    return QString::fromLocal8Bit(xdo.readAllStandardOutput()).trimmed();
}

// Returns the raw bytes, neither decoded nor trimmed, because the type asked for need not be text.
QByteArray XSession::Clipboard(const QString &type) const {
    QProcess xclip;
    xclip.setProcessEnvironment(DisplayEnvironment(m_display));
    QStringList arguments{QStringLiteral("-o"), QStringLiteral("-selection"),
                          QStringLiteral("clipboard")};
    if (!type.isEmpty()) {
        arguments << QStringLiteral("-t") << type;
    }
    xclip.start(QStringLiteral("xclip"), arguments);
    xclip.waitForFinished(10000);
    return xclip.readAllStandardOutput();
}

QString XSession::WaitForWindow(const QString &namePattern, int timeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // xdotool takes the name as a regular expression that may match part of a title, so
        // callers anchor it with ^ and $. Several matches come one id per line, and the first is
        // used.
        const QString ids = Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), namePattern});
        if (!ids.isEmpty()) {
            return ids.split('\n').first();
        }
        QThread::msleep(50);
    }
    return QString();
}

bool XSession::WaitForWindowGone(const QString &id, int timeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // xwininfo fails once the window is destroyed; a hidden window is unmapped before that.
        const QString info =
            RunOn(m_display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        if (info.isEmpty() ||
            Field(info, QStringLiteral("Map State:")) != QStringLiteral("IsViewable")) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

QString XSession::WindowName(const QString &id) const {
    return Xdo({QStringLiteral("getwindowname"), id});
}

// A field that is missing converts to 0, so a window xwininfo cannot find gives (0, 0).
QPoint XSession::WindowOrigin(const QString &id) const {
    // xwininfo gives the client area's absolute position, frame excluded.
    const QString info = RunOn(m_display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    return {Field(info, QStringLiteral("Absolute upper-left X:")).toInt(),
            Field(info, QStringLiteral("Absolute upper-left Y:")).toInt()};
}

QImage XSession::Screenshot(const QString &saveAs) const {
    const QString file =
        saveAs.isEmpty()
            ? QDir::temp().filePath(QStringLiteral("quendal-e2e-%1.png").arg(::getpid()))
            : saveAs;
    QProcess import;
    import.setProcessEnvironment(DisplayEnvironment(m_display));
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), file});
    import.waitForFinished(15000);
    // The image is read into memory here, so the temporary file can be removed straight after.
    const QImage screen(file);
    if (saveAs.isEmpty()) {
        QFile::remove(file);
    }
    return screen;
}

bool XSession::WaitForScreen(const std::function<bool(const QImage &)> &holds,
                             const QString &saveAs, int timeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    // At least one screenshot is taken even with a timeout of 0, and `holds` is not called with a
    // null image. The time a screenshot takes paces the loop. With `saveAs` set, each round writes
    // the same file, so the last screen remains for inspection.
    do {
        const QImage screen = Screenshot(saveAs);
        if (!screen.isNull() && holds(screen)) {
            return true;
        }
    } while (timer.elapsed() < timeoutMs);
    return false;
}

// No window is named, so the keys go to whichever window has the focus; call Activate() first.
void XSession::Key(const QString &keys) const { Xdo({QStringLiteral("key"), keys}); }

bool XSession::HasFocus(const QString &window) const {
    // -f: the window that has the focus as it is, not the top-level window xdotool would guess.
    QString at = Xdo({QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
    // Base 0 accepts both notations: xdotool prints decimal ids, xwininfo hexadecimal ones with
    // 0x. Comparing numbers makes them match where the strings would differ.
    const qulonglong wanted = window.toULongLong(nullptr, 0);
    // Up from the focus to the root: the focus may be on a window inside the one asked about.
    for (int depth = 0; depth < 16 && !at.isEmpty(); ++depth) {
        bool ok = false;
        const qulonglong id = at.toULongLong(&ok, 0);
        if (!ok || id == 0) {
            return false;
        }
        if (id == wanted) {
            return true;
        }
        const QString info = RunOn(m_display, QStringLiteral("xwininfo"),
                                   {QStringLiteral("-children"), QStringLiteral("-id"), at});
        // The id is followed by the window's name or a remark, so the text is cut at the first
        // space. A parent equal to the root means the climb has passed the top-level window
        // without meeting the wanted one. The limit of 16 levels bounds the number of tool calls.
        const QString parent = Field(info, QStringLiteral("Parent window id:")).section(' ', 0, 0);
        if (parent.isEmpty() ||
            parent == Field(info, QStringLiteral("Root window id:")).section(' ', 0, 0)) {
            return false;
        }
        at = parent;
    }
    return false;
}

bool XSession::Activate(const QString &window, int timeoutMs) const {
    // The activation goes through the window manager and may be reported before the input focus
    // has moved, so the focus is polled for afterwards. Both waits get timeoutMs, which makes the
    // whole call take up to about twice that.
    Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}, timeoutMs);
    QElapsedTimer timer;
    timer.start();
    while (!HasFocus(window)) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

namespace {

// Waits for a condition outside the session (the far end of the port, the server).
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tried before the clock, so it is checked once even with a timeout of 0.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

} // namespace

// Each key is sent only after the effect of the step before it has been seen, since a key pressed
// too early would reach the wrong window or control. On failure it records a test failure and
// returns an empty string; that does not stop the calling test, which has to check the id itself.
QString XSession::ChoosePortOne(const TPortChoice &choice) const {
    const QString dialog = WaitForWindow(QStringLiteral("^Serial port$"));
    if (dialog.isEmpty()) {
        ADD_FAILURE() << "the port dialog did not come up";
        return QString();
    }
    if (!Activate(dialog)) {
        ADD_FAILURE() << "the port dialog did not get the input focus";
        return QString();
    }
    Key(QStringLiteral("space"));
    if (choice.Opened && !WaitUntil(choice.Opened)) {
        ADD_FAILURE() << "Space in the port dialog did not open port 1";
        return QString();
    }
    // Tab leads from the port to the baud rate, where each Up is one step. With 0 steps neither
    // key is sent and the dialog's own rate stays.
    if (choice.BaudStepsUp > 0) {
        Key(QStringLiteral("Tab"));
        for (int i = 0; i < choice.BaudStepsUp; ++i) {
            Key(QStringLiteral("Up"));
        }
    }
    Key(QStringLiteral("alt+o"));
    if (!WaitForWindowGone(dialog)) {
        ADD_FAILURE() << "O.K. did not close the port dialog";
        return QString();
    }
    // Checked after the dialog has closed, as the line is programmed on O.K.; an empty function
    // skips the check.
    if (choice.Programmed && !WaitUntil(choice.Programmed)) {
        ADD_FAILURE() << "O.K. did not program the line as chosen";
        return QString();
    }
    const QString main = WaitForWindow(QStringLiteral("^Quendal 1.0 release 0$"));
    if (main.isEmpty()) {
        ADD_FAILURE() << "the main window is not shown";
        return QString();
    }
    if (!Activate(main)) {
        ADD_FAILURE() << "the main window did not get the input focus";
        return QString();
    }
    return main;
}

QString XSession::ChoosePortOneAt9600(std::function<bool()> opened,
                                      std::function<bool()> programmed) const {
    // The values fill TPortChoice by position: steps, opened, programmed. The 4 counts from the
    // rate the dialog starts with, so it depends on that rate and on the order of the list.
    return ChoosePortOne({4, std::move(opened), std::move(programmed)});
}
