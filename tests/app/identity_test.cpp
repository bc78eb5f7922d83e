/*
 * Checks how the program describes and locates itself: version text, title, its own folder, the
 * manual opened from there and the folder SlotFolderFor picks. ExeFolder can be set from outside,
 * so the tests point it at temporary trees laid out like an installation or a build folder and
 * look at what OpenWebPage does. The opener and the error-box handler are shared by the whole
 * program; tests swap in lambdas that record the calls, then put the old ones back. The last test
 * keeps the usual opener and places a script named xdg-open first in PATH.
 */
#include "ErrorBox.h"
#include "ProjectInc.h"
#include "main.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Puts an opener in place for one test: the ones below capture the test's locals.
class ScopedOpener {
public:
    // SetOpener hands back the opener it replaces, which is kept for the destructor. Left in
    // place, the test's lambda would later be called with references to locals that are gone.
    explicit ScopedOpener(TzqPrjInfo::TOpener opener)
        : m_old(TzqPrjInfo::SetOpener(std::move(opener))) {}
    ~ScopedOpener() { TzqPrjInfo::SetOpener(std::move(m_old)); }
    // A copy would put the old opener back a second time, perhaps over one set since.
    ScopedOpener(const ScopedOpener &) = delete;
    ScopedOpener &operator=(const ScopedOpener &) = delete;

private:
    TzqPrjInfo::TOpener m_old;
};

} // namespace

TEST(Identity, VersionTextIsPlainDecimals) {
    struct Case {
        const char *name;
        int major, minor, release;
        const char *text;
    } cases[] = {
        {"three small numbers", 1, 2, 3, "1.2 release 3"},
        {"no padding or fill", 10, 0, 12, "10.0 release 12"},
        {"zeros", 0, 0, 0, "0.0 release 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The parts are joined as they are: 10, 0, 12 gives "10.0 release 12", with the zero kept
        // and nothing padded.
        EXPECT_EQ(FormatVersionText(c.major, c.minor, c.release), QString::fromLatin1(c.text));
    }
}

TEST(Identity, TitleCarriesTheBuildVersion) {
    TzqPrjInfo info;
    EXPECT_EQ(info.VersionText(), QStringLiteral("1.0 release 0"));
    EXPECT_EQ(info.ProgramTitle(), QStringLiteral("Quendal 1.0 release 0"));
    // The window class stays the same from release to release; the title carries the version.
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Quendal"));
}

TEST(Identity, ExeFolderIsTheProgramsFolderWithSeparator) {
    TzqPrjInfo info;
    ASSERT_TRUE(info.ExeFolder.endsWith('/'));
    const QFileInfo here(QCoreApplication::applicationFilePath());
    // Both sides are resolved first, so a symbolic link on the way to the program does not make
    // equal folders look different.
    EXPECT_EQ(QFileInfo(info.ExeFolder).canonicalFilePath(), here.canonicalPath());
}

TEST(Identity, ShellOpenAsksTheDesktopOnlyForAnAddress) {
    TzqPrjInfo info;
    QStringList opened;
    const ScopedOpener opener([&](const QString &address) {
        opened.append(address);
        return false;
    });
    // An empty address gives 0 without the opener being asked, which the still empty list proves.
    EXPECT_EQ(info.ShellOpen(QString()), 0);
    EXPECT_TRUE(opened.isEmpty());
    info.ShellOpen(QStringLiteral("https://example.invalid/"));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.invalid/")});
}

TEST(Identity, WebPageIsTheManualFoundFromTheProgramsFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Creates the parent folders too, and returns true only if the file was opened and something
    // was written.
    auto makeFile = [&](const QString &relative) {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("<html></html>") > 0;
    };
    ASSERT_TRUE(makeFile(QStringLiteral("usr/share/doc/quendal/manual.html")));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("usr/bin"))));
    ASSERT_TRUE(makeFile(QStringLiteral("build/src/app/docs/manual.html")));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("elsewhere/bin"))));
    // The temporary folder may itself be reached through a link, so the expected addresses are
    // built from its resolved path.
    const QString canonical = QFileInfo(root.path()).canonicalFilePath() + '/';
    struct Case {
        const char *name;
        QString exeFolder;
        QString opened; // empty: nothing is opened
    } cases[] = {
        {"installed: the prefix's share folder", root.filePath(QStringLiteral("usr/bin/")),
         QUrl::fromLocalFile(canonical + QStringLiteral("usr/share/doc/quendal/manual.html"))
             .toString()},
        {"build folder: the copy beside the program",
         root.filePath(QStringLiteral("build/src/app/")),
         QUrl::fromLocalFile(canonical + QStringLiteral("build/src/app/docs/manual.html"))
             .toString()},
        {"no manual anywhere near", root.filePath(QStringLiteral("elsewhere/bin/")), QString()},
    };
    TzqPrjInfo info;
    QStringList opened;
    // The opener holds this by reference, so the last part of the test can make the same opener
    // refuse.
    bool desktopTakesIt = true;
    const ScopedOpener opener([&](const QString &address) {
        opened.append(address);
        return desktopTakesIt;
    });
    QStringList boxes;
    const TErrorBoxHandler oldBox =
        SetErrorBoxHandler([&](const QString &text, QWidget *) { boxes.append(text); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists start empty for each case, so the counts below belong to this case alone.
        opened.clear();
        boxes.clear();
        info.ExeFolder = c.exeFolder;
        info.OpenWebPage();
        // Exactly one of the two happens: the manual's address goes to the opener, or one box
        // appears and the opener is not asked.
        EXPECT_EQ(opened, c.opened.isEmpty() ? QStringList() : QStringList{c.opened});
        EXPECT_EQ(boxes.size(), c.opened.isEmpty() ? 1 : 0) << "a missing manual is told";
    }

    // With no browser to take it, the box names the manual's file, so the user can open it.
    desktopTakesIt = false;
    boxes.clear();
    info.ExeFolder = cases[0].exeFolder;
    info.OpenWebPage();
    ASSERT_EQ(boxes.size(), 1);
    // The address is turned back into a plain path, because the box is to show a file name and not
    // a file URL.
    EXPECT_TRUE(boxes[0].contains(QUrl(cases[0].opened).toLocalFile())) << boxes[0].toStdString();
    SetErrorBoxHandler(oldBox);
}

TEST(SlotFolder, BesideABuildFolderElseInTheUsersDataFolder) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/quendal/");
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    // This prefix can be written to just like the build folder above, so write access alone cannot
    // decide. With bin beside share/doc/quendal it has the shape of an installation and gets the
    // data folder.
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("share/doc/quendal"))));
    struct Case {
        const char *name;
        QString exeFolder;
        QString expected;
    } cases[] = {
        {"a folder of the user's own", build.path() + '/', build.path() + '/'},
        {"an installed program", QStringLiteral("/usr/bin/"), data},
        {"a folder under /opt", QStringLiteral("/opt/quendal/bin/"), data},
        {"installed under a prefix of the user's own", prefix.filePath(QStringLiteral("bin/")),
         data},
        {"no folder", QString(), data},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlotFolderFor(c.exeFolder), c.expected);
    }
}

// xdg-open answers later: when it finds no browser, it ends with a failure, and the box names
// the manual's file.
TEST(Identity, AManualThatNoBrowserCanShowIsNamedInABox) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString manual = root.filePath(QStringLiteral("docs/manual.html"));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("docs"))));
    // An empty file is enough: the manual has to exist to be found, and the script never reads it.
    QFile page(manual);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    QFile script(root.filePath(QStringLiteral("bin/xdg-open")));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script complains and ends with a code other than 0, as a desktop without a browser
    // would.
    script.write("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
    script.close();
    // Without the execute permission the search through PATH would pass the script over.
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // The script's folder goes in front, so it is found before a real xdg-open; the rest of PATH
    // stays usable.
    qputenv("PATH", QFile::encodeName(root.filePath(QStringLiteral("bin"))) + ':' + path);

    QStringList boxes;
    const TErrorBoxHandler oldBox =
        SetErrorBoxHandler([&](const QString &text, QWidget *) { boxes.append(text); });
    TzqPrjInfo info;
    info.ExeFolder = root.path() + '/';
    info.OpenWebPage();
    // The script ends after OpenWebPage has returned, so the event loop must run for the failure
    // to arrive, for 10 seconds at the longest.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 10000));
    // PATH and the handler are put back before the ASSERT below, which would leave the test at
    // once on a failure.
    qputenv("PATH", path);
    SetErrorBoxHandler(oldBox);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QFileInfo(manual).canonicalFilePath())) << boxes[0].toStdString();
}
