#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QMenu;
class QTimer;
class QWidget;
class TCapture;
class TComPort;

// Runs the capture of a port into files: asks for the name, confirms a name that would replace
// files, starts and stops, shows the running capture on a strip of the window (its name, the
// bytes kept and the running time; hidden while no capture runs), and tells a capture that
// failed in the standard error box. A capture goes on across port changes and re-plugs until it
// is stopped, the window closes or a write fails.
class TCaptureRunner : public QObject {
    Q_OBJECT

public:
    // `window` parents the dialogs and boxes; the strip is a label made on `strip`.
    TCaptureRunner(TComPort *port, QWidget *window, QWidget *strip);
    ~TCaptureRunner() override;

    bool Running() const { return m_capture != nullptr; }
    // The files' name without ".rx" and ".log"; empty while no capture runs.
    QString BaseName() const;
    // Adds the capture's item to a menu: start, or stop while a capture runs.
    void AddMenuItem(QMenu &menu);

    // Asks for a file name with the toolkit's own dialog (it does not wait for the answer), then
    // starts the capture; a name whose files exist is confirmed first.
    void AskAndStart();
    // Starts a capture into baseName + ".rx" and ".log", replacing them. A file that cannot be
    // made is told in a box and nothing starts.
    void Start(const QString &baseName);
    // Stops taking bytes at once; what is left is written, synced and closed on a thread of its
    // own, so a slow disk never holds the window.
    void Stop();
    // Waits until every stopped capture has closed its files.
    void WaitForStops();
    // Writes a line of its own into the running capture's record (the device came back).
    void Note(bool back, const QString &text);

    // The folder the next dialog starts in: the last one used, else the documents folder (the
    // home folder while there is none).
    QString Folder() const;
    // The name the dialog offers: quendal-YYYYMMDD-HHMMSS.
    static QString DefaultName();
    // The strip's text for a name, a byte count and a running time in seconds.
    static QString StripText(const QString &baseName, quint64 bytes, qint64 seconds);
    QLabel *Strip() const { return m_strip; }

signals:
    void RunningChanged(bool running);

private:
    void ConfirmAndStart(const QString &chosen);
    void UpdateStrip();
    void Failed(TCapture *capture, const QString &text);

    QPointer<TComPort> m_port;
    QPointer<QWidget> m_window;
    QLabel *m_strip = nullptr;
    QTimer *m_tick = nullptr;
    std::shared_ptr<TCapture> m_capture;
    // Captures being stopped, each on its thread.
    std::vector<std::thread> m_stopping;
    QElapsedTimer m_clock;
    QString m_folder;
};
