/*
 * Drives the controller by hand: the tests change a fake port's state and then call
 * PortOpenChanged, DataAvailable or Tick themselves, so no result depends on real time. The
 * controller reads the port through two callbacks and passes the outcome to the lights linked to
 * it. Lights are lit only while watching is on and the port is open, and the tests reach that
 * state in either order. The last test leaves the controller out and checks how a light paints
 * itself.
 */
#include "StatusLightController.h"
#include "StatusLight.h"

#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

// A port as the controller reads it, with a state the test sets.
struct FakePort {
    bool open = false;
    TLineStatus status;

    // The callbacks hold this object's address and read its fields at the time of the call, so a
    // later change of status is seen without a new access. The FakePort must stay in place as long
    // as they are in use.
    TStatusLightController::TPortAccess Access() {
        return {[this] { return open; }, [this] { return status; }};
    }
};

// The lights are declared last and so are destroyed first, while the controller still links to
// them. This relies on links that clear themselves.
class StatusLightControllerTest : public testing::Test {
public:
    StatusLightControllerTest() {
        for (std::size_t i = 0; i < LightCount; ++i) {
            lights[i] = std::make_unique<TStatusLight>();
            controller.SetLight(static_cast<TLight>(i), lights[i].get());
        }
        controller.SetPortAccess(port.Access());
    }

    bool Lit(TLight light) const { return lights[static_cast<std::size_t>(light)]->Lit(); }
    int LitCount() const {
        int count = 0;
        for (const auto &light : lights) {
            count += light->Lit() ? 1 : 0;
        }
        return count;
    }
    // The state is set before the notice, so that a controller which asks the port back during the
    // call finds it open already. ClosePort keeps the same order.
    void OpenPort() {
        port.open = true;
        controller.PortOpenChanged(true);
    }
    void ClosePort() {
        port.open = false;
        controller.PortOpenChanged(false);
    }

    FakePort port;
    TStatusLightController controller;
    std::array<std::unique_ptr<TStatusLight>, LightCount> lights;
};

TEST_F(StatusLightControllerTest, WatchingAClosedPortOnlyRecordsTheWish) {
    // The lines are on before watching starts, so a controller that read the closed port would
    // light three lights and be caught.
    port.status.Lines = {true, true, true, false};
    controller.SetWatching(true);
    EXPECT_TRUE(controller.Watching());
    EXPECT_FALSE(controller.Active());
    EXPECT_FALSE(controller.TimerActive());
    EXPECT_EQ(LitCount(), 0);

    // Data events of a closed port light nothing.
    controller.DataAvailable();
    EXPECT_FALSE(Lit(TLight::RXD));

    OpenPort();
    EXPECT_TRUE(controller.Active());
    EXPECT_TRUE(controller.TimerActive());
    EXPECT_TRUE(Lit(TLight::CTS));
    EXPECT_TRUE(Lit(TLight::DSR));
    EXPECT_TRUE(Lit(TLight::DCD));
    // Exactly three: the data event that came while the port was closed was not saved up for RXD.
    EXPECT_EQ(LitCount(), 3);
}

TEST_F(StatusLightControllerTest, LinesShowAtOnceWhenWatchingBeginsOnAnOpenPort) {
    // Opened without PortOpenChanged, so SetWatching has to ask the port itself whether it is
    // open.
    port.open = true;
    port.status.Lines = {false, true, false, false};
    controller.SetWatching(true);
    EXPECT_FALSE(Lit(TLight::CTS));
    EXPECT_TRUE(Lit(TLight::DSR));
    EXPECT_FALSE(Lit(TLight::DCD));
}

TEST_F(StatusLightControllerTest, NotWatchingOrClosedPutsEveryLightOut) {
    struct Case {
        const char *name;
        // A plain function pointer, which takes lambdas without captures only; hence the fixture
        // is passed in.
        void (*end)(StatusLightControllerTest &);
    };
    const Case cases[] = {
        {"watching switched off",
         [](StatusLightControllerTest &t) { t.controller.SetWatching(false); }},
        {"the port closed", [](StatusLightControllerTest &t) { t.ClosePort(); }},
        {"the port access withdrawn",
         [](StatusLightControllerTest &t) { t.controller.SetPortAccess({}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture and each leaves it ended in its own way, so access, status
        // and watching are all set up again. The status is cleared before watching restarts, which
        // makes the Break total of 1 below a rise from 0 and not an old count.
        controller.SetPortAccess(port.Access());
        port.status = {};
        port.status.Lines = {true, true, true, false};
        OpenPort();
        controller.SetWatching(true);
        port.status.Counters.Break = 1;
        port.status.BytesWritten = 10;
        port.status.OutputEmpty = false;
        controller.DataAvailable();
        controller.Tick();
        ASSERT_EQ(LitCount(), 6); // CTS, DSR, DCD, BRK, TXD, RXD

        c.end(*this);
        EXPECT_FALSE(controller.Active());
        EXPECT_FALSE(controller.TimerActive());
        EXPECT_EQ(LitCount(), 0);
        // A stray tick after the end changes nothing.
        controller.Tick();
        EXPECT_EQ(LitCount(), 0);
    }
}

TEST_F(StatusLightControllerTest, TicksAndEventsReachTheLinkedLights) {
    OpenPort();
    controller.SetWatching(true);
    controller.DataAvailable();
    EXPECT_TRUE(Lit(TLight::RXD)) << "RXD lights at the event, not at the next tick";

    port.status.Counters.Ring = 1;
    controller.Tick();
    EXPECT_TRUE(Lit(TLight::RING));
    // The tick above lit RING, and the last of these RingTicks ticks puts it out. RXD goes
    // earlier: with no bytes waiting it outlasts its event by one tick.
    for (int i = 0; i < TStatusLightTiming::RingTicks; ++i) {
        controller.Tick();
    }
    EXPECT_FALSE(Lit(TLight::RING));
    EXPECT_FALSE(Lit(TLight::RXD));
}

TEST_F(StatusLightControllerTest, LinksAreNotOwnedAndClearThemselves) {
    OpenPort();
    controller.SetWatching(true);
    lights[static_cast<std::size_t>(TLight::CTS)].reset();
    EXPECT_EQ(controller.CTSLight(), nullptr);
    // The line goes on while no light is linked to it. The state is still kept, which is why the
    // late light below is lit without another tick.
    port.status.Lines.CTS = true;
    controller.Tick(); // must not touch the destroyed light

    // A light linked later shows the current state at once.
    TStatusLight late;
    controller.SetCTSLight(&late);
    EXPECT_TRUE(late.Lit());
    EXPECT_EQ(controller.Light(TLight::CTS), &late);
}

TEST(StatusLight, PaintsItsWholeRectangleInTheColourOfItsState) {
    struct Case {
        const char *name;
        bool lit;
        TLightColor litColor;
        TLightColor notLitColor;
        QRgb expected;
    };
    // Colours are written 0xBBGGRR: 0x123456 is blue 0x12, green 0x34 and red 0x56, so qRgb takes
    // the bytes in reverse.
    const Case cases[] = {
        {"lit in the default yellow", true, TStatusLight::DefaultLitColor,
         TStatusLight::DefaultNotLitColor, qRgb(0xFF, 0xFF, 0x00)},
        {"out in the default grey", false, TStatusLight::DefaultLitColor,
         TStatusLight::DefaultNotLitColor, qRgb(0x80, 0x80, 0x80)},
        {"colours are blue-green-red with red in the low byte", true, 0x0080FF, 0x000000,
         qRgb(0xFF, 0x80, 0x00)},
        {"an unlit colour of its own", false, 0x00FFFF, 0x123456, qRgb(0x56, 0x34, 0x12)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TStatusLight light;
        EXPECT_EQ(light.size(), QSize(10, 11));
        light.SetLitColor(c.litColor);
        light.SetNotLitColor(c.notLitColor);
        light.SetLit(c.lit);
        QImage image(light.size(), QImage::Format_RGB32);
        // White is not an expected colour in the table, so a pixel that the light leaves unpainted
        // fails the comparison.
        image.fill(Qt::white);
        light.render(&image);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // ASSERT ends the test at the first wrong pixel; a wrong colour would otherwise
                // report all 110 of them.
                ASSERT_EQ(image.pixel(x, y), c.expected) << "at " << x << ", " << y;
            }
        }
    }
}

} // namespace
