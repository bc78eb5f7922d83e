#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

QProcessEnvironment DisplayEnvironment(const QString &display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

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

XSession::XSession(TWindowManager manager) {
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_problem = QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool);
            return;
        }
    }
    // A display number nobody uses: no lock file and no socket.
    int number = 90 + static_cast<int>(::getpid() % 400);
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
           QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
        ++number;
    }
    m_display = QStringLiteral(":%1").arg(number);
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->start(QStringLiteral("Xvfb"), {m_display, QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
        if (timer.elapsed() > 10000 || m_server->state() == QProcess::NotRunning) {
            m_problem = QStringLiteral("Xvfb did not start on %1").arg(m_display);
            return;
        }
        QThread::msleep(50);
    }
    if (manager == WithoutWindowManager) {
        return;
    }
    // A window that maps before the manager runs is adopted later without being activated, so
    // nothing starts until the manager says it runs: it creates the marker file once it is
    // ready (a loaded machine takes seconds for that).
    const QString ready =
        QDir::temp().filePath(QStringLiteral("quendal-xsession-%1-%2").arg(::getpid()).arg(number));
    QFile::remove(ready);
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessEnvironment(DisplayEnvironment(m_display));
    m_windowManager->start(QStringLiteral("openbox"),
                           {QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
    timer.restart();
    while (!QFile::exists(ready)) {
        if (timer.elapsed() > 30000 || m_windowManager->state() == QProcess::NotRunning) {
            m_problem = QStringLiteral("openbox did not start on %1").arg(m_display);
            return;
        }
        QThread::msleep(50);
    }
    QFile::remove(ready);
}

XSession::~XSession() {
    for (auto &program : m_programs) {
        Stop(program.get());
    }
    Stop(m_windowManager.get());
    Stop(m_server.get());
}

QProcess *XSession::StartProgram(const QString &binary, const QString &folder,
                                 const QString &ports) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = DisplayEnvironment(m_display);
    environment.insert(QStringLiteral("QUENDAL_PORTS"), ports);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(binary, {});
    process->waitForStarted(5000);
    m_programs.push_back(std::move(process));
    return m_programs.back().get();
}

QString XSession::Xdo(const QStringList &arguments, int timeoutMs) const {
    QProcess xdo;
    xdo.setProcessEnvironment(DisplayEnvironment(m_display));
    xdo.start(QStringLiteral("xdotool"), arguments);
    xdo.waitForFinished(timeoutMs);
    return QString::fromLocal8Bit(xdo.readAllStandardOutput()).trimmed();
}

QString XSession::WaitForWindow(const QString &namePattern, int timeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QString ids = Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), namePattern});
        if (!ids.isEmpty()) {
            return ids.split('\n').first();
        }
        QThread::msleep(100);
    }
    return QString();
}

QString XSession::WindowName(const QString &id) const {
    return Xdo({QStringLiteral("getwindowname"), id});
}

QPoint XSession::WindowOrigin(const QString &id) const {
    // xwininfo gives the client area's absolute position, frame excluded.
    QProcess info;
    info.setProcessEnvironment(DisplayEnvironment(m_display));
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    info.waitForFinished(10000);
    int x = 0;
    int y = 0;
    for (const QString &line : QString::fromLocal8Bit(info.readAllStandardOutput()).split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QStringLiteral("Absolute upper-left X:"))) {
            x = trimmed.section(':', 1).trimmed().toInt();
        } else if (trimmed.startsWith(QStringLiteral("Absolute upper-left Y:"))) {
            y = trimmed.section(':', 1).trimmed().toInt();
        }
    }
    return {x, y};
}

QImage XSession::Screenshot(const QString &saveAs) const {
    const QString file =
        saveAs.isEmpty() ? QDir::temp().filePath(QStringLiteral("quendal-e2e.png")) : saveAs;
    QProcess import;
    import.setProcessEnvironment(DisplayEnvironment(m_display));
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), file});
    import.waitForFinished(15000);
    return QImage(file);
}

void XSession::Key(const QString &keys) const {
    Xdo({QStringLiteral("key"), keys});
    QThread::msleep(250);
}

void XSession::Activate(const QString &window) const {
    Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    QThread::msleep(300);
}

QString XSession::ChoosePortOneAt9600() const {
    const QString dialog = WaitForWindow(QStringLiteral("^Serial port$"));
    if (dialog.isEmpty()) {
        return QString();
    }
    Activate(dialog);
    Key(QStringLiteral("space"));
    Key(QStringLiteral("Tab"));
    for (int i = 0; i < 4; ++i) {
        Key(QStringLiteral("Up"));
    }
    Key(QStringLiteral("alt+o"));
    const QString main = WaitForWindow(QStringLiteral("^Quendal 1.0 release 0$"));
    if (!main.isEmpty()) {
        Activate(main);
    }
    return main;
}
