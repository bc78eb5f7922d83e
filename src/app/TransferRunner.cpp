/*
 * Runs one file transfer at a time over the port, from the menu to the closing message. The Ask
 * methods open dialogs that return at once and carry on in their signal handlers; these lead to
 * Send or Receive, which check again that nothing runs and the port is ready, create the transfer
 * and pass it to Begin. Begin binds it to the port, starts it and keeps the strip up to date by
 * timer. Finished is the counterpart that clears m_transfer and m_binding, so the next transfer
 * can begin.
 */
#include "TransferRunner.h"

#include "ComPort.h"
#include "ErrorBox.h"
#include "FileToSend.h"
#include "LrzszTransfer.h"
#include "PortTransfer.h"
#include "RawSend.h"
#include "StripLabel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

// How long the end of a transfer stays on the strip.
constexpr int EndShownMs = 10000;

// Uses decimal units with one decimal place: 11520 gives "11.5 kB/s" and 950 gives "950 B/s".
QString Rate(double bytesPerSecond) {
    if (bytesPerSecond >= 1e6) {
        return QStringLiteral("%1 MB/s").arg(bytesPerSecond / 1e6, 0, 'f', 1);
    }
    if (bytesPerSecond >= 1e3) {
        return QStringLiteral("%1 kB/s").arg(bytesPerSecond / 1e3, 0, 'f', 1);
    }
    return QStringLiteral("%1 B/s").arg(qRound(bytesPerSecond));
}

// Hours appear only when needed: 65 gives "1:05", and 3725 gives 1 hour, 62 % 60 = 2 minutes and 5
// seconds, "1:02:05".
QString Clock(qint64 seconds) {
    return seconds >= 3600 ? QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600)
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("%1:%2")
                                 .arg(seconds / 60)
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The runner is a child of the window and is freed with it. The show callback is handed on to
// LinkToPort for each transfer.
TTransferRunner::TTransferRunner(TComPort *port, QWidget *window, QWidget *strip,
                                 std::function<void(std::string_view bytes)> show)
    : QObject(window), m_port(port), m_window(window), m_show(std::move(show)) {
    m_strip = MakeStripLabel(strip);
    m_tick = new QTimer(this);
    m_tick->setInterval(250);
    connect(m_tick, &QTimer::timeout, this, &TTransferRunner::UpdateStrip);
    m_endShown = new QTimer(this);
    m_endShown->setSingleShot(true);
    // Hides the end message when its time is up, unless another transfer has taken over the strip
    // meanwhile.
    connect(m_endShown, &QTimer::timeout, this, [this] {
        if (!Running()) {
            m_strip->hide();
        }
    });
    // Escape stops a transfer from anywhere in the window; the terminal pane does not take the
    // key for the port meanwhile (its keys are held).
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    m_escape->setContext(Qt::WindowShortcut);
    // Enabled by Begin and disabled by Finished, so that Escape keeps its usual meaning while
    // nothing runs.
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, &TTransferRunner::Cancel);
}

// The binding goes first, while the transfer it was given still exists. The transfer is then
// disconnected, so an end it reports while being deleted can't call Finished on a half-destroyed
// runner. Leaving it to the deletion of child objects would be too late: that runs after the
// runner's own members are gone.
TTransferRunner::~TTransferRunner() {
    m_binding.reset();
    if (m_transfer) {
        m_transfer->disconnect(this);
        delete m_transfer;
    }
}

// Shows the error box itself, so callers just return on false. AddMenuItems tests the port
// directly instead, as opening a menu must not raise a message.
bool TTransferRunner::PortReady() {
    if (m_port && m_port->Open()) {
        return true;
    }
    ShowErrorBox(QStringLiteral("Open a port first: a file goes over an open port."), m_window);
    return false;
}

void TTransferRunner::AddMenuItems(QMenu &menu) {
    if (Running()) {
        AddCancelItem(menu);
        return;
    }
    QAction *send = menu.addAction(QStringLiteral("Send &file…"), this, [this] { AskAndSend(); });
    QAction *receive =
        menu.addAction(QStringLiteral("Receive f&ile…"), this, &TTransferRunner::AskAndReceive);
    const bool open = m_port && m_port->Open();
    send->setEnabled(open);
    receive->setEnabled(open);
}

// Checks for a running transfer itself, so it can be called on its own and adds nothing when idle.
void TTransferRunner::AddCancelItem(QMenu &menu) {
    if (Running()) {
        menu.addAction(QStringLiteral("Cancel transfer"), this, &TTransferRunner::Cancel);
    }
}

// Gives a path only for exactly one local URL; several files, a web address or plain text give an
// empty string. Whether the path names a folder or exists at all is not looked at here.
QString TTransferRunner::DroppedFile(const QMimeData *data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) {
        return QString();
    }
    const QUrl url = data->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// Runs in two passes when no path is given: the first opens the file chooser and returns, and the
// chooser's signal calls it again with the chosen path. A path passed in, such as a dropped file,
// skips the first pass and leaves m_folder unchanged.
void TTransferRunner::AskAndSend(const QString &path) {
    if (Running() || !PortReady()) {
        return;
    }
    if (path.isEmpty()) {
        auto *files = new QFileDialog(m_window, QStringLiteral("Choose the file to send"),
                                      m_folder.isEmpty() ? QDir::homePath() : m_folder);
        files->setOption(QFileDialog::DontUseNativeDialog);
        files->setFileMode(QFileDialog::ExistingFile);
        files->setAttribute(Qt::WA_DeleteOnClose);
        connect(files, &QFileDialog::fileSelected, this, [this](const QString &chosen) {
            m_folder = QFileInfo(chosen).absolutePath();
            AskAndSend(chosen);
        });
        files->open();
        return;
    }
    // RefusalToSend gives an empty text when the file can be sent, and fills in the size that the
    // dialog shows.
    qint64 size = 0;
    const QString refusal = RefusalToSend(path, size);
    if (!refusal.isEmpty()) {
        ShowErrorBox(refusal, m_window);
        return;
    }
    auto *dialog = new TSendFileDialog(path, size, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_sendDialog = dialog;
    // The choice is read inside the accepted handler because the dialog deletes itself after
    // closing; that deletion waits for the event loop, so the pointer is still valid here.
    connect(dialog, &QDialog::accepted, this,
            [this, dialog, path] { Send(path, dialog->Choice()); });
    dialog->open();
}

// Asks in two steps, first the protocol and then the target, since the protocol decides whether a
// file or a folder is to be chosen. Cancelling either step starts nothing.
void TTransferRunner::AskAndReceive() {
    if (Running() || !PortReady()) {
        return;
    }
    auto *dialog = new TReceiveFileDialog(m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const TFileProtocol protocol = dialog->Protocol();
        const QString start = m_folder.isEmpty() ? QDir::homePath() : m_folder;
        auto *files = new QFileDialog(m_window, QStringLiteral("Receive file"), start);
        files->setOption(QFileDialog::DontUseNativeDialog);
        files->setAttribute(Qt::WA_DeleteOnClose);
        if (protocol == TFileProtocol::Xmodem) {
            // XMODEM carries no name: the user gives it, and confirms replacing a file.
            files->setAcceptMode(QFileDialog::AcceptSave);
        } else {
            files->setFileMode(QFileDialog::Directory);
            files->setOption(QFileDialog::ShowDirsOnly);
        }
        // For XMODEM the chosen path is a file, so its folder is remembered; for the others it is
        // the folder itself. Both Ask methods share m_folder as the starting place for the next
        // choice.
        connect(files, &QFileDialog::fileSelected, this, [this, protocol](const QString &chosen) {
            m_folder =
                protocol == TFileProtocol::Xmodem ? QFileInfo(chosen).absolutePath() : chosen;
            Receive(protocol, chosen);
        });
        files->open();
    });
    dialog->open();
}

// Running and the port are checked again because the dialogs did not block the program: the port
// may have been closed since they were opened.
void TTransferRunner::Send(const QString &path, const TSendFileChoice &choice) {
    if (Running() || !PortReady()) {
        return;
    }
    // Looked at again: the file may have changed while the dialog was open.
    qint64 size = 0;
    if (const QString refusal = RefusalToSend(path, size); !refusal.isEmpty()) {
        ShowErrorBox(refusal, m_window);
        return;
    }
    const TTransferLink link = LinkToPort(m_port, m_show);
    TTransfer *transfer = nullptr;
    // An empty Protocol means raw, and only then is the pacing used.
    if (choice.Protocol) {
        transfer =
            new TLrzszTransfer(*choice.Protocol, TLrzszTransfer::TWay::Send, path, link, this);
    } else {
        transfer = new TRawSend(path, choice.Pacing, link, this);
    }
    Begin(transfer, true);
}

// The target is a file path for XMODEM and a folder for the other protocols.
void TTransferRunner::Receive(TFileProtocol protocol, const QString &target) {
    if (Running() || !PortReady()) {
        return;
    }
    Begin(new TLrzszTransfer(protocol, TLrzszTransfer::TWay::Receive, target,
                             LinkToPort(m_port, m_show), this),
          false);
}

// Everything is in place before Start, because a transfer may end while still inside that call.
// Finished then needs m_transfer, the binding and the connection, and listeners must have had
// RunningChanged(true) before they get false.
void TTransferRunner::Begin(TTransfer *transfer, bool sending) {
    m_transfer = transfer;
    m_sending = sending;
    m_binding = std::make_unique<TTransferBinding>(m_port, transfer);
    connect(transfer, &TTransfer::Finished, this, &TTransferRunner::Finished);
    // A countdown left from the previous transfer's end message must not run on into this one.
    m_endShown->stop();
    m_escape->setEnabled(true);
    UpdateStrip();
    m_strip->show();
    m_strip->raise();
    m_tick->start();
    emit RunningChanged(true);
    transfer->Start();
    // If the transfer already ended within Start, m_transfer is null and this call does nothing,
    // which leaves the end message on the strip.
    UpdateStrip(); // with the size the start found
}

// Only passes the request on; the runner counts as busy until Finished has been called.
void TTransferRunner::Cancel() {
    if (m_transfer) {
        m_transfer->Cancel();
    }
}

// With 30000 of 120000 bytes moved in 10000 ms the rate is 3000, the rest takes 90000 / 3000 = 30
// seconds, and the text ends in "25 %, 3.0 kB/s, 0:30 left". Without a known total it gives the
// byte count and no time left, which also avoids dividing by zero.
QString TTransferRunner::ProgressText(const QString &name, bool sending, qint64 moved, qint64 total,
                                      qint64 elapsedMs) {
    const QString shown = name.isEmpty() ? QStringLiteral("a file") : name;
    QString text =
        (sending ? QStringLiteral("Sending %1: ") : QStringLiteral("Receiving %1: ")).arg(shown);
    const double seconds = double(elapsedMs) / 1000.0;
    // In the first 0.2 seconds a rate would be mostly chance, so it stays 0 and is left out along
    // with the time left.
    const double rate = seconds > 0.2 ? double(moved) / seconds : 0;
    if (total > 0) {
        text += QStringLiteral("%1 %").arg(qMin<qint64>(100, moved * 100 / total));
    } else {
        text += QStringLiteral("%1 bytes").arg(moved);
    }
    if (rate > 0) {
        text += QStringLiteral(", ") + Rate(rate);
        if (total > 0 && moved < total) {
            text +=
                QStringLiteral(", %1 left").arg(Clock(qint64(double(total - moved) / rate + 0.5)));
        }
    }
    return text;
}

void TTransferRunner::UpdateStrip() {
    if (!m_transfer) {
        return;
    }
    const QString text = ProgressText(m_transfer->Name(), m_sending, m_transfer->Moved(),
                                      m_transfer->Total(), m_transfer->Elapsed());
    // Shortened in the middle, so that a long file name gives way before the progress figures at
    // the end; the tooltip has the full text.
    m_strip->setText(m_strip->fontMetrics().elidedText(text, Qt::ElideMiddle, m_strip->width()));
    m_strip->setToolTip(text);
}

// A completed send, or a receive of one file under its own name, gives a single sentence;
// otherwise the file lines are listed. One line "a.bin, kept as b.bin" gives "Received: a.bin,
// kept as b.bin". The two markers are searched for in the file lines, so their wording must match
// what the transfer writes there.
QString TTransferRunner::EndText(TTransfer::TEnd end, bool sending, const QString &name,
                                 qint64 moved, const QString &reason, const QString &warning,
                                 const QStringList &files, const QString &separator) {
    QString text;
    switch (end) {
    case TTransfer::TEnd::Done:
        // A receive that kept its one file under the name it came with says it as a send does.
        if (sending || files.isEmpty() ||
            (files.size() == 1 && !files.first().contains(QStringLiteral(", kept as ")) &&
             !files.first().contains(QStringLiteral(", not kept")))) {
            text = (sending ? QStringLiteral("%1 sent: %2 bytes")
                            : QStringLiteral("%1 received: %2 bytes"))
                       .arg(name)
                       .arg(moved);
            if (!warning.isEmpty()) {
                text += QStringLiteral(", but ") + warning;
            }
            return text;
        }
        text = files.size() == 1 ? QStringLiteral("Received")
                                 : QStringLiteral("Received %1 files").arg(files.size());
        break;
    case TTransfer::TEnd::Cancelled:
        text = QStringLiteral("Transfer of %1 cancelled").arg(name);
        break;
    case TTransfer::TEnd::Failed:
        text = QStringLiteral("Transfer of %1 failed: %2").arg(name, reason);
        break;
    }
    // A line break as separator also starts the list on a new line; with any other separator the
    // list follows after a space.
    if (!files.isEmpty()) {
        text += (end == TTransfer::TEnd::Done ? QStringLiteral(":") : QStringLiteral(". Files:")) +
                (separator == QStringLiteral("\n") ? separator : QStringLiteral(" ")) +
                files.join(separator);
    }
    return text;
}

// Takes the runner back to idle. A report that arrives when no transfer is set is ignored.
void TTransferRunner::Finished(TTransfer::TEnd end, const QString &reason) {
    TTransfer *transfer = m_transfer;
    if (!transfer) {
        return;
    }
    m_tick->stop();
    m_escape->setEnabled(false);
    const QString name = transfer->Name().isEmpty() ? QStringLiteral("the file") : transfer->Name();
    const QString text = EndText(end, m_sending, name, transfer->Moved(), reason,
                                 transfer->Warning(), transfer->FileLines(), QStringLiteral("; "));
    m_strip->setText(m_strip->fontMetrics().elidedText(text, Qt::ElideRight, m_strip->width()));
    m_strip->setToolTip(text);
    m_endShown->start(EndShownMs);
    // The transfer may be ending from inside its own handler, or the binding's: both go once
    // that returned.
    m_binding.release()->deleteLater();
    // Cleared before RunningChanged(false), so that its listeners already find the runner free.
    m_transfer = nullptr;
    transfer->disconnect(this);
    transfer->deleteLater();
    emit RunningChanged(false);
    // The transfer can still be read here, as deleteLater only acts once control is back in the
    // event loop. A cancelled transfer gets no box, since the user asked for that end.
    if (end == TTransfer::TEnd::Failed ||
        (end == TTransfer::TEnd::Done && !transfer->Warning().isEmpty())) {
        // The box has room for the files one a line.
        ShowErrorBox(EndText(end, m_sending, name, transfer->Moved(), reason, transfer->Warning(),
                             transfer->FileLines(), QStringLiteral("\n")) +
                         QLatin1Char('.'),
                     m_window);
    }
}
