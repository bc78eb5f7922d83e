#pragma once

#include "ComPort.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Modem lines and counters a test scripts; stands in for a UART's ioctls. It records every
// change of DTR, RTS and the break state with the time the port's thread made it.
class FakeLineDevice : public TLineDevice {
public:
    using Clock = std::chrono::steady_clock;
    struct Call {
        enum Kind { Dtr, Rts, Break } What;
        bool On;
        Clock::time_point Time;
    };

    bool ReadModemLines(int, TModemLines &lines) override {
        std::unique_lock lock(m_mutex);
        if (m_wedged) {
            // A wedged adapter: the request is answered once the test lets it go, or after the
            // five seconds a slow USB adapter may take.
            ++m_waiting;
            m_changed.notify_all();
            if (!m_changed.wait_for(lock, WedgedAnswerTime, [this] { return !m_wedged; })) {
                ++m_wedgedTimeouts;
            }
            --m_waiting;
        }
        lines = m_lines;
        ++m_modemReads;
        return true;
    }
    bool ReadCounters(int, TLineCounters &counters) override {
        std::lock_guard lock(m_mutex);
        counters = m_counters;
        return true;
    }
    bool SetDtrRts(int, bool raised) override {
        std::lock_guard lock(m_mutex);
        m_dtrRts.push_back(raised);
        return true;
    }
    bool SetControlLine(int, TControlLine line, bool raised) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(
            {line == TControlLine::Dtr ? Call::Dtr : Call::Rts, raised, Clock::now()});
        return true;
    }
    bool SetBreak(int, bool on) override {
        std::function<void(bool)> hook;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({Call::Break, on, Clock::now()});
            hook = m_onBreak;
        }
        if (hook) {
            hook(on);
        }
        return true;
    }
    // Runs on the port's thread at each change of the break state, right after it.
    void OnBreak(std::function<void(bool on)> hook) {
        std::lock_guard lock(m_mutex);
        m_onBreak = std::move(hook);
    }
    // DTR, RTS and break changes made one at a time, in order.
    std::vector<Call> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // How often the modem lines were read (the lights, and the port's thread under hardware
    // flow control).
    int ModemReads() {
        std::lock_guard lock(m_mutex);
        return m_modemReads;
    }
    // Each raising (true) and lowering (false) of DTR and RTS together, in order.
    std::vector<bool> DtrRtsChanges() {
        std::lock_guard lock(m_mutex);
        return m_dtrRts;
    }
    // From now on, a read of the modem lines waits until Answer() (or five seconds).
    static constexpr auto WedgedAnswerTime = std::chrono::seconds(5);
    void Wedge() {
        std::lock_guard lock(m_mutex);
        m_wedged = true;
    }
    void Answer() {
        std::lock_guard lock(m_mutex);
        m_wedged = false;
        m_changed.notify_all();
    }
    // Reads of the modem lines waiting for an answer now.
    int Waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // Reads that gave up waiting for Answer() after five seconds.
    int WedgedTimeouts() {
        std::lock_guard lock(m_mutex);
        return m_wedgedTimeouts;
    }
    void Set(const TModemLines &lines) {
        std::lock_guard lock(m_mutex);
        m_lines = lines;
    }
    template <typename Edit> void Change(Edit change) {
        std::lock_guard lock(m_mutex);
        change(m_counters);
    }

private:
    std::mutex m_mutex;
    TModemLines m_lines;
    TLineCounters m_counters;
    std::vector<bool> m_dtrRts;
    std::vector<Call> m_calls;
    std::function<void(bool)> m_onBreak;
    int m_modemReads = 0;
    std::condition_variable m_changed;
    bool m_wedged = false;
    int m_waiting = 0;
    int m_wedgedTimeouts = 0;
};
