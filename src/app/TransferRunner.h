#pragma once

#include "SendFileDialog.h"
#include "Transfer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string_view>

class QLabel;
class QMenu;
class QShortcut;
class QTimer;
class QWidget;
class TComPort;
class TTransferBinding;

// Runs the window's file transfers: asks for the file and how it goes, refuses what cannot be
// sent, runs one transfer at a time over the open port, shows it on the window's bottom strip
// (name, percentage, rate, time left), lets Escape or the menus cancel it, and tells the end
// there, and a failure in a box as well.
class TTransferRunner : public QObject {
    Q_OBJECT

public:
    // `window` parents the dialogs and boxes and takes the Escape key; the strip is a label on
    // `strip`; `show` sees every byte the transfer sends.
    TTransferRunner(TComPort *port, QWidget *window, QWidget *strip,
                    std::function<void(std::string_view bytes)> show);
    ~TTransferRunner() override;

    bool Running() const { return m_transfer != nullptr; }
    TTransfer *Transfer() const { return m_transfer; }

    // "Send file…" and "Receive file…", or "Cancel transfer" while one runs.
    void AddMenuItems(QMenu &menu);
    // "Cancel transfer" while one runs, nothing else.
    void AddCancelItem(QMenu &menu);

    // Asks for a file (when `path` is empty) and how to send it; the dialogs do not wait.
    void AskAndSend(const QString &path = QString());
    // Asks for the protocol and then for the file or folder to receive into.
    void AskAndReceive();
    // Sends `path` as chosen. A file that cannot be sent, or a closed port, is told in a box.
    void Send(const QString &path, const TSendFileChoice &choice);
    // Receives into `target` (XMODEM: the file; YMODEM, ZMODEM: the folder).
    void Receive(TFileProtocol protocol, const QString &target);
    void Cancel();

    // Whether a drag carries one local file, and which.
    static QString DroppedFile(const class QMimeData *data);

    // The strip's text while a transfer runs.
    static QString ProgressText(const QString &name, bool sending, qint64 moved, qint64 total,
                                qint64 elapsedMs);
    // The end of a transfer as the strip (`separator` "; ") or the box ("\n") says it: for a
    // receive, every file of it with what became of it.
    static QString EndText(TTransfer::TEnd end, bool sending, const QString &name, qint64 moved,
                           const QString &reason, const QString &warning, const QStringList &files,
                           const QString &separator);
    QLabel *Strip() const { return m_strip; }
    // The dialog asking how to send, while it is shown.
    TSendFileDialog *SendDialog() const { return m_sendDialog; }

signals:
    // A transfer began or ended: the window holds its other senders meanwhile.
    void RunningChanged(bool running);

private:
    void Begin(TTransfer *transfer, bool sending);
    void Finished(TTransfer::TEnd end, const QString &reason);
    void UpdateStrip();
    bool PortReady();

    QPointer<TComPort> m_port;
    QPointer<QWidget> m_window;
    QLabel *m_strip = nullptr;
    QTimer *m_tick = nullptr;
    QTimer *m_endShown = nullptr;
    QShortcut *m_escape = nullptr;
    std::function<void(std::string_view)> m_show;
    TTransfer *m_transfer = nullptr;
    std::unique_ptr<TTransferBinding> m_binding;
    bool m_sending = true;
    QPointer<TSendFileDialog> m_sendDialog;
    QString m_folder;
};
