#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A Wayland compositor of its own (weston, with its desktop shell) for running the real program
// under Qt's wayland platform: headless, with no input device at all, or as a window on an X
// display, where the keys xdotool presses there reach the surface weston gives the keyboard.
// It has its own runtime folder and socket, and ends with the session.
//
// What the compositor shows is read from its scene graph (weston's debug protocol): each
// top-level surface with its title and the process that made it.
class WestonSession {
public:
    // An empty display: headless.
    explicit WestonSession(const QString &xDisplay = QString());
    ~WestonSession();

    // Empty unless weston or its debug client is not installed (the test skips then).
    QString Missing() const { return m_missing; }
    // Empty when the compositor runs; otherwise why not (the test fails then).
    QString Problem() const { return m_problem; }

    // Starts the program from `folder` on the compositor, with the given ports and no X
    // display; the process ends with the session.
    QProcess *StartProgram(const QString &binary, const QString &folder, const QString &ports);

    // Saves what the compositor shows as a PNG file; false when weston's screenshooter could
    // not take it.
    bool Screenshot(const QString &saveAs) const;
    // The compositor's scene graph as weston tells it.
    QString SceneGraph() const;
    // Whether a top-level surface with exactly this title is shown, made by the process `pid`
    // (any process when 0).
    bool Shows(const QString &title, qint64 pid = 0) const;
    // Where the compositor shows that surface, decorations included, in its output's pixels
    // (the screen's, for weston on an X display); empty when it shows none.
    QRect Place(const QString &title, qint64 pid) const;
    // Waits until Shows(title, pid) is `shown`.
    [[nodiscard]] bool WaitFor(const QString &title, qint64 pid, bool shown = true,
                               int timeoutMs = 30000) const;

private:
    QString m_missing;
    QString m_problem;
    QTemporaryDir m_runtime;
    QString m_socket;
    std::unique_ptr<QProcess> m_weston;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

#define REQUIRE_WESTON(session)                                                                    \
    do {                                                                                           \
        if (!(session).Missing().isEmpty()) {                                                      \
            GTEST_SKIP() << (session).Missing().toStdString();                                     \
        }                                                                                          \
        ASSERT_TRUE((session).Problem().isEmpty()) << (session).Problem().toStdString();           \
    } while (false)
