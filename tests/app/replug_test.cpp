#include "OpenNow.h"
#include "WindowFixture.h"

#include "HexCrtBoard.h"
#include "RadioGroup.h"
#include "SendMemo.h"
#include "Ser2net.h"
#include "StatusLight.h"
#include "StatusLightController.h"
#include "Terminal.h"
#include "VirtualCable.h"
#include "zqColorPanel.h"
#include "zqGradiBtn.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Port 1 is a virtual cable that the tests pull and plug back in; port 2 a pseudo-terminal.
class ReplugTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (!VirtualCable::Problem().isEmpty()) {
            GTEST_SKIP() << VirtualCable::Problem().toStdString();
        }
        ASSERT_TRUE(cableFolder.isValid());
        ASSERT_TRUE(cable.Plug());
        ports.reset(); // gives back the environment before the new list is set
        ports = std::make_unique<ScopedPortList>(
            QStringList{cable.LinkPath(), QString::fromStdString(peer2.devicePath())});
    }

    void TearDown() override {
        WindowFixture::TearDown();
        other.Pull();
        cable.Pull();
    }

    // Opens port 1 at 9600 baud and pulls the cable; returns when the window waits.
    TfrmMain &OpenAndPull() {
        TfrmMain &w = MakeWindow();
        w.apdComPort->SetBaud(9600);
        EXPECT_TRUE(OpenPortNow(w, 1));
        w.UpdateComState();
        cable.Pull();
        EXPECT_TRUE(WaitFor([&] { return w.WaitingForPort(); }));
        return w;
    }

    // Runs the event loop for a while, blocked in it as the program is between events.
    static void RunEventLoop(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Whether another port can take the cable now, that is, nobody holds it.
    bool CableIsFree() {
        TComPort probe;
        probe.SetComNumber(1);
        try {
            OpenNow(probe);
        } catch (const EComPortError &) {
            return false;
        }
        return true;
    }

    QTemporaryDir cableFolder;
    VirtualCable cable{cableFolder.filePath(QStringLiteral("ttyV0"))};
    VirtualCable other{cableFolder.filePath(QStringLiteral("ttyV1"))};
};

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST_F(ReplugTest, APulledCableIsToldWaitedForQuietlyAndComesBackWithItsSettings) {
    TfrmMain &w = MakeWindow();
    w.apdComPort->SetBaud(9600);
    ASSERT_TRUE(OpenPortNow(w, 1));
    w.UpdateComState();
    const QString usual = w.labComState->text();
    EXPECT_EQ(usual, QStringLiteral("com1, 9600, 8 data bits, none parity, 1 stop bit"));
    // Send held down and repeating when the line goes.
    w.mem->setPlainText(QStringLiteral("x"));
    QTest::mousePress(w.btnSend, Qt::LeftButton);
    EXPECT_EQ(cable.Read(1, std::chrono::seconds(2)), QByteArray("x"));

    cable.Pull();
    ASSERT_TRUE(WaitFor([&] { return w.WaitingForPort(); }));
    EXPECT_FALSE(w.apdComPort->Open());
    EXPECT_EQ(w.labComState->text(), QStringLiteral("com1 went away; waiting for it to come back"));
    // The device and, after it, the system's reason.
    const QStringList tip = w.labComState->toolTip().split(QLatin1Char('\n'));
    ASSERT_EQ(tip.size(), 2) << w.labComState->toolTip().toStdString();
    EXPECT_EQ(tip[0], QStringLiteral("com1: %1 was unplugged; waiting for it to come back")
                          .arg(cable.LinkPath()));
    EXPECT_FALSE(tip[1].isEmpty()) << "the system's reason";
    EXPECT_TRUE(errors.isEmpty()) << "no error box";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(w.tmrRepeator->isActive());
    EXPECT_FALSE(w.btnSend->isEnabled());
    EXPECT_FALSE(w.apdLights->Watching());
    for (TStatusLight *light :
         {w.litRxD, w.litTxD, w.litDSR, w.litDCD, w.litCTS, w.litRing, w.litBreak, w.litError}) {
        EXPECT_FALSE(light->Lit());
    }

    // Waiting costs no processor time: the window sleeps until the folder changes.
    const double before = ProcessCpuSeconds();
    RunEventLoop(1500);
    const double used = ProcessCpuSeconds() - before;
    RecordProperty("cpu_seconds_while_waiting_1500ms", std::to_string(used));
    EXPECT_LT(used, 0.15);

    // Keys typed while the device is away go nowhere.
    QTest::keyClicks(w.apdTerminal, "zz");
    QTest::mouseRelease(w.btnSend, Qt::LeftButton);

    ASSERT_TRUE(cable.Plug());
    ASSERT_TRUE(WaitFor([&] { return w.apdComPort->Open(); }, 2000))
        << "the device is opened again within 2 seconds";
    EXPECT_FALSE(w.WaitingForPort());
    EXPECT_EQ(w.labComState->text(), usual);
    EXPECT_TRUE(w.labComState->toolTip().isEmpty());
    EXPECT_TRUE(w.btnSend->isEnabled());
    EXPECT_TRUE(w.apdLights->Watching());
    EXPECT_EQ(w.apdComPort->Baud(), 9600);

    QTest::keyClicks(w.apdTerminal, "ok");
    EXPECT_EQ(cable.Read(2, std::chrono::seconds(5)), QByteArray("ok"))
        << "keys reach the device, and nothing typed or repeated while it was away";
    const int shown = w.HexBoard->ByteCount();
    cable.Write("PONG");
    ASSERT_TRUE(WaitFor([&] { return w.HexBoard->ByteCount() == shown + 4; }));
    EXPECT_EQ(w.HexBoard->Model().CellKind(shown + 3), bkReceived);
    EXPECT_EQ(w.HexBoard->Model().CellByte(shown + 3), 'G');

    // The new pseudo-terminal was programmed with the same speed. (Only the superuser may look
    // at a device that is held for exclusive use.)
    const int fd = ::open(QFile::encodeName(cable.LinkPath()).constData(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        termios2 line{};
        ASSERT_EQ(::ioctl(fd, TCGETS2, &line), 0);
        EXPECT_EQ(line.c_ospeed, 9600u);
        ::close(fd);
    }
}

TEST_F(ReplugTest, ADifferentDeviceAtAnotherPathIsNotOpened) {
    TfrmMain &w = OpenAndPull();
    ASSERT_TRUE(other.Plug());
    // Nothing is to happen: the keeper gets longer than it takes to look at a device that
    // appears (at most half a second) to take the wrong one.
    RunEventLoop(1200);
    EXPECT_FALSE(w.apdComPort->Open());
    EXPECT_TRUE(w.WaitingForPort());
    TComPort probe;
    probe.SetComNumber(3);
    probe.Reopen(other.LinkPath());
    EXPECT_TRUE(probe.Open()) << "nobody took the other device";
    probe.SetOpen(false);

    ASSERT_TRUE(cable.Plug());
    ASSERT_TRUE(WaitFor([&] { return w.apdComPort->Open(); }, 2000));
    EXPECT_EQ(w.apdComPort->DeviceName(), cable.LinkPath());
}

TEST_F(ReplugTest, AnotherChoiceClosingThePortOrTheWindowEndsTheWait) {
    struct Case {
        const char *name;
        std::function<void(TfrmMain &)> end;
        int openNumber; // the port open afterwards; 0: none
    };
    const Case cases[] = {
        {"another port chosen in the dialog",
         [this](TfrmMain &w) {
             w.SetDialogRunner([this](TfrmSetupComPort &d) {
                 QTest::mouseClick(d.radComPort->Button(1), Qt::LeftButton);
                 OpeningSettled();
                 return TfrmSetupComPort::mrCancel;
             });
             w.btnSetupComPortClick();
         },
         2},
        // The dialog tries the chosen port again as it opens; it is not there, so the dialog
        // closes the port.
        {"the port closed in the dialog",
         [this](TfrmMain &w) {
             QString caption;
             w.SetDialogRunner([&](TfrmSetupComPort &d) {
                 OpeningSettled();
                 caption = d.windowTitle();
                 return TfrmSetupComPort::mrCancel;
             });
             w.btnSetupComPortClick();
             EXPECT_EQ(caption, QStringLiteral(" Other use 1com port!!"));
             EXPECT_EQ(w.labComState->text(), QStringLiteral("Serial port is not opened."));
         },
         0},
        {"the window closed", [this](TfrmMain &) { window.reset(); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!cable.Plugged()) {
            ASSERT_TRUE(cable.Plug());
        }
        TfrmMain &w = OpenAndPull();
        c.end(*window);
        if (window) {
            EXPECT_FALSE(w.WaitingForPort());
        }
        ASSERT_TRUE(cable.Plug());
        // Nothing is to change: the ended wait gets longer than it would take to open the
        // device that came back (at most half a second).
        RunEventLoop(1200);
        if (window) {
            EXPECT_EQ(w.apdComPort->Open(), c.openNumber != 0);
            if (c.openNumber != 0) {
                EXPECT_EQ(w.apdComPort->ComNumber(), c.openNumber);
                EXPECT_EQ(w.apdComPort->DeviceName(), QString::fromStdString(peer2.devicePath()));
            }
        }
        EXPECT_TRUE(CableIsFree()) << "the cable came back and nobody took it";
        window.reset();
    }
}

namespace {

// Whether the status line's text shows whole at the window's designed width: the label grows
// with its text, so a text too long runs on under the right edge of its strip and is cut there.
::testing::AssertionResult StatusTextFits(TfrmMain &w) {
    const int room = w.zqColorPanel1->AlignRect().right() + 1 - w.labComState->x();
    const int needed = w.labComState->fontMetrics().horizontalAdvance(w.labComState->text());
    if (needed <= room) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "\"" << w.labComState->text().toStdString() << "\" needs " << needed
           << " pixels, the strip has " << room;
}

} // namespace

using ReplugNoticeTest = WindowFixture;

TEST_F(ReplugNoticeTest, TheNoticeOfALostLineFitsTheStatusLineAndItsTipNamesTheDevice) {
    struct Case {
        const char *name;
        int number;
    };
    const Case cases[] = {{"one-digit port", 1}, {"two-digit port", 25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair peer;
        const QString device = QString::fromStdString(peer.devicePath());
        // The places before the number are empty.
        QStringList list(c.number - 1, QString());
        list << device;
        ports.reset();
        ports = std::make_unique<ScopedPortList>(list);
        TfrmMain &w = MakeWindow();
        ASSERT_EQ(w.width(), 375) << "the designed width";
        ASSERT_TRUE(OpenPortNow(w, c.number));
        peer.closePeer();
        ASSERT_TRUE(WaitFor([&] { return w.WaitingForPort(); }));
        EXPECT_EQ(w.labComState->text(),
                  QStringLiteral("com%1 went away; waiting for it to come back").arg(c.number));
        EXPECT_TRUE(StatusTextFits(w));
        EXPECT_TRUE(w.labComState->toolTip().contains(device))
            << w.labComState->toolTip().toStdString();
        window.reset();
    }
}

// A remote port whose server goes away and comes back at the same address is taken back, as a
// local device is; the wait tries the address at most twice a second.
using RemoteReplugTest = WindowFixture;

TEST_F(RemoteReplugTest, ARemotePortThatGoesAwayIsTakenBackAtTheSameAddress) {
    if (!Ser2netServer::Missing().empty()) {
        GTEST_SKIP() << Ser2netServer::Missing();
    }
    auto server = std::make_unique<Ser2netServer>(peer1.devicePath());
    ASSERT_TRUE(server->ok()) << server->problem();
    const int address = server->port();
    ScopedPortList remote({server->url()});
    TfrmMain &w = MakeWindow();
    // A remote port opens in the background.
    OpenPortNow(w, 1);
    ASSERT_TRUE(WaitFor([&] { return w.apdComPort->Open(); }, 10000));
    w.UpdateComState();
    const QString usual = w.labComState->text();

    server->stop();
    ASSERT_TRUE(WaitFor([&] { return w.WaitingForPort(); }, 10000));
    EXPECT_EQ(w.labComState->text(), QStringLiteral("com1 went away; trying to reach it again"));
    EXPECT_TRUE(StatusTextFits(w));
    EXPECT_TRUE(w.labComState->toolTip().startsWith(
        QStringLiteral("com1: %1 went away; trying to reach it again\n").arg(server->url())))
        << w.labComState->toolTip().toStdString();
    EXPECT_TRUE(errors.isEmpty());
    server.reset();

    server = std::make_unique<Ser2netServer>(peer1.devicePath(), address);
    ASSERT_TRUE(server->ok()) << server->problem();
    ASSERT_TRUE(WaitFor([&] { return w.apdComPort->Open(); }, 10000));
    EXPECT_EQ(w.labComState->text(), usual);
    QTest::keyClicks(w.apdTerminal, "ok");
    EXPECT_EQ(peer1.peerRead(2, std::chrono::seconds(5)), QByteArray("ok"));
}
