#include "PortTestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// A USB adapter may take seconds to answer a modem-status request. While it does, the owner's
// thread goes on: the lights (which read the status every 55 ms) get what the port's thread
// published last, a send is only queued, and a cancelled transfer's discard only throws the
// queue away and asks the port's thread to empty the driver. The fake device holds the request
// until the test answers it, so a call on this thread that waited for the device would hang
// the waits below or show up as a request that gave up after its five seconds.
TEST_F(PortFixture, TheOwnersThreadNeverWaitsForAWedgedDevice) {
    const auto device = std::make_shared<FakeLineDevice>();
    port->SetLineDevice(device);
    port->SetComNumber(1);
    OpenAndCollect();
    QSignalSpy discarded(port.get(), &TComPort::OutputDiscarded);

    // What the status lights do at their tick.
    int statusReads = 0;
    QTimer lights;
    lights.setInterval(55);
    QObject::connect(&lights, &QTimer::timeout, [&] {
        port->LineStatus();
        ++statusReads;
    });
    lights.start();
    // The longest time the event loop went without running a fine timer: the stall figure.
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) {
            longest = std::max(longest, now - last);
        }
        last = now;
    });

    device->Wedge();
    // The port's thread reads the status at the lights' tick, so it is the one that waits.
    ASSERT_TRUE(WaitUntil([&] { return device->Waiting() > 0; }));
    clock.start();
    beat.start();

    const int readsBefore = statusReads;
    port->WriteString("typed");
    // A file going out flat out, as a transfer hands it over; then the transfer is cancelled.
    const std::string file(200000, 'x');
    std::size_t handed = 0;
    QTimer sending;
    sending.setInterval(1);
    QObject::connect(&sending, &QTimer::timeout, [&] {
        if (handed < file.size()) {
            handed += port->WriteSome(std::string_view(file).substr(handed));
        }
    });
    sending.start();
    ASSERT_TRUE(WaitUntil([&] { return handed > 0 && statusReads >= readsBefore + 3; }));
    sending.stop();
    EXPECT_GT(port->DiscardOutput(), 5u);
    EXPECT_EQ(port->QueuedOutput(), 0u) << "the cancel threw the queue away at once";
    ASSERT_TRUE(WaitUntil([&] { return statusReads >= readsBefore + 6; }));
    beat.stop();

    // The request is still waiting: nothing on this thread waited for it to be answered.
    EXPECT_EQ(device->Waiting(), 1);
    EXPECT_EQ(device->WedgedTimeouts(), 0);
    EXPECT_EQ(discarded.size(), 0) << "the driver is emptied by the port's thread, later";
    std::printf("longest stall of the event loop while the device was wedged: %lld ms\n",
                static_cast<long long>(longest));

    // Once the device answers, the driver is emptied, and reading and writing go on; nothing
    // queued before the cancel reaches the far end.
    device->Answer();
    ASSERT_TRUE(WaitUntil([&] { return discarded.size() == 1; }));
    port->WriteString("after");
    pty.peerWrite("ping");
    QByteArray atPeer;
    ASSERT_TRUE(WaitUntil([&] {
        atPeer += pty.peerReadAvailable(std::chrono::milliseconds(0));
        return atPeer.endsWith("after") && received.endsWith("ping");
    })) << atPeer.size()
        << " bytes at the far end";
    EXPECT_EQ(atPeer, QByteArray("after"));
    EXPECT_EQ(device->WedgedTimeouts(), 0);
}

} // namespace
