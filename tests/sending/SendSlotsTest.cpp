#include "SendSlots.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace {

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The slots over a send box that is a string: filling it tells the slots of the change, as the
// window's box does when the program sets its text. `Type` is a change by the user.
class SendSlotsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(state.isValid());
        oldState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    }
    void TearDown() override { qputenv("XDG_STATE_HOME", oldState); }

    TSendSlots &Slots() {
        if (!sendSlots) {
            sendSlots = std::make_unique<TSendSlots>(folder.path() + QLatin1Char('/'), 0,
                                                     TSendSlots::TBox{[this] { return box; },
                                                                      [this](const QString &text) {
                                                                          ++fills;
                                                                          box = text;
                                                                          sendSlots->TextChanged();
                                                                      }},
                                                     clock, current, bytes);
        }
        return *sendSlots;
    }
    void Type(const QString &text) {
        box = text;
        Slots().TextChanged();
    }
    QString Path(int slot) const {
        return folder.filePath(QStringLiteral("SendItem0%1.txt").arg(slot));
    }
    QStringList Recovered() const {
        QStringList texts;
        for (const QFileInfo &file :
             QDir(state.filePath(QStringLiteral("quendal"))).entryInfoList(QDir::Files)) {
            texts.append(QString::fromUtf8(ReadFile(file.filePath())));
        }
        return texts;
    }

    QTemporaryDir folder;
    QTemporaryDir state;
    QByteArray oldState;
    QString box;
    int fills = 0;
    int current = 1;
    std::string bytes;
    TSendClockTime now{2024, 5, 6, 7, 8, 9, 0};
    TSendClock clock = [this] { return now; };
    QStringList told;
    std::function<void(const QString &)> tell = [this](const QString &notice) {
        told.append(notice);
    };
    std::unique_ptr<TSendSlots> sendSlots;
};

} // namespace

// A switch writes the old slot's file before it reads the new one's; switching back shows the
// old text as it was left, and a click on the current slot does nothing.
TEST_F(SendSlotsTest, ASwitchSavesTheOldSlotThenLoadsTheNew) {
    WriteFile(Path(2), "AT^M");
    Slots().Load();
    EXPECT_EQ(box, QString());
    Type(QStringLiteral("one"));
    Slots().Select(2, tell);
    EXPECT_EQ(current, 2);
    EXPECT_EQ(ReadFile(Path(1)), QByteArray("one"));
    EXPECT_EQ(box, QStringLiteral("AT^M"));
    EXPECT_EQ(bytes, std::string("AT\r"));

    const int fillsBefore = fills;
    Slots().Select(2, tell);
    EXPECT_EQ(fills, fillsBefore) << "the current slot is not loaded again";

    Slots().Select(1, tell);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(box, QStringLiteral("one"));
    EXPECT_EQ(bytes, std::string("one"));
    EXPECT_TRUE(told.isEmpty());
}

// Filling the box from a file is no edit: a slot the user did not touch is not written on a
// switch, so what another program wrote to its file meanwhile stays.
TEST_F(SendSlotsTest, ALoadedSlotThatWasNotEditedIsNotWritten) {
    WriteFile(Path(1), "loaded");
    Slots().Load();
    ASSERT_EQ(box, QStringLiteral("loaded"));
    WriteFile(Path(1), "from an editor");
    Slots().Select(3, tell);
    EXPECT_EQ(ReadFile(Path(1)), QByteArray("from an editor"));
    EXPECT_FALSE(QFile::exists(Path(3))) << "the new slot is only read";
    EXPECT_TRUE(told.isEmpty());
}

// The first refused save keeps the slot and the text; the next switch goes, keeping the text in
// a recovery file that the notice names.
TEST_F(SendSlotsTest, ARefusedSaveHoldsTheSlotOnceThenKeepsTheTextInARecoveryFile) {
    WriteFile(Path(1), "kept");
    WriteFile(Path(3), "three");
    ASSERT_EQ(::chmod(QFile::encodeName(Path(1)).constData(), 0444), 0);
    Slots().Load();
    Type(QStringLiteral("typed"));

    EXPECT_THROW(Slots().Select(3, tell), std::exception);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(box, QStringLiteral("typed"));
    EXPECT_TRUE(Recovered().isEmpty());
    EXPECT_TRUE(told.isEmpty());

    Slots().Select(3, tell);
    EXPECT_EQ(current, 3);
    EXPECT_EQ(box, QStringLiteral("three"));
    EXPECT_EQ(Recovered(), QStringList{QStringLiteral("typed")});
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(state.path())) << told[0].toStdString();
    EXPECT_EQ(ReadFile(Path(1)), QByteArray("kept"));

    // A save that goes clears the refusal: the next refusal holds the slot again.
    Type(QStringLiteral("three edited"));
    Slots().Select(1, tell);
    Type(QStringLiteral("kept again"));
    EXPECT_THROW(Slots().Select(3, tell), std::exception);
    EXPECT_EQ(current, 1);
    ::chmod(QFile::encodeName(Path(1)).constData(), 0644);
}

// The bytes follow every change of the box, and date fields read the clock at each parse.
TEST_F(SendSlotsTest, EveryChangeIsParsedAgain) {
    struct Case {
        const char *name;
        QString text;
        std::string bytes;
    } cases[] = {
        {"lines joined without separators", QStringLiteral("AB\nCD"), "ABCD"},
        {"an empty box", QString(), ""},
        {"escapes", QStringLiteral("~41{42 43}^M"), "ABC\r"},
        {"a seconds field", QStringLiteral(":S"), "09"},
    };
    Slots().Load();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Type(c.text);
        EXPECT_EQ(bytes, c.bytes);
    }
    now.Second = 41;
    Slots().Parse();
    EXPECT_EQ(bytes, std::string("41")) << "a parse reads the clock anew";
}
