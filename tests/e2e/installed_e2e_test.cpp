#include "PtyPair.h"
#include "ScreenCheck.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// The device at the other end of the line: echoes what it gets and answers "OK\r\n" to a line
// "AT\r". Closing it pulls the device.
class EchoDevice {
public:
    EchoDevice() {
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoDevice() { Pull(); }
    std::string Path() const { return m_pty.devicePath(); }
    void Pull() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        m_pty.closePeer();
    }

private:
    void Run() {
        QByteArray line;
        while (!m_stop) {
            pollfd pfd{m_pty.masterFd(), POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0 || !(pfd.revents & POLLIN)) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(m_pty.masterFd(), buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            QByteArray answer(buffer, n);
            for (ssize_t i = 0; i < n; ++i) {
                line.append(buffer[i]);
                if (buffer[i] == '\r') {
                    if (line == "AT\r") {
                        answer.append("OK\r\n");
                    }
                    line.clear();
                }
            }
            m_pty.peerWrite(answer);
        }
    }

    PtyPair m_pty;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

QString RunCommand(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    return QString::fromLocal8Bit(process.readAll());
}

} // namespace

TEST(InstalledProgram, ASessionAtTheBench) {
    XSession session;
    if (!session.Problem().isEmpty()) {
        GTEST_SKIP() << session.Problem().toStdString();
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString prefix = folder.filePath(QStringLiteral("usr"));
    RunCommand(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(E2E_BUILD_DIR),
                                         QStringLiteral("--prefix"), prefix});
    const QString program = prefix + QStringLiteral("/bin/quendal");
    ASSERT_TRUE(QFile::exists(program));
    const QString data = folder.filePath(QStringLiteral("data"));
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    const QString out = QStringLiteral(E2E_OUTPUT_DIR "/");

    auto click = [&](const QString &window, int x, int y) {
        session.Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QString::number(x), QString::number(y), QStringLiteral("click"),
                     QStringLiteral("1")});
        QThread::msleep(250);
    };

    // The desktop's opener is a script that notes what it was asked to open.
    const QString fakeBin = folder.filePath(QStringLiteral("fakebin"));
    const QString opened = folder.filePath(QStringLiteral("opened.txt"));
    QDir().mkpath(fakeBin);
    {
        QFile opener(fakeBin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened).toLocal8Bit());
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", fakeBin.toLocal8Bit() + ':' + oldPath);

    auto device = std::make_unique<EchoDevice>();
    QProcess *running =
        session.StartProgram(program, folder.path(), QString::fromStdString(device->Path()));

    // The dialog comes up by itself: port 1, then the baud group, four steps up to 9600, O.K.
    const QString main = session.ChoosePortOneAt9600();
    ASSERT_FALSE(main.isEmpty()) << "the port dialog and then the window come up";
    const QPoint origin = session.WindowOrigin(main);
    QImage screen = session.Screenshot(out + QStringLiteral("bench_status.png"));
    const QImage status =
        StatusText(QStringLiteral("com1, 9600, 8 data bits, none parity, 1 stop bit"));
    EXPECT_LT(Distance(screen, origin + QPoint(62, 11), status), 6.0)
        << "the status line reads com1, 9600, 8 data bits, none parity, 1 stop bit";
    EXPECT_GT(
        Distance(screen, origin + QPoint(62, 11),
                 StatusText(QStringLiteral("com1, 115200, 8 data bits, none parity, 1 stop bit"))),
        Distance(screen, origin + QPoint(62, 11), status));

    // The web-page button opens the manual installed with the program.
    click(main, 350, 465);
    QThread::msleep(1000);
    QFile openedFile(opened);
    ASSERT_TRUE(openedFile.open(QIODevice::ReadOnly))
        << "the KEM button asked the desktop to open something";
    EXPECT_EQ(
        QString::fromLocal8Bit(openedFile.readAll()).trimmed(),
        QUrl::fromLocalFile(QFileInfo(prefix + QStringLiteral("/share/doc/quendal/manual.html"))
                                .canonicalFilePath())
            .toString());
    session.Activate(main);

    // AT^M from slot 1: the answer comes back into the terminal and as orange cells.
    click(main, 150, 540);
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                 QStringLiteral("AT^M")});
    session.Key(QStringLiteral("Return"));
    QThread::msleep(800);
    screen = session.Screenshot(out + QStringLiteral("bench_answer.png"));
    EXPECT_GT(BoardPixels(screen, origin, qRgb(168, 168, 168)), 30) << "grey sent cells";
    EXPECT_GT(BoardPixels(screen, origin, qRgb(220, 102, 0)), 100) << "orange received cells";

    // The device is pulled: the program says so on the status line, without a box, and keeps
    // running.
    const QString pulledDevice = QString::fromStdString(device->Path());
    device->Pull();
    QThread::msleep(1500);
    const QString boxes =
        session.Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Quendal 1.0 release 0$")});
    EXPECT_EQ(boxes.split('\n').size(), 1) << "the main window and no message box";
    screen = session.Screenshot(out + QStringLiteral("bench_pulled.png"));
    EXPECT_LT(Distance(screen, origin + QPoint(62, 11),
                       StatusText(QStringLiteral("com1: %1 was unplugged; waiting for it to "
                                                 "come back")
                                      .arg(pulledDevice))),
              6.0);
    EXPECT_EQ(running->state(), QProcess::Running);

    // Closed and started again, slot 1 still holds the text, and it is sent again.
    session.Activate(main);
    session.Key(QStringLiteral("alt+F4"));
    ASSERT_TRUE(running->waitForFinished(10000));
    QFile slot(data + QStringLiteral("/quendal/SendItem01.txt"));
    ASSERT_TRUE(slot.open(QIODevice::ReadOnly)) << "slot files live in the per-user data folder";
    EXPECT_EQ(slot.readAll(), QByteArray("AT^M"));
    EXPECT_FALSE(QFile::exists(prefix + QStringLiteral("/bin/SendItem01.txt")));

    device = std::make_unique<EchoDevice>();
    session.StartProgram(program, folder.path(), QString::fromStdString(device->Path()));
    const QString again = session.WaitForWindow(QStringLiteral("^Serial port$"));
    ASSERT_FALSE(again.isEmpty());
    session.Activate(again);
    session.Key(QStringLiteral("space"));
    session.Key(QStringLiteral("alt+o"));
    const QString second = session.WaitForWindow(QStringLiteral("^Quendal 1.0 release 0$"));
    session.Activate(second);
    click(second, 150, 540);
    session.Key(QStringLiteral("Return"));
    QThread::msleep(800);
    screen = session.Screenshot(out + QStringLiteral("bench_restarted.png"));
    EXPECT_GT(BoardPixels(screen, session.WindowOrigin(second), qRgb(220, 102, 0)), 100)
        << "the stored AT^M was sent and answered";
    qunsetenv("XDG_DATA_HOME");
    qputenv("PATH", oldPath);
    RunCommand(QStringLiteral("chmod"),
               {QStringLiteral("-R"), QStringLiteral("u+w"), folder.path()});
}
