#include "ProjectInc.h"
#include "main.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QFileInfo>
#include <gtest/gtest.h>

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
        EXPECT_EQ(FormatVersionText(c.major, c.minor, c.release), QString::fromLatin1(c.text));
    }
}

TEST(Identity, TitleCarriesTheBuildVersion) {
    TzqPrjInfo info;
    EXPECT_EQ(info.VersionText(), QStringLiteral("1.0 release 0"));
    EXPECT_EQ(info.ProgramTitle(), QStringLiteral("Quendal 1.0 release 0"));
    EXPECT_EQ(QCoreApplication::applicationName(), info.ProgramTitle());
}

TEST(Identity, ExeFolderIsTheProgramsFolderWithSeparator) {
    TzqPrjInfo info;
    ASSERT_TRUE(info.ExeFolder.endsWith('/'));
    const QFileInfo here(QCoreApplication::applicationFilePath());
    EXPECT_EQ(QFileInfo(info.ExeFolder).canonicalFilePath(), here.canonicalPath());
}

TEST(Identity, ShellOpenAsksTheDesktopOnlyForAnAddress) {
    TzqPrjInfo info;
    QStringList opened;
    TzqPrjInfo::SetOpener([&](const QString &address) {
        opened.append(address);
        return false;
    });
    EXPECT_EQ(info.ShellOpen(QString()), 0);
    EXPECT_TRUE(opened.isEmpty());
    info.ShellOpen(QStringLiteral("https://example.invalid/"));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.invalid/")});
}

TEST(Identity, WebPageIsTheManualShippedWithTheProgram) {
    TzqPrjInfo info;
    QStringList opened;
    TzqPrjInfo::SetOpener([&](const QString &address) {
        opened.append(address);
        return true;
    });
    info.OpenWebPage();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith(QStringLiteral("file://"))) << opened[0].toStdString();
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral("/manual.html"))) << opened[0].toStdString();
}

TEST(SlotFolder, BesideABuildFolderElseInTheUsersDataFolder) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/quendal/");
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("share/doc/quendal"))));
    struct Case {
        const char *name;
        QString exeFolder;
        QString expected;
    } cases[] = {
        {"a folder of the user's own", build.path() + '/', build.path() + '/'},
        {"an installed program", QStringLiteral("/usr/bin/"), data},
        {"a folder under /opt", QStringLiteral("/opt/quendal/bin/"), data},
        {"installed under a prefix of the user's own", prefix.filePath(QStringLiteral("bin/")), data},
        {"no folder", QString(), data},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlotFolderFor(c.exeFolder), c.expected);
    }
}
