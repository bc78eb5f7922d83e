#include "PtyPair.h"
#include "XSession.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr QRgb ReceivedColour = qRgb(220, 102, 0);
constexpr QSize DesignedClient(375, 619);

QSize ClientSize(const XSession &session, const QString &window) {
    QSize size;
    const QString shell =
        session.Xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString &line : shell.split('\n')) {
        if (line.startsWith(QStringLiteral("WIDTH="))) {
            size.setWidth(line.section('=', 1).toInt());
        } else if (line.startsWith(QStringLiteral("HEIGHT="))) {
            size.setHeight(line.section('=', 1).toInt());
        }
    }
    return size;
}

// The pixels in the received cells' colour within area, as a bounding box.
QRect ReceivedInk(const QImage &screen, const QRect &area) {
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (screen.pixel(x, y) == ReceivedColour) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

} // namespace

// At a scale factor of 2 the window takes twice its designed size in pixels, and the board's
// digits are drawn for those pixels: every stem of a row of "11" cells is two pixels wide, and
// the slanted strokes of "7A" step by single pixels, which no picture enlarged from one drawn at
// one pixel per unit shows, whichever way its 2 x 2 blocks fall on the screen.
TEST(ScaleEndToEnd, BoardDigitsAreDrawnForTheScreensPixels) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    peer.releaseDevice();
    XSession session(XSession::WithWindowManager, QSize(2400, 1800));
    REQUIRE_X_SESSION(session);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    const QString ports = QString::fromStdString(peer.devicePath());
    session.StartProgram(program, folder.path(), [&](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("QUENDAL_PORTS"), ports);
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    });
    const QString main = session.ChoosePortOneAt9600([&] { return peer.deviceOpen(); });
    ASSERT_FALSE(main.isEmpty());
    EXPECT_EQ(ClientSize(session, main), DesignedClient * 2);

    // A full first row of "11" (19 cells at the designed size), then eight "7A" on the second.
    peer.peerWrite(QByteArray(19, '\x11') + QByteArray(8, '\x7A'));
    const QPoint origin = session.WindowOrigin(main);
    // The board lies below the port strip and above the terminal pane.
    const QRect board(origin + QPoint(2 * 8, 2 * 50), QSize(2 * 340, 2 * 180));
    QRect ink;
    QImage screen;
    ASSERT_TRUE(session.WaitForScreen(
        [&](const QImage &shot) {
            screen = shot;
            ink = ReceivedInk(shot, board);
            return ink.width() > 2 * 18 * 18 && ink.height() > 2 * 16; // both rows
        },
        QStringLiteral(E2E_OUTPUT_DIR "/scale_2.png")))
        << "the received bytes show (see scale_2.png)";
    const int pitch = 2 * 16; // a cell row in pixels
    const QRect ones = ReceivedInk(screen, QRect(ink.left(), ink.top(), ink.width(), pitch));
    const QRect letters =
        ReceivedInk(screen, QRect(ink.left(), ink.top() + pitch, ink.width(), pitch));

    const int middle = ones.center().y();
    std::vector<int> runs;
    int run = 0;
    for (int x = ones.left(); x <= ones.right() + 1; ++x) {
        if (screen.pixel(x, middle) == ReceivedColour) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    EXPECT_EQ(runs, std::vector<int>(2 * 19, 2)) << "two stems a cell (see scale_2.png)";

    for (const QPoint grid : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
        bool blocks = true;
        for (int y = letters.top() - grid.y(); y < letters.bottom(); y += 2) {
            for (int x = letters.left() - grid.x(); x < letters.right(); x += 2) {
                const QRgb p = screen.pixel(x, y);
                blocks = blocks && screen.pixel(x + 1, y) == p && screen.pixel(x, y + 1) == p &&
                         screen.pixel(x + 1, y + 1) == p;
            }
        }
        EXPECT_FALSE(blocks) << "7A drawn as 2 x 2 blocks from " << grid.x() << ", " << grid.y()
                             << " (see scale_2.png)";
    }
}
