#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A virtual X display with a window manager, for running the real program as a person would:
// Xvfb, openbox, and xdotool to find windows, type and click. Without the window manager it is
// the bare display that xvfb-run gives, where nothing activates a window but the program.
class XSession {
public:
    enum TWindowManager { WithWindowManager, WithoutWindowManager };
    explicit XSession(TWindowManager manager = WithWindowManager);
    ~XSession();

    // Empty when the session runs; otherwise why it could not start (the test skips).
    QString Problem() const { return m_problem; }
    QString Display() const { return m_display; }

    // Starts the program from `folder` with the given ports; the process ends with the session.
    QProcess *StartProgram(const QString &binary, const QString &folder, const QString &ports);

    // Runs xdotool with the arguments; returns its standard output, trimmed.
    QString Xdo(const QStringList &arguments, int timeoutMs = 10000) const;
    // The id of the first visible window whose name matches the pattern, waiting for it.
    QString WaitForWindow(const QString &namePattern, int timeoutMs = 15000) const;
    // The name of the window.
    QString WindowName(const QString &id) const;
    // The whole screen.
    QImage Screenshot(const QString &saveAs = QString()) const;
    // Position of a window's client area on the screen.
    QPoint WindowOrigin(const QString &id) const;

    // Presses keys (xdotool's names) and gives the program a moment to take them.
    void Key(const QString &keys) const;
    // Activates a window and waits until it is active.
    void Activate(const QString &window) const;
    // Answers the port dialog that comes up by itself: port 1, the baud group four steps up from
    // 115200 to 9600, O.K. Returns the activated main window's id, empty when a window did not
    // come.
    QString ChoosePortOneAt9600() const;

private:
    QString m_problem;
    QString m_display;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};
