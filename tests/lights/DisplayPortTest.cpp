/*
 * Links a terminal and a set of status lights to a real TComPort that is opened on one end of a
 * pseudo-terminal, while the test plays the peer at the other end. Received bytes and light
 * changes arrive through the event loop, so the tests wait for a condition with a time limit
 * instead of checking straight after a write. Links are made before the port opens, and some tests
 * then close or destroy one side to see that the other copes.
 */
#include "../serial/PortTestSupport.h"
#include "ComPort.h"
#include "PtyPair.h"
#include "StatusLight.h"
#include "StatusLightController.h"
#include "Terminal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// Member order matters: ports needs the device path of pty, so pty is built first. Destruction
// runs backwards, which takes the terminal down before the port and the port before the
// pseudo-terminal it has open.
class DisplayPortTest : public testing::Test {
protected:
    // The list holds just the path of pty, so COM number 1 is that device. The body runs after the
    // member initializers, so port already exists here.
    DisplayPortTest() : ports({QString::fromStdString(pty.devicePath())}) { port->SetComNumber(1); }

    // Sends the key press straight to the terminal, which handles it before sendEvent returns. The
    // terminal therefore needs neither to be shown nor to have the focus.
    void Type(int key, const QString &text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(terminal.get(), &press);
    }

    PtyPair pty;
    ScopedPortList ports;
    std::unique_ptr<TComPort> port = std::make_unique<TComPort>();
    std::unique_ptr<TTerminal> terminal = std::make_unique<TTerminal>();
};

TEST_F(DisplayPortTest, TerminalShowsWhatThePeerSendsBesideAnotherReader) {
    terminal->SetColumns(20);
    terminal->SetRows(4);
    terminal->SetComPort(port.get());
    EXPECT_EQ(terminal->ComPort(), port.get());
    // The window reads the same bytes with its own handler.
    QByteArray windowBytes;
    // Added beside the terminal's own reading of the port: both readers must get the whole block,
    // so a ReadBytes here must not take bytes away from the terminal.
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        QByteArray block(count, '\0');
        port->ReadBytes(block.data(), count);
        windowBytes += block;
    });
    OpenNow(*port);

    // The literal is split after \x07 because a hex escape swallows all hex digits that follow,
    // and the e of "end" is one. The BEL must leave no mark on the screen.
    const QByteArray sent("hello\r\nw\xC3\xB6rld\r\n\x07"
                          "end");
    pty.peerWrite(sent);
    // Row 2 is filled last, so once it reads "end" the rows above are complete and can be compared
    // without waiting.
    ASSERT_TRUE(WaitUntil([&] { return terminal->Screen().ScreenText(2) == "end"; }))
        << terminal->Screen().ScreenText(0);
    EXPECT_EQ(terminal->Screen().ScreenText(0), "hello");
    EXPECT_EQ(terminal->Screen().ScreenText(1), "wörld");
    EXPECT_EQ(windowBytes, sent);
}

TEST_F(DisplayPortTest, TypedKeysReachThePeerOnlyWhileThePortIsOpen) {
    terminal->SetComPort(port.get());
    OpenNow(*port);
    Type(Qt::Key_A, "a");
    Type(Qt::Key_Return, "\r");
    Type(Qt::Key_Backspace, "\b");
    Type(Qt::Key_Eacute, QString::fromUtf8("é"));
    // Four keys make five bytes: Backspace goes out as DEL (0x7F), not as the \b of its key event,
    // and é as two bytes of UTF-8.
    EXPECT_EQ(pty.peerRead(5, std::chrono::seconds(5)), QByteArray("a\r\x7f\xC3\xA9"));
    EXPECT_EQ(terminal->Screen().ScreenText(0), "") << "no local echo";

    port->SetOpen(false);
    Type(Qt::Key_B, "b"); // dropped: the port is closed
    OpenNow(*port);
    Type(Qt::Key_C, "c");
    // Reading "c" first proves that the "b" typed while closed was not queued for the next
    // opening. The read after it shows that nothing trails behind.
    EXPECT_EQ(pty.peerRead(1, std::chrono::seconds(5)), QByteArray("c"));
    EXPECT_EQ(pty.peerReadAvailable(std::chrono::milliseconds(200)), QByteArray());
}

TEST_F(DisplayPortTest, ADestroyedTerminalLeavesThePortAndItsOtherReadersAlone) {
    terminal->SetComPort(port.get());
    QByteArray windowBytes;
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        QByteArray block(count, '\0');
        port->ReadBytes(block.data(), count);
        windowBytes += block;
    });
    OpenNow(*port);
    // The terminal goes while linked to an open port. The port must stop calling it, or the next
    // bytes would reach a destroyed object.
    terminal.reset();
    pty.peerWrite("still here");
    ASSERT_TRUE(WaitUntil([&] { return windowBytes == "still here"; }));
}

TEST_F(DisplayPortTest, LightsFollowTheOpenPort) {
    auto lines = std::make_shared<FakeLineDevice>();
    lines->Set({true, false, true, false});
    port->SetLineDevice(lines);

    std::array<std::unique_ptr<TStatusLight>, LightCount> lights;
    TStatusLightController controller;
    for (std::size_t i = 0; i < LightCount; ++i) {
        lights[i] = std::make_unique<TStatusLight>();
        controller.SetLight(static_cast<TLight>(i), lights[i].get());
    }
    const auto lit = [&](TLight light) { return lights[static_cast<std::size_t>(light)]->Lit(); };
    controller.SetComPort(port.get());
    EXPECT_EQ(controller.ComPort(), port.get());
    controller.SetWatching(true);
    EXPECT_FALSE(controller.Active()) << "watching a closed port is only a wish";

    OpenNow(*port);
    EXPECT_TRUE(controller.Active());
    EXPECT_TRUE(controller.TimerActive());
    EXPECT_TRUE(lit(TLight::CTS)) << "shown at once after opening";
    EXPECT_FALSE(lit(TLight::DSR));
    EXPECT_TRUE(lit(TLight::DCD));

    lines->Set({false, true, false, false});
    EXPECT_TRUE(WaitUntil([&] { return !lit(TLight::CTS) && lit(TLight::DSR); }));

    // RXD goes out once the received bytes are read, as the window's handler reads them.
    bool readAll = false;
    // The terminal is not linked in this test, so this handler alone decides whether received
    // bytes stay waiting. While readAll is false it leaves them in the port.
    port->AddTriggerAvailHandler([&](std::uint16_t count) {
        if (readAll) {
            QByteArray block(count, '\0');
            port->ReadBytes(block.data(), count);
        }
    });
    pty.peerWrite("x");
    EXPECT_TRUE(WaitUntil([&] { return lit(TLight::RXD); }));
    QElapsedTimer ticks;
    ticks.start();
    // Keeps the event loop running for five tick periods, so that the controller's timer fires
    // several times and would put RXD out if waiting bytes were ignored.
    while (ticks.elapsed() < 5 * TStatusLightTiming::TickMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(lit(TLight::RXD)) << "a byte left unread keeps RXD lit";
    readAll = true;
    // The handler runs only on a data event, so a further byte is needed to make it read.
    pty.peerWrite("z");
    EXPECT_TRUE(WaitUntil([&] { return !lit(TLight::RXD); }));

    port->WriteString("y");
    // Waiting for the light to go on must come first: TXD is still dark until the write is
    // noticed, and a wait for dark alone would pass at once.
    EXPECT_TRUE(WaitUntil([&] { return lit(TLight::TXD); }));
    EXPECT_TRUE(WaitUntil([&] { return !lit(TLight::TXD); }));

    lines->Change([](TLineCounters &counters) { ++counters.Break; });
    EXPECT_TRUE(WaitUntil([&] { return lit(TLight::BRK); }));

    port->SetOpen(false);
    EXPECT_FALSE(controller.Active());
    EXPECT_FALSE(controller.TimerActive());
    // Closing puts out even BRK, whose countdown was started just before and is still running.
    for (std::size_t i = 0; i < LightCount; ++i) {
        EXPECT_FALSE(lights[i]->Lit()) << "light " << i;
    }

    // A port that goes away counts as closed.
    OpenNow(*port);
    EXPECT_TRUE(controller.Active());
    port.reset();
    EXPECT_FALSE(controller.Active());
    EXPECT_EQ(controller.ComPort(), nullptr);
}

} // namespace
