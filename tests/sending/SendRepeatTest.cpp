#include "SendRepeat.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// The repeat driven on a clock of the test's own: the timer is due `interval` after it was
// started, and the test moves the clock from one due moment or step to the next.
class TVirtualRepeat {
public:
    TVirtualRepeat()
        : m_repeat({[this](int interval) { m_due = m_now + interval; }, [this] { m_due.reset(); }},
                   {[this] { return m_held; }, [this] { return m_ready; },
                    [this] { m_sent.push_back(m_now); }}) {}

    // Runs the clock to `until`, ticking the timer whenever it is due.
    void RunTo(int until) {
        while (m_due && *m_due <= until) {
            m_now = *m_due;
            m_due.reset();
            m_repeat.Tick();
        }
        m_now = until;
    }
    void Press() {
        m_held = true;
        m_repeat.Press();
    }
    void Release() {
        m_held = false;
        m_repeat.Stop();
    }
    // The button lets go without a release reaching the window.
    void LetGoUnseen() { m_held = false; }
    void SetReady(bool ready) { m_ready = ready; }
    bool Running() const { return m_due.has_value(); }
    const std::vector<int> &Sent() const { return m_sent; }

private:
    TSendRepeat m_repeat;
    int m_now = 0;
    std::optional<int> m_due;
    bool m_held = false;
    bool m_ready = true;
    std::vector<int> m_sent;
};

} // namespace

// Send goes at once on the press, a second later, then every half second while the button is
// held; what ends the hold ends the sends, and a tick that is not ready skips its send.
TEST(SendRepeat, AHeldButtonSendsAtOnceThenAfterASecondThenEveryHalfSecond) {
    struct Step {
        int at;
        enum { Release, LetGoUnseen, NotReady, Ready } what;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int end;
        std::vector<int> sent;
    } cases[] = {
        {"held 2.2 s", {{2200, Step::Release}}, 3000, {0, 1000, 1500, 2000}},
        {"released before the first repetition", {{900, Step::Release}}, 3000, {0}},
        {"released just after a tick", {{1001, Step::Release}}, 3000, {0, 1000}},
        {"let go unseen: the next tick ends it", {{1200, Step::LetGoUnseen}}, 3000, {0, 1000}},
        {"ticks while an earlier send waits are skipped",
         {{800, Step::NotReady}, {1700, Step::Ready}, {2600, Step::Release}},
         3000,
         {0, 2000, 2500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualRepeat repeat;
        repeat.Press();
        for (const Step &step : c.steps) {
            repeat.RunTo(step.at);
            switch (step.what) {
            case Step::Release:
                repeat.Release();
                break;
            case Step::LetGoUnseen:
                repeat.LetGoUnseen();
                break;
            case Step::NotReady:
                repeat.SetReady(false);
                break;
            case Step::Ready:
                repeat.SetReady(true);
                break;
            }
        }
        repeat.RunTo(c.end);
        EXPECT_EQ(repeat.Sent(), c.sent);
        EXPECT_FALSE(repeat.Running()) << "the timer stops with the hold";
    }
}
