#include "FirstFrame.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

// A window that counts the frames it has drawn.
class TCountingWindow : public QWidget {
public:
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++Paints; }
};

// Runs the event loop until `done` holds or a generous time has gone by.
bool RunEventsUntil(const std::function<bool()> &done) {
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// Runs the event loop for a while, for checks that something does not happen.
void RunEventsFor(int ms) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

} // namespace

TEST(AfterFirstFrameTest, WorkRunsOnceAfterTheWindowHasDrawnItsFirstFrame) {
    TCountingWindow window;
    window.resize(200, 100);
    window.show();
    int runs = 0;
    int paintsWhenRun = -1;
    AfterFirstFrame(&window, [&] {
        ++runs;
        paintsWhenRun = window.Paints;
    });
    EXPECT_EQ(runs, 0) << "ran before the event loop turned";
    ASSERT_TRUE(RunEventsUntil([&] { return runs > 0; }));
    EXPECT_GE(paintsWhenRun, 1) << "ran before the first frame";

    // Later frames, and the window shown anew, do not run it again; nor does the latest time.
    window.hide();
    window.show();
    window.update();
    RunEventsFor(1200);
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstFrameTest, AWindowThatNeverDrawsGetsTheWorkDoneAtTheLatestTime) {
    TCountingWindow window;
    window.resize(200, 100);
    // A native window that is never shown is never exposed.
    window.winId();
    int runs = 0;
    AfterFirstFrame(
        &window, [&] { ++runs; }, 50);
    ASSERT_TRUE(RunEventsUntil([&] { return runs > 0; }));
    EXPECT_EQ(window.Paints, 0);
    RunEventsFor(200);
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstFrameTest, WorkIsDroppedWhenTheWindowGoesAwayFirst) {
    struct Case {
        const char *name;
        bool shown;
    } cases[] = {{"shown, gone before its first frame", true},
                 {"never drawn, gone before the latest time", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *window = new TCountingWindow();
        window->resize(200, 100);
        if (c.shown) {
            window->show();
        } else {
            window->winId();
        }
        int runs = 0;
        AfterFirstFrame(
            window, [&] { ++runs; }, 50);
        delete window;
        RunEventsFor(300);
        EXPECT_EQ(runs, 0);
    }
}
