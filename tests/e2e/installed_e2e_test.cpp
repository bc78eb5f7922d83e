#include "PtyPair.h"
#include "ScreenCheck.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// The device at the other end of the line: echoes what it gets and answers "OK\r\n" to a line
// "AT\r". Closing it pulls the device.
class EchoDevice {
public:
    EchoDevice() {
        m_pty.releaseDevice();
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoDevice() { Pull(); }
    std::string Path() const { return m_pty.devicePath(); }
    // Whether a port has the device open.
    bool Opened() const { return m_pty.deviceOpen(); }
    // The line rate the port programmed.
    unsigned Rate() const {
        termios2 line{};
        ::ioctl(m_pty.masterFd(), TCGETS2, &line);
        return line.c_ospeed;
    }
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
            if (::poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            if (!(pfd.revents & POLLIN)) {
                // Nobody has the device open: the hang-up stays until a port opens it, and
                // nothing wakes a poll when that happens, so look again in a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The installed tree holds folders without write permission; they get it back before the
    // folder is removed, however the test ends.
    const auto writable = qScopeGuard([&] {
        RunCommand(QStringLiteral("chmod"),
                   {QStringLiteral("-R"), QStringLiteral("u+w"), folder.path()});
    });
    std::unique_ptr<EchoDevice> device;
    // Declared last, so the programs end before their device and folder go: the program never
    // waits for its device to come back (and takes another test's device that gets its name).
    XSession session;
    REQUIRE_X_SESSION(session);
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
    };
    // Waits for the screen to show what `count` counts, more than `least` times; saves it.
    auto screenShows = [&](const std::function<int(const QImage &)> &count, int least,
                           const QString &file) {
        int seen = 0;
        const bool shows = session.WaitForScreen(
            [&](const QImage &screen) {
                seen = count(screen);
                return seen > least;
            },
            out + file);
        return shows ? ::testing::AssertionSuccess()
                     : ::testing::AssertionFailure() << seen << " pixels, not more than " << least
                                                     << " (see " << file.toStdString() << ")";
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

    device = std::make_unique<EchoDevice>();
    QProcess *running =
        session.StartProgram(program, folder.path(), QString::fromStdString(device->Path()));

    // The dialog comes up by itself: port 1, then the baud group, four steps up to 9600, O.K.
    const QString main = session.ChoosePortOneAt9600([&] { return device->Opened(); },
                                                     [&] { return device->Rate() == 9600u; });
    ASSERT_FALSE(main.isEmpty()) << "the port dialog and then the window come up";
    const QPoint origin = session.WindowOrigin(main);
    const QImage status =
        StatusText(QStringLiteral("com1, 9600, 8 data bits, none parity, 1 stop bit"));
    double distance = 0;
    EXPECT_TRUE(session.WaitForScreen(
        [&](const QImage &screen) {
            distance = Distance(screen, origin + QPoint(62, 11), status);
            return distance < 6.0;
        },
        out + QStringLiteral("bench_status.png")))
        << "the status line reads com1, 9600, 8 data bits, none parity, 1 stop bit (distance "
        << distance << ")";
    QImage screen(out + QStringLiteral("bench_status.png"));
    EXPECT_GT(
        Distance(screen, origin + QPoint(62, 11),
                 StatusText(QStringLiteral("com1, 115200, 8 data bits, none parity, 1 stop bit"))),
        Distance(screen, origin + QPoint(62, 11), status));

    // The web-page button opens the manual installed with the program.
    click(main, 350, 465);
    QFile openedFile(opened);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(opened).size() > 0; }, 30000))
        << "the KEM button asked the desktop to open something";
    ASSERT_TRUE(openedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        QString::fromLocal8Bit(openedFile.readAll()).trimmed(),
        QUrl::fromLocalFile(QFileInfo(prefix + QStringLiteral("/share/doc/quendal/manual.html"))
                                .canonicalFilePath())
            .toString());
    ASSERT_TRUE(session.Activate(main));

    // AT^M from slot 1: the answer comes back into the terminal and as orange cells.
    click(main, 150, 540);
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                 QStringLiteral("AT^M")});
    session.Key(QStringLiteral("Return"));
    EXPECT_TRUE(screenShows(
        [&](const QImage &shot) { return BoardPixels(shot, origin, qRgb(168, 168, 168)); }, 30,
        QStringLiteral("bench_sent.png")))
        << "grey sent cells";
    EXPECT_TRUE(screenShows(
        [&](const QImage &shot) { return BoardPixels(shot, origin, qRgb(220, 102, 0)); }, 100,
        QStringLiteral("bench_answer.png")))
        << "orange received cells";

    // The device is pulled: the program says so on the status line, without a box, and keeps
    // running.
    device->Pull();
    const QImage pulled = StatusText(QStringLiteral("com1 went away; waiting for it to come back"));
    EXPECT_TRUE(session.WaitForScreen(
        [&](const QImage &shot) {
            distance = Distance(shot, origin + QPoint(62, 11), pulled);
            return distance < 6.0;
        },
        out + QStringLiteral("bench_pulled.png")))
        << "the status line says the device was unplugged (distance " << distance << ")";
    const QString boxes =
        session.Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Quendal 1.0 release 0$")});
    EXPECT_EQ(boxes.split('\n').size(), 1) << "the main window and no message box";
    EXPECT_EQ(running->state(), QProcess::Running);

    // Closed and started again, slot 1 still holds the text, and it is sent again.
    ASSERT_TRUE(session.Activate(main));
    session.Key(QStringLiteral("alt+F4"));
    ASSERT_TRUE(running->waitForFinished(30000));
    QFile slot(data + QStringLiteral("/quendal/SendItem01.txt"));
    ASSERT_TRUE(slot.open(QIODevice::ReadOnly)) << "slot files live in the per-user data folder";
    EXPECT_EQ(slot.readAll(), QByteArray("AT^M"));
    EXPECT_FALSE(QFile::exists(prefix + QStringLiteral("/bin/SendItem01.txt")));

    device = std::make_unique<EchoDevice>();
    session.StartProgram(program, folder.path(), QString::fromStdString(device->Path()));
    const QString second = session.ChoosePortOne({0, [&] { return device->Opened(); }, {}});
    ASSERT_FALSE(second.isEmpty());
    click(second, 150, 540);
    session.Key(QStringLiteral("Return"));
    const QPoint secondOrigin = session.WindowOrigin(second);
    EXPECT_TRUE(screenShows(
        [&](const QImage &shot) { return BoardPixels(shot, secondOrigin, qRgb(220, 102, 0)); }, 100,
        QStringLiteral("bench_restarted.png")))
        << "the stored AT^M was sent and answered";
    qunsetenv("XDG_DATA_HOME");
    qputenv("PATH", oldPath);
}
