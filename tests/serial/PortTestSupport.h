#pragma once

#include "ComPort.h"
#include "FakeLineDevice.h"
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
TLineSettings WithStopBits(const TComPort &port, TStopBits stopBits);

// Open file descriptors of this process.
int OpenFdCount();

// Random bytes in which every value occurs.
QByteArray RandomBytes(std::size_t count, unsigned seed);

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
