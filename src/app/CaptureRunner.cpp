/*
 * Runs at most one capture of a port's traffic at a time. AskAndStart leads through the file
 * dialog and, if files would be replaced, a question to Start, which creates the TCapture, hands
 * it to the port as its tap and shows a strip refreshed every second. Stop detaches the tap and
 * lets a separate thread finish the capture; WaitForStops joins those threads. A failure travels
 * from the capture's thread through the event queue to Failed.
 */
#include "CaptureRunner.h"

#include "Capture.h"
#include "ComPort.h"
#include "ErrorBox.h"
#include "LineSettingsValues.h"
#include "StripLabel.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

#include <exception>

namespace {

// The name without the ending of either file, so that choosing NAME.rx or NAME.log in the dialog
// means NAME.
QString WithoutEnding(const QString &chosen) {
    // At most one ending goes, and case counts: a.log.rx gives a.log, and a.RX stays as it is.
    for (const QLatin1String ending : {QLatin1String(".rx"), QLatin1String(".log")}) {
        if (chosen.endsWith(ending)) {
            return chosen.chopped(ending.size());
        }
    }
    return chosen;
}

} // namespace

TCaptureRunner::TCaptureRunner(TComPort *port, QWidget *window, QWidget *strip)
    : QObject(window), m_port(port), m_window(window) {
    m_strip = MakeStripLabel(strip);
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &TCaptureRunner::UpdateStrip);
}

TCaptureRunner::~TCaptureRunner() {
    // The program may be ending: every file is complete before it does.
    Stop();
    // Has to follow Stop, which may add one more thread; destroying a std::thread that was not
    // joined ends the program.
    WaitForStops();
}

void TCaptureRunner::WaitForStops() {
    for (std::thread &stopping : m_stopping) {
        stopping.join();
    }
    m_stopping.clear();
}

QString TCaptureRunner::BaseName() const { return m_capture ? m_capture->BaseName() : QString(); }

// The item fits the state at the moment the menu is filled. Both slots test m_capture again, as a
// capture may have ended or begun by the time it is chosen.
void TCaptureRunner::AddMenuItem(QMenu &menu) {
    if (m_capture) {
        menu.addAction(QStringLiteral("Stop ca&pture"), this, &TCaptureRunner::Stop);
    } else {
        menu.addAction(QStringLiteral("Start ca&pture\u2026"), this, &TCaptureRunner::AskAndStart);
    }
}

QString TCaptureRunner::Folder() const {
    if (!m_folder.isEmpty() && QFileInfo(m_folder).isDir()) {
        return m_folder;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A new account may have no documents folder yet.
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString TCaptureRunner::DefaultName() {
    return QStringLiteral("quendal-") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// Two digits are a minimum for the hours, not a limit: 3725 seconds give 01:02:05, and 360000 give
// 100:00:00.
QString TCaptureRunner::StripText(const QString &baseName, quint64 bytes, qint64 seconds) {
    return QStringLiteral("Capture %1: %2 bytes, %3:%4:%5")
        .arg(QFileInfo(baseName).fileName())
        .arg(bytes)
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void TCaptureRunner::AskAndStart() {
    if (m_capture) {
        return;
    }
    auto *dialog = new QFileDialog(m_window, QStringLiteral("Start capture"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Both files are confirmed together below.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(
        {QStringLiteral("Captures (*.rx *.log)"), QStringLiteral("All files (*)")});
    dialog->setDirectory(Folder());
    dialog->selectFile(DefaultName());
    connect(dialog, &QFileDialog::fileSelected, this, &TCaptureRunner::ConfirmAndStart);
    // Returns at once; the choice arrives later through fileSelected, which is why Start tests
    // again for a running capture.
    dialog->open();
}

void TCaptureRunner::ConfirmAndStart(const QString &chosen) {
    const QString base = WithoutEnding(chosen);
    // Remembered even if the user then declines to replace the files, so the next dialog opens
    // here.
    m_folder = QFileInfo(base).absolutePath();
    QStringList existing;
    for (const QString &file : {base + QStringLiteral(".rx"), base + QStringLiteral(".log")}) {
        // exists() follows links and is false for one whose target is gone, so links are looked
        // for separately.
        if (QFileInfo(file).exists() || QFileInfo(file).isSymLink()) {
            existing.append(QFileInfo(file).fileName());
        }
    }
    if (existing.isEmpty()) {
        Start(base);
        return;
    }
    auto *box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Start capture"),
        QStringLiteral("%1 already %2 in \"%3\". Replace %4?")
            .arg(existing.join(QStringLiteral(" and ")),
                 existing.size() == 1 ? QStringLiteral("exists") : QStringLiteral("exist"),
                 QDir::toNativeSeparators(m_folder),
                 existing.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")),
        QMessageBox::Yes | QMessageBox::No, m_window);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // base is copied because this function has returned by the time the box is answered.
    connect(box, &QMessageBox::finished, this, [this, base](int result) {
        if (result == QMessageBox::Yes) {
            Start(base);
        }
    });
    box->open();
}

void TCaptureRunner::Start(const QString &baseName) {
    if (m_capture || !m_port) {
        return;
    }
    std::string state = "no port open";
    const TLineSettings line = m_port->LineSettings();
    // A capture may start with the port closed; the state text then says so.
    if (m_port->Open()) {
        state = "port " + std::to_string(m_port->ComNumber()) + " (" +
                m_port->DeviceName().toStdString() + ") open, " + DescribeSettings(line);
    }
    std::shared_ptr<TCapture> capture;
    try {
        // Nothing of the runner has changed yet, so an exception here leaves it as if no start had
        // been asked for.
        capture = std::make_shared<TCapture>(baseName, line, state);
    } catch (const std::exception &failure) {
        ShowErrorBox(QString::fromLocal8Bit(failure.what()), m_window);
        return;
    }
    // Called on the capture's own thread; Stop waits for that thread, so the runner outlives
    // every call.
    TCapture *raw = capture.get();
    capture->SetFailureHandler([this, raw](const std::string &text) {
        // Stop and the error box belong on the runner's thread, so the call is queued there. raw
        // merely identifies the capture for the comparison in Failed and is not dereferenced.
        QMetaObject::invokeMethod(
            this, [this, raw, text] { Failed(raw, QString::fromLocal8Bit(text)); },
            Qt::QueuedConnection);
    });
    m_capture = std::move(capture);
    // The tap is set after the failure handler, so the handler is in place before the port hands
    // anything over.
    m_port->SetTap(m_capture);
    m_clock.start();
    m_tick->start();
    // The first tick is a second away; without this call the strip would appear with no text.
    UpdateStrip();
    m_strip->show();
    emit RunningChanged(true);
}

void TCaptureRunner::Stop() {
    if (!m_capture) {
        return;
    }
    // Nothing more is handed over, then what was is written.
    if (m_port) {
        m_port->SetTap(nullptr);
    }
    // A failure after the user's stop is not told.
    m_capture->SetFailureHandler({});
    // Finishing the files happens on a new thread, so the window does not wait for it. The move
    // empties m_capture on this thread before the new one starts, so a second Stop returns at the
    // top and receivers of RunningChanged already see no capture.
    m_stopping.emplace_back([capture = std::move(m_capture)] { capture->Stop(); });
    m_tick->stop();
    m_strip->hide();
    m_strip->clear();
    emit RunningChanged(false);
}

// Does nothing unless a capture runs; the line settings recorded are those in force at the time of
// the call.
void TCaptureRunner::Note(bool back, const QString &text) {
    if (m_capture && m_port) {
        m_capture->Event(back ? TPortTap::TEvent::Back : TPortTap::TEvent::Note, TPortTap::Now(),
                         text.toStdString(), m_port->LineSettings());
    }
}

void TCaptureRunner::UpdateStrip() {
    if (!m_capture) {
        return;
    }
    const QString text =
        StripText(m_capture->BaseName(), m_capture->BytesKept(), m_clock.elapsed() / 1000);
    // Cut in the middle, so a long name loses its inner part while the running time at the end
    // stays visible; the tooltip has the full path.
    m_strip->setText(m_strip->fontMetrics().elidedText(text, Qt::ElideMiddle, m_strip->width()));
    m_strip->setToolTip(QDir::toNativeSeparators(m_capture->BaseName()) +
                        QStringLiteral(".rx and .log"));
}

// Arrives from the event queue, possibly after the user's own stop. m_capture is null then,
// matches no capture, and the message is dropped.
void TCaptureRunner::Failed(TCapture *capture, const QString &text) {
    // Only the capture that failed is stopped: a new one may run by now.
    if (m_capture.get() != capture) {
        return;
    }
    // Stopped before the box appears, so the port is no longer feeding the failed capture while
    // the message is shown.
    Stop();
    ShowErrorBox(text, m_window);
}
