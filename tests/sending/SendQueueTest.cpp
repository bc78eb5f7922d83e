#include "SendQueue.h"
#include "SlotFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A port with an output queue the test drains by hand.
struct FakePort {
    bool open = true;
    int outSize = 300;
    std::string queued;
    std::vector<std::string> writes;
    std::vector<std::string> shown;

    TSendQueue MakeQueue() {
        return TSendQueue({[this] { return open; }, [this] { return outSize; },
                           [this] { return outSize - static_cast<int>(queued.size()); },
                           [this](std::string_view bytes) {
                               writes.emplace_back(bytes);
                               queued += bytes;
                           }},
                          [this](std::string_view bytes) { shown.emplace_back(bytes); });
    }
};

TEST(SendQueue, PiecesWaitForRoomAndGoInOrder) {
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> firstWrites; // what fits into the empty queue at once
        std::size_t pending;
    };
    // The queue holds 300 bytes; a piece is at most 200 and needs its size and 100 more free.
    const Case cases[] = {
        {"a send that fits", "abc", {"abc"}, 0},
        {"an empty send is one piece of nothing", "", {""}, 0},
        {"a long send in pieces of the queue size less 100",
         std::string(450, 'x'),
         {std::string(200, 'x')},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePort port;
        TSendQueue queue = port.MakeQueue();
        queue.Send(c.bytes);
        EXPECT_EQ(port.writes, c.firstWrites);
        EXPECT_EQ(queue.Pending(), c.pending);
        // Each piece is shown once, when it reaches the front, whether it went or waits.
        EXPECT_EQ(port.shown.size(), c.firstWrites.size() + (c.pending > 0 ? 1 : 0));
        // The port hands queued bytes on and tells: the rest follows, in order.
        while (queue.Pending() > 0) {
            port.queued.clear();
            queue.Pump();
        }
        std::string all;
        for (const std::string &write : port.writes) {
            all += write;
        }
        EXPECT_EQ(all, c.bytes);
        EXPECT_EQ(port.shown, port.writes);
    }
}

TEST(SendQueue, NothingGoesToAClosedPortAndDropForgetsTheRest) {
    FakePort port;
    TSendQueue queue = port.MakeQueue();
    port.open = false;
    queue.Send("abc");
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(queue.Pending(), 0u);

    port.open = true;
    port.queued = std::string(250, 'q'); // 50 free: nothing fits
    queue.Send("waits");
    EXPECT_EQ(queue.Pending(), 1u);
    queue.Drop();
    port.queued.clear();
    queue.Pump();
    EXPECT_TRUE(port.writes.empty());
}

TEST(SlotFile, UnreadableFilesAreLeftAloneUntilEditedAndEightBitFilesStayEightBit) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString latin1 = folder.filePath(QStringLiteral("SendItem01.txt"));
    WriteSendItemFile(latin1, QByteArray("caf\xe9\r\nbar"));
    TSlotFile slot;
    std::exception_ptr failure;
    EXPECT_EQ(slot.Load(latin1, failure), QStringLiteral("caf\u00e9\nbar"));
    EXPECT_FALSE(failure);
    EXPECT_FALSE(slot.BytesToSave(QStringLiteral("caf\u00e9\nbar")).has_value())
        << "an unedited slot is not written";
    slot.Edited(QStringLiteral("caf\u00e9\nbar!"));
    EXPECT_EQ(slot.BytesToSave(QStringLiteral("caf\u00e9\nbar!")), QByteArray("caf\xe9\r\nbar!"))
        << "an edited 8-bit slot keeps its coding";

    // A folder where a file should be cannot be read: the box is empty and the file is kept.
    const QString notAFile = folder.filePath(QStringLiteral("SendItem02.txt"));
    ASSERT_TRUE(QDir().mkdir(notAFile));
    EXPECT_TRUE(slot.Load(notAFile, failure).isEmpty());
    EXPECT_TRUE(failure);
    EXPECT_FALSE(slot.BytesToSave(QString()).has_value());
    slot.Edited(QStringLiteral("mine"));
    EXPECT_EQ(slot.BytesToSave(QStringLiteral("mine")), QByteArray("mine"));
}

} // namespace
