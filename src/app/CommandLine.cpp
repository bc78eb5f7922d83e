/*
 * Handles the part of start-up that needs no window. AnswerCommandLine turns argv into a list,
 * lets ReadCommandLine pick a request, and either prints a text, reports a missing display, or
 * returns nothing so that the caller goes on. DisplayExpected judges only by arguments and
 * environment, so a display that is named but dead gets past it; TDisplayStartGuard covers that
 * case by taking over the toolkit's message handler during its lifetime. The handler and the guard
 * share the file-wide Held pointer, so one guard at a time may exist.
 */
#include "CommandLine.h"

#include "PortMap.h"
#include "ProjectInc.h"

#include <QStandardPaths>
#include <QUrl>

#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Starts at 1 to leave out the program's own name.
QStringList Arguments(int argc, char **argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

// The platform the toolkit will load: its -platform argument wins over QT_QPA_PLATFORM.
QString PlatformName(const QStringList &arguments) {
    // Stopping one short of the end means a trailing -platform without a value is passed over, and
    // the environment decides.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("-platform") ||
            arguments[i] == QLatin1String("--platform")) {
            return arguments[i + 1];
        }
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

// Messages the toolkit gave while the guard stood, and the handler that had them before.
struct THeldMessages {
    // Put back by the guard's destructor.
    QtMessageHandler previous = nullptr;
    std::vector<std::pair<QtMsgType, QString>> messages;
};
// The toolkit's handler is a plain function without a user pointer, so the held state has to be
// reachable from file scope. Null means that no guard stands.
THeldMessages *Held = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtFatalMsg) {
        // The only fatal message of the toolkit's start-up is a platform plugin that could not
        // start, which on this system means the display could not be reached. It would abort
        // and leave a core dump; the user is told the one thing to do instead.
        std::fprintf(stderr, "%s\n", NoDisplayMessage);
        // _exit runs no exit handlers and flushes no streams, so the line is flushed by hand
        // first.
        std::fflush(stderr);
        ::_exit(1);
    }
    Q_UNUSED(context)
    if (Held) {
        Held->messages.emplace_back(type, message);
    }
}

} // namespace

TCommandLineRequest ReadCommandLine(const QStringList &arguments) {
    // The first match decides: "--version --help" gives Version, and unknown words before it are
    // skipped.
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            return TCommandLineRequest::Help;
        }
        if (argument == QLatin1String("--version")) {
            return TCommandLineRequest::Version;
        }
    }
    return TCommandLineRequest::Run;
}

QString UsageText(const TzqPrjInfo &info) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString address = info.WebPageAddress();
    const QUrl url(address);
    QString manual = url.isLocalFile() ? url.toLocalFile() : address;
    if (manual.isEmpty()) {
        manual = QStringLiteral("not found beside the program");
    }
    // All four values go into a single arg call, so a "%1" inside a path is not taken for a place
    // marker.
    return QStringLiteral(
               "Usage: quendal [--help | --version]\n"
               "\n"
               "%1: a desktop tool for testing a serial (RS-232) line by hand.\n"
               "The port and its settings are chosen in the window; other arguments are\n"
               "ignored.\n"
               "\n"
               "Ports 1 to 25 are the devices listed in QUENDAL_PORTS (device paths or\n"
               "rfc2217://HOST:PORT, separated by ':'), else those in the file\n"
               "  %2\n"
               "(one a line), else, when there is no such file, the serial devices of this\n"
               "machine.\n"
               "\n"
               "The nine send texts are kept in SendItem01.txt .. SendItem09.txt beside the\n"
               "program when it runs from a build folder of your own, else in\n"
               "  %3/quendal/\n"
               "A port that was opened leaves its diagnostic log, APRO.LOG, in the folder the\n"
               "program was started from.\n"
               "\n"
               "The manual (the KEM button opens it; see also man quendal):\n"
               "  %4\n"
               "\n"
               "  --help     show this text and exit\n"
               "  --version  show the version and exit\n")
        .arg(info.ProgramTitle(), UserPortMapPath(), data, manual);
}

// With QT_QPA_PLATFORM=offscreen this is true at once; with "wayland-egl", or no platform named,
// the display checks below decide.
bool DisplayExpected(const QStringList &arguments) {
    const QString platform = PlatformName(arguments);
    // Platforms that draw into memory or elsewhere (offscreen, vnc, ...) need no display.
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")) &&
        !platform.startsWith(QLatin1String("wayland"))) {
        return true;
    }
    const bool display =
        arguments.contains(QLatin1String("-display")) || !qEnvironmentVariableIsEmpty("DISPLAY");
    return display || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::optional<int> AnswerCommandLine(int argc, char **argv, const TzqPrjInfo &info,
                                     std::ostream &out, std::ostream &err) {
    const QStringList arguments = Arguments(argc, argv);
    switch (ReadCommandLine(arguments)) {
    case TCommandLineRequest::Help:
        out << UsageText(info).toStdString() << std::flush;
        return 0;
    case TCommandLineRequest::Version:
        out << info.ProgramTitle().toStdString() << '\n' << std::flush;
        return 0;
    case TCommandLineRequest::Run:
        break;
    }
    // Tested after help and version, so both also work on a machine without a display.
    if (!DisplayExpected(arguments)) {
        err << NoDisplayMessage << '\n' << std::flush;
        return 1;
    }
    return std::nullopt;
}

TDisplayStartGuard::TDisplayStartGuard() {
    // Set before the handler goes in, so that the first message already finds somewhere to be
    // kept.
    Held = new THeldMessages;
    Held->previous = qInstallMessageHandler(HoldMessage);
}

TDisplayStartGuard::~TDisplayStartGuard() {
    // The old handler must be back before the replay: qt_message_output calls whichever handler is
    // installed, and the messages should reach that one in the order they came.
    THeldMessages *held = std::exchange(Held, nullptr);
    qInstallMessageHandler(held->previous);
    for (const auto &[type, message] : held->messages) {
        const QMessageLogContext context;
        qt_message_output(type, context, message);
    }
    delete held;
}
