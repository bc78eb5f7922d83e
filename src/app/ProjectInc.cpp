#include "ProjectInc.h"

#include "ErrorBox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <climits>
#include <unistd.h>
#include <utility>

TzqPrjInfo *PrjInfo = nullptr;

namespace {

// The text of the box when no program could open the address.
QString NotOpenedText(const QString &address) {
    const QUrl url = QUrl::fromUserInput(address);
    const QString shown = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : address;
    return QStringLiteral("No web browser could be started to show the manual. It is \"%1\"; "
                          "open it with a web browser.")
        .arg(shown);
}

TzqPrjInfo::TOpener &Opener() {
    static TzqPrjInfo::TOpener opener = [](const QString &address) {
        const QUrl url = QUrl::fromUserInput(address);
        // xdg-open is asked directly where it exists, since its answer comes later: with no
        // browser at all it ends with a failure, which the desktop services would not pass on.
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (xdgOpen.isEmpty()) {
            return QDesktopServices::openUrl(url);
        }
        auto *process = new QProcess(QCoreApplication::instance());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(process, &QProcess::finished, process,
                         [process, address](int exitCode, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit || exitCode != 0) {
                                 ShowErrorBox(NotOpenedText(address));
                             }
                             process->deleteLater();
                         });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, address](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart) {
                                 ShowErrorBox(NotOpenedText(address));
                                 process->deleteLater();
                             }
                         });
        process->start(xdgOpen, {url.toString()});
        return true;
    };
    return opener;
}

QString ProgramFilePath() {
    char buf[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) {
        return {};
    }
    return QString::fromLocal8Bit(buf, n);
}

} // namespace

QString FormatVersionText(int major, int minor, int release) {
    return QString::asprintf("%d.%d release %d", major, minor, release);
}

TzqPrjInfo::TzqPrjInfo() {
    const QString path = ProgramFilePath();
    ExeFolder = path.left(path.lastIndexOf('/') + 1);
    // The application's title is the program title, shown by the main window and the standard
    // error box. The application name is the window class ("quendal", "Quendal") that window
    // managers and task bars match their rules against, so it carries no version: a rule must
    // outlive a release. The display name stays unset, since the toolkit would append it to
    // every window's caption, the port dialog's too.
    QCoreApplication::setApplicationName(QStringLiteral("Quendal"));
    SetErrorBoxCaption(ProgramTitle());
}

TzqPrjInfo::~TzqPrjInfo() = default;

QString TzqPrjInfo::VersionText() const {
#if defined(QUENDAL_VERSION_MAJOR) && defined(QUENDAL_VERSION_MINOR) &&                            \
    defined(QUENDAL_VERSION_PATCH)
    return FormatVersionText(QUENDAL_VERSION_MAJOR, QUENDAL_VERSION_MINOR, QUENDAL_VERSION_PATCH);
#else
    return QString();
#endif
}

QString TzqPrjInfo::ProgramTitle() const { return QStringLiteral("Quendal ") + VersionText(); }

int TzqPrjInfo::ShellOpen(const QString &address) const {
    if (address.isEmpty()) {
        return 0;
    }
    return Opener()(address) ? 1 : 0;
}

QString TzqPrjInfo::WebPageAddress() const {
    const QString configured = QStringLiteral(QUENDAL_WEB_PAGE);
    if (!configured.isEmpty()) {
        return configured;
    }
    // The manual ships with the program: installed under share/doc, or copied beside the
    // program in its build folder. Only places relative to the program are asked, so the
    // program holds no path of the machine it was built on.
    const QStringList candidates = {
        ExeFolder + QStringLiteral("../share/doc/quendal/manual.html"),
        ExeFolder + QStringLiteral("docs/manual.html"),
    };
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile()) {
            return QUrl::fromLocalFile(info.canonicalFilePath()).toString();
        }
    }
    return QString();
}

void TzqPrjInfo::OpenWebPage() const {
    const QString address = WebPageAddress();
    if (address.isEmpty()) {
        ShowErrorBox(QStringLiteral("The manual is not installed with this program."));
    } else if (ShellOpen(address) == 0) {
        ShowErrorBox(NotOpenedText(address));
    }
}

TzqPrjInfo::TOpener TzqPrjInfo::SetOpener(TOpener opener) {
    return std::exchange(Opener(), std::move(opener));
}
