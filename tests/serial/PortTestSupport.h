#pragma once

#include "ComPort.h"
#include "OpenNow.h"
#include "PtyPair.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Runs the event loop until `done` holds or the time is up; returns whether it held.
bool WaitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Asks for `line` and waits for the port's answer when the port is open or opening: returns
// with the settings in force, or throws EComPortError with the refusal.
void ApplyNow(TComPort &port, const TLineSettings &line);
// The port's settings with one value changed, for ApplyNow.
TLineSettings WithBaud(const TComPort &port, std::int32_t baud);
TLineSettings WithStopBits(const TComPort &port, std::uint16_t stopBits);

// Open file descriptors of this process.
int OpenFdCount();

// Random bytes in which every value occurs.
QByteArray RandomBytes(std::size_t count, unsigned seed);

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
        std::lock_guard lock(m_mutex);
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
};

// One pseudo-terminal pair as port 1 and a port with every received byte collected.
class PortFixture : public testing::Test {
protected:
    PortFixture();

    // Opens port 1 and adds a handler that reads every event completely into `received`.
    void OpenAndCollect();

    PtyPair pty;
    ScopedPortList ports;
    std::unique_ptr<TComPort> port = std::make_unique<TComPort>();
    QByteArray received;
};
