/*
 * Checks the text log that TCapture writes of port traffic, from both sides: how blocks and events
 * become lines, and how ParseCaptureLog reads such lines back or refuses them. The layout cases
 * drive a capture with made-up times, stop it, parse its log and compare the result line by line
 * with a table. Two more tests pin the exact characters of a log and the wording of event lines,
 * and the last one feeds the parser handwritten text without a capture. A capture has to be
 * stopped or destroyed before its log is read, since its last line may still be open until then.
 */
#include "CaptureTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

using TDirection = TPortTap::TDirection;
using TEvent = TPortTap::TEvent;

// 8N1 puts ten bits on the line for each byte, start bit included, so a byte takes 1.0417 ms here.
// The expected split threshold is three and a half byte times, 3.6458 ms, which is why 3645 us
// joins and 3646 us splits in the cases below.
constexpr TLineSettings Line9600{9600, ParityNone, 8, StopBitsOne};
// Three and a half byte times are only 0.304 ms at this rate, so the 1 ms floor applies instead.
constexpr TLineSettings Line115200{115200, ParityNone, 8, StopBitsOne};

// One tap call: a block of `size` bytes, or an event when `size` is 0.
struct TStep {
    char what;         // 'R' received, 'T' sent, 'E' event
    std::int64_t atUs; // after the case's base time
    int size = 0;      // bytes of a block
    TEvent event = TEvent::Note;
    TLineSettings line{}; // an event's settings
};

// A log line the case expects: a data line of `count` bytes, or an event line (`what` 'E').
struct TExpected {
    char what;
    std::int64_t atUs;
    int count = 0;
    // Zero would count as a gap to be shown, so "none" has to be negative.
    std::int64_t gapUs = -1; // the gap the line must show, or none
};

// Runs the steps through a capture and reads its log back. Times lie a day ahead of the clock,
// so the writer never ends a line early for want of a next block (it ends one only once the
// clock has passed the line's last block): the layout depends on the given times alone.
TCaptureLog RunSteps(const TLineSettings &line, const std::vector<TStep> &steps,
                     TPortTap::TTime base, QByteArray *allBytes) {
    // Declared before the capture so that it is destroyed after it. The folder is removed on
    // return, so the log has to be parsed in here.
    QTemporaryDir folder;
    // A fatal ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(folder.isValid());
    TCapture capture(folder.filePath("c"), line, "test");
    // Numbers the bytes through all blocks, so that a lost, doubled or swapped byte shows up. The
    // values would repeat after 256 bytes; the longest case has 51.
    std::uint8_t next = 0;
    for (const TStep &step : steps) {
        // The letter alone decides what a step is; the size of an event step is not looked at.
        if (step.what == 'E') {
            capture.Event(step.event, base + step.atUs, "event", step.line);
            continue;
        }
        std::vector<std::uint8_t> block(step.size);
        for (auto &b : block) {
            b = next++;
        }
        // Collects both directions in the order of the calls, which is also the order the log's
        // data lines must give them back in.
        allBytes->append(reinterpret_cast<const char *>(block.data()), step.size);
        capture.Bytes(step.what == 'R' ? TDirection::Received : TDirection::Sent, base + step.atUs,
                      block.data(), block.size());
    }
    // With times a day ahead the last line is still open here; without this call it could be
    // missing from the file read below.
    capture.Stop();
    QString problem;
    TCaptureLog log = ParseCaptureLog(ReadWhole(capture.LogFileName()), &problem);
    EXPECT_EQ(problem, QString());
    return log;
}

TEST(CaptureLayout, JoinsAndSplitsBlocksByDirectionFillAndGap) {
    // Each figure is 3.5 times the bits of one byte, divided by the rate. Here a start bit, 7 data
    // bits, parity and 2 stop bits give 3.5 * 11 / 9600 s.
    const TLineSettings line7E2{9600, ParityEven, 7, StopBitsTwo};         // 11 bits: 4.0104 ms
    const TLineSettings line5N15{1200, ParityNone, 5, StopBitsOneAndHalf}; // 7.5 bits: 21.875 ms
    const TLineSettings line300{300, ParityNone, 8, StopBitsOne};          // 116.667 ms
    // `line` is what the capture starts with; an Opened or SettingsChanged step replaces it
    // midway. Once 300 baud is set, the 100 ms from 2000 to 102000 us join, while the 118 ms up to
    // 220000 us exceed 116.667 ms and split.
    struct Case {
        const char *name;
        TLineSettings line;
        std::vector<TStep> steps;
        std::vector<TExpected> expected;
    };
    std::vector<TStep> sixteenPlusOne;
    // Steps of 1000 us stay below the threshold, so only the limit of 16 bytes can end the line.
    for (int i = 0; i < 17; ++i) {
        sixteenPlusOne.push_back({'R', i * 1000, 1});
    }
    // For a received block, the line time of all its bytes but one is taken off the distance: ten
    // bytes at 12000 us leave 12000 - 9375 = 2625 us and join, at 20000 us they leave 10625 us and
    // split. A sent block keeps its full distance: in the 7E2 case two bytes split at 4011 us. The
    // 40-byte block gives 6 bytes to the open line, then fills lines of 16, 16 and 2, and the next
    // single byte makes the last one 3.
    const std::vector<Case> cases = {
        {"sixteen one-byte blocks fill a line, the seventeenth starts the next without a gap",
         Line9600,
         sixteenPlusOne,
         {{'R', 0, 16}, {'R', 16000, 1}}},
        {"each change of direction starts a new line",
         Line9600,
         {{'R', 0, 3}, {'T', 1000, 2}, {'R', 2000, 1}, {'R', 2500, 1}},
         {{'R', 0, 3}, {'T', 1000, 2}, {'R', 2000, 2}}},
        {"9600 8N1: a gap up to 3.646 ms joins, a longer one splits and is shown",
         Line9600,
         {{'R', 0, 1}, {'R', 3645, 1}, {'R', 3645 + 3646, 1}},
         {{'R', 0, 2}, {'R', 7291, 1, 3646}}},
        {"115200 8N1: the threshold is the 1 ms floor",
         Line115200,
         {{'R', 0, 1}, {'R', 1000, 1}, {'R', 2001, 1}},
         {{'R', 0, 2}, {'R', 2001, 1, 1001}}},
        {"9600 7E2: parity and two stop bits make 4.010 ms",
         line7E2,
         {{'T', 0, 2}, {'T', 4010, 2}, {'T', 8021, 2}},
         {{'T', 0, 4}, {'T', 8021, 2, 4011}}},
        {"1200 5N1.5: one and a half stop bits make 21.875 ms",
         line5N15,
         {{'R', 0, 1}, {'R', 21875, 1}, {'R', 43751, 1}},
         {{'R', 0, 2}, {'R', 43751, 1, 21876}}},
        {"a long block fills the open line and goes on over lines of its own time",
         Line9600,
         {{'R', 0, 10}, {'R', 1000, 40}, {'R', 1500, 1}},
         {{'R', 0, 16}, {'R', 1000, 16}, {'R', 1000, 16}, {'R', 1000, 3}}},
        {"bytes read after a pause came in during it: a received block's own line time is no gap",
         Line9600,
         {{'R', 0, 1}, {'R', 12000, 10}},
         {{'R', 0, 11}}},
        {"the silence before a received block is the distance less its other bytes' line time",
         Line9600,
         {{'R', 0, 1}, {'R', 20000, 10}},
         {{'R', 0, 1}, {'R', 20000, 10, 20000 - 9375}}},
        {"a change of direction after a gap shows the gap",
         Line9600,
         {{'R', 0, 1}, {'T', 5000, 1}, {'R', 8000, 1}},
         {{'R', 0, 1}, {'T', 5000, 1, 5000}, {'R', 8000, 1}}},
        {"an event ends a data line; the gap counts from the last block, not the event",
         Line9600,
         {{'R', 0, 3}, {'E', 1000}, {'R', 2000, 2}, {'E', 9000}, {'R', 10000, 1}},
         {{'R', 0, 3}, {'E', 1000}, {'R', 2000, 2}, {'E', 9000}, {'R', 10000, 1, 8000}}},
        {"the first data line shows no gap, however late it comes",
         Line9600,
         {{'E', 0}, {'T', 60000000, 2}},
         {{'E', 0}, {'T', 60000000, 2}}},
        {"settings changed brings the new rate's threshold",
         Line115200,
         {{'R', 0, 1},
          {'E', 1000, 0, TEvent::SettingsChanged, line300},
          {'R', 2000, 1},
          {'R', 102000, 1},
          {'R', 220000, 1}},
         {{'R', 0, 1}, {'E', 1000}, {'R', 2000, 2}, {'R', 220000, 1, 118000}}},
        {"opened brings the opened rate's threshold",
         line300,
         {{'E', 0, 0, TEvent::Opened, Line115200}, {'R', 1000, 1}, {'R', 3000, 1}},
         {{'E', 0}, {'R', 1000, 1}, {'R', 3000, 1, 2000}}},
    };
    // A whole second, so that the expected local times are easy to read in a failure.
    const TPortTap::TTime base = (TPortTap::Now() / 1000000 + 86400) * 1000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray sent;
        const TCaptureLog log = RunSteps(c.line, c.steps, base, &sent);
        // Fatal, because the loop below indexes the log by the table's size. It leaves the whole
        // test, so later cases don't run.
        ASSERT_EQ(log.Lines.size(), c.expected.size());
        QByteArray read;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE("line " + std::to_string(i + 2));
            const TExpected &e = c.expected[i];
            const TCaptureLine &l = log.Lines[i];
            // A line made of several blocks keeps the time of its first one.
            EXPECT_EQ(l.LocalMs, LocalMsOf(base + e.atUs));
            EXPECT_EQ(l.IsEvent, e.what == 'E');
            if (e.what == 'E') {
                continue;
            }
            EXPECT_EQ(l.Direction, e.what == 'R' ? TDirection::Received : TDirection::Sent);
            EXPECT_EQ(l.Bytes.size(), e.count);
            // A new line alone shows no gap: after a change of direction 5000 us is shown, being
            // over the threshold, but 3000 us is not.
            ASSERT_EQ(l.GapMs.has_value(), e.gapUs >= 0);
            if (l.GapMs) {
                // The log gives milliseconds with three decimals; rounding undoes the error of
                // holding them in a floating-point number.
                EXPECT_EQ(std::llround(*l.GapMs * 1000), e.gapUs);
            }
            read += l.Bytes;
        }
        EXPECT_EQ(read, sent);
    }
}

// Sets the process's time zone for one test and puts the old one back.
class TZoneForTest {
public:
    // The old value is taken in the initialisers, before the body overwrites it. The time zone
    // belongs to the whole process, and tzset makes the C library take up the change.
    explicit TZoneForTest(const char *zone)
        : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~TZoneForTest() {
        if (m_had) {
            qputenv("TZ", m_old);
        } else {
            qunsetenv("TZ");
        }
        ::tzset();
    }

private:
    QByteArray m_old;
    // Tells an unset variable from an empty one, as qgetenv returns an empty array for both.
    bool m_had;
};

TEST(CaptureLayout, WritesLinesInTheFixedTextLayoutInLocalTime) {
    // Five hours and 45 minutes ahead of UTC, so that neither the hour nor the minute of UTC
    // passes for local time.
    TZoneForTest zone("XYZ-5:45");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const TPortTap::TTime t = 1614834367089000; // 2021-03-04 05:06:07.089 UTC
    QString logName;
    {
        // No Stop here: the end of this block destroys the capture, and the log has to be complete
        // after that too.
        TCapture capture(folder.filePath("fixed"), Line9600, "port 1 (/dev/pts/3) open");
        const std::uint8_t frame[] = {0x02, 0x41, 0x42, 0x03};
        // These times are in the past, so the writer may end a line early. That changes nothing
        // here, as each call differs in direction or kind from the one before and starts a new
        // line anyway.
        capture.Bytes(TDirection::Received, t, frame, sizeof frame);
        // Covers both ends of the printable range: 0x20 and 0x7E show as themselves, 0x1F and 0x7F
        // as dots. 0x7C puts a bar inside the text field, so a bar alone doesn't mark the field's
        // end.
        const std::uint8_t edges[] = {0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x00, 0x1F, 0x61,
                                      0x7A, 0x30, 0x39, 0x7C, 0x2E, 0x0A, 0x0D, 0x09};
        capture.Bytes(TDirection::Sent, t + 12345, edges, sizeof edges);
        // Each line break character becomes one blank, so "\r\n" leaves two.
        capture.Event(TEvent::Lost, t + 1000000, "read failed:\r\nInput/output error", {});
        logName = capture.LogFileName();
    }
    const QList<QByteArray> lines = ReadWhole(logName).split('\n');
    ASSERT_EQ(lines.size(), 5); // four lines and the empty rest after the last line break
    EXPECT_TRUE(lines[0].startsWith("# Quendal capture, started ")) << lines[0].constData();
    EXPECT_TRUE(lines[0].endsWith("; port 1 (/dev/pts/3) open")) << lines[0].constData();
    // The start time is not set by the test, so only its width is checked: 23 characters, and 2
    // for the "; " after it.
    EXPECT_EQ(lines[0].size(), QByteArray("# Quendal capture, started ").size() + 23 + 2 +
                                   QByteArray("port 1 (/dev/pts/3) open").size());
    // The hex field is as wide as 16 bytes, 16 * 2 + 15 = 47 columns. Four bytes take 11, which
    // leaves 36 blanks.
    EXPECT_EQ(lines[1], "2021-03-04 10:51:07.089 RX 02 41 42 03" + QByteArray(36, ' ') + " |.AB.|");
    // 07.089 s plus 12.345 ms is 07.101345 + 0.000089 s at most in doubt-free terms: the line's
    // time is cut to .101, while the gap keeps its microseconds.
    EXPECT_EQ(lines[2], "2021-03-04 10:51:07.101 TX 20 7E 7F 80 FF 00 1F 61 7A 30 39 7C 2E 0A "
                        "0D 09 | ~.....az09|....| +12.345 ms");
    EXPECT_EQ(lines[3], "2021-03-04 10:51:08.089 -- lost: read failed:  Input/output error");
    EXPECT_EQ(lines[4], "");
}

TEST(CaptureLayout, EventLinesCarryTheirWordAndSettingsWhereTheTextLacksThem) {
    // Differs from the settings the capture starts with, so settings found in a line can only come
    // from the event.
    const TLineSettings line{57600, ParityOdd, 7, StopBitsTwo};
    const std::string settings = DescribeSettings(line);
    struct Case {
        const char *name;
        TEvent event;
        std::string text;
        const char *word;
        std::string written;
    };
    // Each event is passed the settings, but only opened and settings changed are expected to
    // write them.
    const Case cases[] = {
        {"opened names the port, the settings are added", TEvent::Opened, "port 2 (/dev/pts/7)",
         "opened", "port 2 (/dev/pts/7), " + settings},
        {"opened with the settings in its text is written as given", TEvent::Opened,
         "port 2 (/dev/pts/7) open, " + settings, "opened",
         "port 2 (/dev/pts/7) open, " + settings},
        {"settings changed without a text is the settings", TEvent::SettingsChanged, "",
         "settings changed", settings},
        {"closed", TEvent::Closed, "port 2", "closed", "port 2"},
        {"lost keeps its reason, on one line", TEvent::Lost, "gone\nfor good", "lost",
         "gone for good"},
        {"back", TEvent::Back, "port 2 (/dev/pts/7)", "back", "port 2 (/dev/pts/7)"},
        {"a note in UTF-8", TEvent::Note, "Grüße", "note", "Grüße"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TCapture capture(folder.filePath("events"), Line9600, "no port open");
    TPortTap::TTime time = TPortTap::Now();
    for (const Case &c : cases) {
        capture.Event(c.event, time += 1000, c.text, line);
    }
    capture.Stop();
    QString problem;
    const TCaptureLog log = ParseCaptureLog(ReadWhole(capture.LogFileName()), &problem);
    ASSERT_EQ(problem, QString());
    EXPECT_EQ(log.State, "no port open");
    ASSERT_EQ(log.Lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(log.Lines[i].IsEvent);
        EXPECT_EQ(log.Lines[i].EventWord, QString::fromLatin1(cases[i].word));
        EXPECT_EQ(log.Lines[i].EventText, QString::fromStdString(cases[i].written));
    }
}

TEST(CaptureLog, RejectsMalformedLines) {
    const QByteArray header = "# Quendal capture, started 2026-12-15 22:13:33.123; no port open\n";
    const QByteArray good =
        "2026-12-15 22:13:34.001 RX 02 41 42 03" + QByteArray(36, ' ') + " |.AB.| +12.345 ms\n";
    {
        SCOPED_TRACE("a well-formed log");
        // Starts non-empty to show that a successful parse clears it.
        QString problem = "not cleared";
        const TCaptureLog log = ParseCaptureLog(
            header + good + "2026-12-15 22:13:35.250 -- settings changed: 9600 baud\n", &problem);
        EXPECT_EQ(problem, QString());
        EXPECT_EQ(log.State, "no port open");
        ASSERT_EQ(log.Lines.size(), 2u);
        EXPECT_EQ(log.Lines[0].Bytes, QByteArray("\x02\x41\x42\x03"));
        ASSERT_TRUE(log.Lines[0].GapMs.has_value());
        EXPECT_DOUBLE_EQ(*log.Lines[0].GapMs, 12.345);
        // 34.001 s less the header's 33.123 s.
        EXPECT_EQ(log.Lines[0].LocalMs - log.StartedLocalMs, 878);
        EXPECT_EQ(log.Lines[1].EventWord, "settings changed");
    }
    const QByteArray pad36(36, ' ');
    struct Case {
        const char *name;
        QByteArray text;
        // Only the start is compared, so the rest of a message may be reworded.
        const char *problemStart;
    };
    const Case cases[] = {
        {"no header", good, "line 1:"},
        {"empty", "", "the capture log is empty"},
        {"the last line is cut short", header + good.left(50), "line 2:"},
        {"lower-case hex", header + "2026-12-15 22:13:34.001 RX 02 41 42 0a" + pad36 + " |.AB.|\n",
         "line 2:"},
        {"text field shows a byte wrongly",
         header + "2026-12-15 22:13:34.001 RX 02 41 42 03" + pad36 + " |.AC.|\n", "line 2:"},
        {"text field too short",
         header + "2026-12-15 22:13:34.001 RX 02 41 42 03" + pad36 + " |.AB|\n", "line 2:"},
        {"text field too long",
         header + "2026-12-15 22:13:34.001 RX 02 41 42 03" + pad36 + " |.AB..|\n", "line 2:"},
        {"hex field one column short",
         header + "2026-12-15 22:13:34.001 RX 02 41 42 03" + QByteArray(35, ' ') + " |.AB.|\n",
         "line 2:"},
        {"two blanks between bytes",
         header + "2026-12-15 22:13:34.001 RX 02  41 42 03" + QByteArray(35, ' ') + " |.AB.|\n",
         "line 2:"},
        {"no bytes", header + "2026-12-15 22:13:34.001 RX " + QByteArray(47, ' ') + " ||\n",
         "line 2:"},
        {"unknown direction",
         header + "2026-12-15 22:13:34.001 XX 02 41 42 03" + pad36 + " |.AB.|\n", "line 2:"},
        {"month 13", header + "2026-13-15 22:13:34.001 -- note: x\n", "line 2:"},
        {"unknown event word", header + "2026-12-15 22:13:34.001 -- opend: x\n", "line 2:"},
        {"gap with two decimals",
         header + "2026-12-15 22:13:34.001 RX 02 41 42 03" + pad36 + " |.AB.| +12.34 ms\n",
         "line 2:"},
        {"gap without its unit",
         header + "2026-12-15 22:13:34.001 RX 02 41 42 03" + pad36 + " |.AB.| +12.345\n",
         "line 2:"},
        {"a bad line after good ones", header + good + good + "garbage\n", "line 4:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        const TCaptureLog log = ParseCaptureLog(c.text, &problem);
        EXPECT_TRUE(problem.startsWith(QString::fromLatin1(c.problemStart)))
            << problem.toStdString();
    }
}

} // namespace
