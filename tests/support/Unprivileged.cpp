#include "Unprivileged.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Set in the child, which must no longer be the superuser.
const char *const ChildMark = "QUENDAL_UNPRIVILEGED_RERUN";

} // namespace

bool RerunUnprivileged() {
    if (::geteuid() != 0) {
        return false;
    }
    if (qEnvironmentVariableIsSet(ChildMark)) {
        ADD_FAILURE() << "the rerun as an ordinary user still runs as the superuser";
        return true;
    }
    const passwd *nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        ADD_FAILURE() << "there is no user \"nobody\" to run the test as";
        return true;
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    // The child's HOME and runtime folder, and a copy of this program there: the build folder may
    // lie where the user may not go (under /root, say).
    QTemporaryDir scratch;
    if (!scratch.isValid() ||
        ::chown(QFile::encodeName(scratch.path()).constData(), uid, gid) != 0) {
        ADD_FAILURE() << "cannot make a folder for the user \"nobody\"";
        return true;
    }
    const QString program = scratch.filePath(QStringLiteral("test-program"));
    if (!QFile::copy(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), program)) {
        ADD_FAILURE() << "cannot copy the test program for the user \"nobody\"";
        return true;
    }

    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const QString name =
        QString::fromLatin1(test->test_suite_name()) + '.' + QString::fromLatin1(test->name());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), scratch.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path());
    environment.insert(QString::fromLatin1(ChildMark), QStringLiteral("1"));
    // The superuser's own folders are not the child's to use.
    for (const char *variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
        environment.remove(QString::fromLatin1(variable));
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(scratch.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec: groups first, then the group, then the user,
    // since each step needs the privileges the next one gives up.
    child.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            static const char message[] = "cannot become the user \"nobody\"\n";
            (void)!::write(STDERR_FILENO, message, sizeof message - 1);
            ::_exit(127);
        }
    });
    child.start(program, {QStringLiteral("--gtest_filter=") + name});
    const bool finished = child.waitForFinished(240000);
    const QByteArray output = child.readAll();
    std::printf("--- %s again as the user \"nobody\":\n%s--- end of the rerun\n",
                name.toLocal8Bit().constData(), output.constData());
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
        ADD_FAILURE() << "the rerun as the user \"nobody\" did not finish";
    } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        ADD_FAILURE() << "the test failed as the user \"nobody\" (exit code " << child.exitCode()
                      << ")";
    } else if (!output.contains("[  PASSED  ] 1 test.")) {
        ADD_FAILURE() << "the test did not run as the user \"nobody\"";
    }
    return true;
}
