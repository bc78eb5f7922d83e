#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// A virtual X display with a window manager, for running the real program as a person would:
// Xvfb, openbox, and xdotool to find windows, type and click. Without the window manager it is
// the bare display that xvfb-run gives, where nothing activates a window but the program.
//
// Nothing here waits a fixed time for the program: every step waits for something it can see
// (a window, the input focus, the screen, or what the caller says shows the step's effect), so a
// loaded machine makes a test slower, never wrong.
class XSession {
public:
    enum TWindowManager { WithWindowManager, WithoutWindowManager };
    // The screen is 1024 x 768 unless given: a window at a scale factor of 2 needs more.
    explicit XSession(TWindowManager manager = WithWindowManager, QSize screen = QSize(1024, 768));
    ~XSession();

    // Empty unless a tool the session needs is not installed (the test skips then).
    QString Missing() const { return m_missing; }
    // Empty when the session runs; otherwise why not: a missing tool, or a server or window
    // manager that did not start (the test fails then).
    QString Problem() const { return m_problem; }
    QString Display() const { return m_display; }

    // Starts the program from `folder` with the given ports; the process ends with the session.
    QProcess *StartProgram(const QString &binary, const QString &folder, const QString &ports);
    // The same with the program's environment made by `adjust` instead of a port list: for a
    // port-map file, say, with XDG_CONFIG_HOME set and no QUENDAL_PORTS.
    QProcess *StartProgram(const QString &binary, const QString &folder,
                           const std::function<void(QProcessEnvironment &)> &adjust);

    // Runs xdotool with the arguments; returns its standard output, trimmed.
    QString Xdo(const QStringList &arguments, int timeoutMs = 10000) const;
    // The id of the first visible window whose name matches the pattern, waiting for it.
    QString WaitForWindow(const QString &namePattern, int timeoutMs = 30000) const;
    // Waits until the window is no longer shown (unmapped or destroyed).
    [[nodiscard]] bool WaitForWindowGone(const QString &id, int timeoutMs = 30000) const;
    // The name of the window.
    QString WindowName(const QString &id) const;
    // The whole screen.
    QImage Screenshot(const QString &saveAs = QString()) const;
    // Takes screenshots until one satisfies `holds`; the last one taken is saved as `saveAs`.
    [[nodiscard]] bool WaitForScreen(const std::function<bool(const QImage &)> &holds,
                                     const QString &saveAs, int timeoutMs = 30000) const;
    // Position of a window's client area on the screen.
    QPoint WindowOrigin(const QString &id) const;
    // What the clipboard holds as `type` (plain text when empty), as xclip reads it: empty when
    // it holds nothing of that type.
    QByteArray Clipboard(const QString &type = QString()) const;

    // Presses keys (xdotool's names). The X server hands them to the window with the input
    // focus in order, after whatever came before, so nothing needs to wait between keys; the
    // caller waits for the effect of the last.
    void Key(const QString &keys) const;
    // Whether the X input focus is on the window or on a window inside it.
    bool HasFocus(const QString &window) const;
    // Asks the window manager to activate the window and waits until the window has the X input
    // focus: the manager's active window changes before the focus does, and a key pressed in
    // between goes elsewhere.
    [[nodiscard]] bool Activate(const QString &window, int timeoutMs = 30000) const;

    // How the port dialog is answered, and what shows from outside that each key took effect.
    struct TPortChoice {
        // Steps up in the baud group from the rate shown (Tab, then Up this many times).
        int BaudStepsUp = 0;
        // The far end sees the port open: Space reached the dialog.
        std::function<bool()> Opened;
        // The far end sees the line programmed as chosen: O.K. took effect. Optional.
        std::function<bool()> Programmed;
    };
    // Answers the port dialog that comes up by itself: port 1 with Space, the baud steps, O.K.
    // with Alt+O. Keys go only to the dialog once it has the input focus; after Space it waits
    // for `Opened`, after O.K. for the dialog to go and for `Programmed`. Returns the main
    // window's id once the window has the input focus; empty, with a failure recorded that names
    // the step, when one did not take effect.
    QString ChoosePortOne(const TPortChoice &choice) const;
    // The same with the rate four steps up from 115200: 9600.
    QString ChoosePortOneAt9600(std::function<bool()> opened,
                                std::function<bool()> programmed = {}) const;

private:
    QString m_missing;
    QString m_problem;
    QString m_display;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

// Starts a test on the session: skips it when a tool is not installed, fails it when the
// session did not start (a loaded machine must not turn the suite green by skipping).
#define REQUIRE_X_SESSION(session)                                                                 \
    do {                                                                                           \
        if (!(session).Missing().isEmpty()) {                                                      \
            GTEST_SKIP() << (session).Missing().toStdString();                                     \
        }                                                                                          \
        ASSERT_TRUE((session).Problem().isEmpty()) << (session).Problem().toStdString();           \
    } while (false)
