// A large paste (50 MB by default) into the send box (which keeps 3996 characters) or the hex
// board's find field. The paste is a Ctrl+V key sent to the focused field; the figure is the
// time from the key to the end of the event-loop turn that paints the result, which is how long
// the window cannot react, and the peak resident memory of the process.
//
// The text comes from one of two places:
//   own        the process's own clipboard (set with QClipboard::setMimeData): no transfer
//              between programs, so the time is the window's own share of a paste;
//   xclip      another program: `xclip -selection clipboard` owns the text, and the paste
//              fetches it through the X server (run under Xvfb with QT_QPA_PLATFORM=xcb).
// With --transfer-only the program does not paste: it only asks the clipboard for the text as
// a paste does (QClipboard::mimeData()->text()), which is the toolkit's share of a paste from
// another program.
//
// Usage: bench_paste --field send|find --source own|xclip [--megabytes N] [--crlf]
//                    [--transfer-only] [--repeat N]
//   --crlf          lines end in CR LF instead of LF
//   --repeat N      pastes N times into a field emptied before each (default 3), printing each
// Each run is one case, so that the peak memory is that case's alone. Prints figures only; it
// does not pass or fail.

#include "HexCrtBoard.h"
#include "SendMemo.h"
#include "SendText.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// A /proc/self/status figure in MiB (VmRSS, VmHWM).
double StatusMiB(const char *name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    return -1;
}

// Lines of printable text, as a log copied from a terminal would be.
QByteArray Text(qsizetype bytes, bool crlf) {
    const QByteArray line =
        QByteArray("OK 0123456789 ABCDEF the quick brown fox ~{}^:") + (crlf ? "\r\n" : "\n");
    QByteArray text;
    text.reserve(bytes);
    while (text.size() + line.size() <= bytes) {
        text += line;
    }
    text += QByteArray(bytes - text.size(), 'x');
    return text;
}

void PressPaste(QWidget *field) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(field, &release);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QString field = QStringLiteral("send");
    QString source = QStringLiteral("own");
    qsizetype megabytes = 50;
    bool crlf = false;
    bool transferOnly = false;
    int repeat = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (arg == QLatin1String("--field")) {
            field = next, ++i;
        } else if (arg == QLatin1String("--source")) {
            source = next, ++i;
        } else if (arg == QLatin1String("--megabytes")) {
            megabytes = next.toLongLong(), ++i;
        } else if (arg == QLatin1String("--repeat")) {
            repeat = next.toInt(), ++i;
        } else if (arg == QLatin1String("--crlf")) {
            crlf = true;
        } else if (arg == QLatin1String("--transfer-only")) {
            transferOnly = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(arg));
            return 2;
        }
    }

    QClipboard *clipboard = QGuiApplication::clipboard();
    QTemporaryDir folder;
    QProcess owner;
    {
        QByteArray text = Text(megabytes * 1000 * 1000, crlf);
        if (source == QLatin1String("xclip")) {
            const QString path = folder.filePath(QStringLiteral("clip.txt"));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            file.close();
            // -quiet keeps xclip in the foreground, serving the text until it is stopped.
            owner.start(QStringLiteral("xclip"),
                        {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                         QStringLiteral("clipboard"), QStringLiteral("-i"), path});
            if (!owner.waitForStarted()) {
                std::fprintf(stderr, "xclip did not start\n");
                return 1;
            }
            // The text is there once the clipboard offers it.
            if (!QTest::qWaitFor([&] {
                    const QMimeData *data = clipboard->mimeData();
                    return data != nullptr && data->hasText();
                })) {
                std::fprintf(stderr, "the clipboard never offered xclip's text\n");
                return 1;
            }
        } else {
            auto *data = new QMimeData;
            data->setText(QString::fromLatin1(text));
            clipboard->setMimeData(data);
        }
    }
    std::printf("field %s, source %s, %lld MB%s; before: rss %.1f MiB, peak %.1f MiB\n",
                qPrintable(field), qPrintable(source), static_cast<long long>(megabytes),
                crlf ? " (CR LF)" : "", StatusMiB("VmRSS"), StatusMiB("VmHWM"));

    if (transferOnly) {
        for (int round = 0; round < repeat; ++round) {
            QElapsedTimer timer;
            timer.start();
            const qsizetype size = clipboard->mimeData()->text().size();
            std::printf("transfer %d: %lld characters in %.1f ms; peak %.1f MiB\n", round + 1,
                        static_cast<long long>(size), double(timer.nsecsElapsed()) / 1e6,
                        StatusMiB("VmHWM"));
        }
    } else {
        TSendMemo memo;
        THexCrtBoard board;
        QScrollBar bar(Qt::Vertical);
        QWidget *target = nullptr;
        std::function<qsizetype()> kept;
        std::function<void()> empty;
        if (field == QLatin1String("send")) {
            memo.SetMaxLength(3996);
            memo.resize(500, 120);
            // The window parses the send box's text at every change.
            QObject::connect(&memo, &QPlainTextEdit::textChanged, &memo,
                             [&memo] { ParseSendText(memo.toPlainText().toStdString()); });
            memo.show();
            target = &memo;
            kept = [&memo] { return qsizetype(memo.document()->characterCount() - 1); };
            empty = [&memo] { memo.clear(); };
        } else {
            board.AttachScrollBar(&bar);
            board.resize(800, 400);
            board.SetFindParser(
                [](const QString &text) { return ParseSendText(text.toStdString()); });
            const QByteArray bytes = Text(10240, false);
            board.AddText(bytes, bkReceived);
            board.show();
            board.ShowFind();
            target = board.FindField();
            kept = [&board] { return board.FindField()->text().size(); };
            empty = [&board] { board.FindField()->clear(); };
        }
        target->activateWindow();
        target->setFocus();
        QApplication::processEvents();
        for (int round = 0; round < repeat; ++round) {
            empty();
            QApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            PressPaste(target);
            const double pasted = double(timer.nsecsElapsed()) / 1e6;
            // The turn of the event loop that lays out and paints what was pasted.
            QApplication::processEvents();
            const double shown = double(timer.nsecsElapsed()) / 1e6;
            std::printf("paste %d: kept %lld characters; key handled in %.1f ms, shown after "
                        "%.1f ms; peak %.1f MiB\n",
                        round + 1, static_cast<long long>(kept()), pasted, shown,
                        StatusMiB("VmHWM"));
        }
    }
    std::printf("after: rss %.1f MiB, peak %.1f MiB\n", StatusMiB("VmRSS"), StatusMiB("VmHWM"));
    if (owner.state() != QProcess::NotRunning) {
        owner.terminate();
        owner.waitForFinished();
    }
    return 0;
}
