#include "PtyPair.h"
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr QRgb ReceivedColour = qRgb(220, 102, 0);
// The designed client width, which the board's cells filled before the window was enlarged.
constexpr int DesignedWidth = 375;

// The client area's size as the X server has it.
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

// The hex board's cells on the screen: below the port strip and the board's caption, left of
// its scroll bar, above the terminal pane, its caption, the send area and the status strip,
// and within the screen.
QRect BoardArea(const QImage &screen, QPoint origin, QSize client) {
    const QRect board(origin + QPoint(8, 50),
                      origin + QPoint(client.width() - 26, client.height() - 380));
    return board.intersected(screen.rect());
}

// Pixels in the received cells' colour within `area`.
int ReceivedPixels(const QImage &screen, const QRect &area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = screen.pixel(x, y);
            count += std::abs(qRed(p) - qRed(ReceivedColour)) < 24 &&
                     std::abs(qGreen(p) - qGreen(ReceivedColour)) < 24 &&
                     std::abs(qBlue(p) - qBlue(ReceivedColour)) < 24;
        }
    }
    return count;
}

// Takes screenshots until one shows what `shows` looks for, for at most a generous while on a
// loaded machine; returns the last one, saved under `saveAs`.
QImage ScreenShowing(const XSession &session, const QString &saveAs,
                     const std::function<bool(const QImage &)> &shows) {
    QElapsedTimer waited;
    waited.start();
    QImage screen = session.Screenshot(saveAs);
    while (!shows(screen) && waited.elapsed() < 10000) {
        QThread::msleep(100);
        screen = session.Screenshot(saveAs);
    }
    return screen;
}

} // namespace

// The window enlarged while the board followed the received bytes: the board shows them at
// its new size, and goes on showing what comes after.
TEST(BoardEndToEnd, EnlargedWindowGoesOnShowingTheReceivedBytes) {
    // The folder outlives the session, so the program still has it when the session ends it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The line outlives the session too: the program is ended before its device goes, so it
    // never waits for the device to come back.
    PtyPair peer;
    peer.releaseDevice();
    XSession session;
    REQUIRE_X_SESSION(session);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    session.StartProgram(program, folder.path(), QString::fromStdString(peer.devicePath()));
    const QString main = session.ChoosePortOneAt9600([&] { return peer.deviceOpen(); });
    ASSERT_FALSE(main.isEmpty());
    QPoint origin = session.WindowOrigin(main);
    const QString out = QStringLiteral(E2E_OUTPUT_DIR "/board_");

    // 512 bytes are more than the 19 x 11 cells of the designed size: the board follows them
    // down to their last row.
    QByteArray bytes(512, '\0');
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = char(i);
    }
    peer.peerWrite(bytes);
    QSize client = ClientSize(session, main);
    ASSERT_EQ(client.width(), DesignedWidth);
    QImage screen = ScreenShowing(session, out + QStringLiteral("designed.png"), [&](auto &s) {
        return ReceivedPixels(s, BoardArea(s, origin, client)) > 1000;
    });
    ASSERT_GT(ReceivedPixels(screen, BoardArea(screen, origin, client)), 1000)
        << "the received bytes show at the designed size (see board_designed.png)";

    session.Xdo(
        {QStringLiteral("windowsize"), main, QStringLiteral("1000"), QStringLiteral("900")});
    QElapsedTimer waited;
    waited.start();
    while (ClientSize(session, main).width() == DesignedWidth && waited.elapsed() < 10000) {
        QThread::msleep(100);
    }
    client = ClientSize(session, main);
    // The window manager may move a window that grows past the screen.
    origin = session.WindowOrigin(main);
    ASSERT_GT(client.width(), 900) << "the window was enlarged";
    ASSERT_GT(client.height(), 700) << "the window was enlarged";
    // Past the designed width, cells show only when the board takes the new width.
    auto widened = [&](const QImage &s) {
        QRect added = BoardArea(s, origin, client);
        added.setLeft(origin.x() + DesignedWidth);
        return added;
    };
    screen = ScreenShowing(session, out + QStringLiteral("enlarged.png"),
                           [&](auto &s) { return ReceivedPixels(s, widened(s)) > 0; });
    EXPECT_GT(ReceivedPixels(screen, BoardArea(screen, origin, client)), 1000)
        << "the received bytes show after the window was enlarged (see board_enlarged.png)";
    EXPECT_GT(ReceivedPixels(screen, widened(screen)), 0)
        << "the board's cells fill its new width (see board_enlarged.png)";

    // A few more bytes, too few to reach the rows below those the board showed before.
    const int before = ReceivedPixels(screen, BoardArea(screen, origin, client));
    peer.peerWrite(bytes.left(64));
    screen = ScreenShowing(session, out + QStringLiteral("more.png"), [&](auto &s) {
        return ReceivedPixels(s, BoardArea(s, origin, client)) > before + 200;
    });
    EXPECT_GT(ReceivedPixels(screen, BoardArea(screen, origin, client)), before + 200)
        << "bytes received after the window was enlarged show too (see board_more.png)";
}

// Bytes taken off the board as a user does: a drag over the cells of a known frame, Ctrl+C, and
// the clipboard holds their hexadecimal text and the raw bytes; the selected cells show
// inverted.
TEST(BoardEndToEnd, DraggedCellsAreCopiedToTheClipboard) {
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) {
        GTEST_SKIP() << "xclip is not installed (scripts/setup --test installs it)";
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    peer.releaseDevice();
    XSession session;
    REQUIRE_X_SESSION(session);
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    session.StartProgram(program, folder.path(), QString::fromStdString(peer.devicePath()));
    const QString main = session.ChoosePortOneAt9600([&] { return peer.deviceOpen(); });
    ASSERT_FALSE(main.isEmpty());
    const QPoint origin = session.WindowOrigin(main);
    const QSize client = ClientSize(session, main);
    const QString out = QStringLiteral(E2E_OUTPUT_DIR "/board_select_");

    // A frame of eight bytes, the first cells of the board's first row.
    const QByteArray frame("\x02"
                           "AB\x00\xff"
                           "C\r\x03",
                           8);
    peer.peerWrite(frame);
    // Where the first cell's digits are: the top-left corner of the received colour.
    QRect digits;
    const QImage shown = ScreenShowing(session, out + QStringLiteral("frame.png"), [&](auto &s) {
        const QRect area = BoardArea(s, origin, client);
        digits = QRect();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = s.pixel(x, y);
                if (std::abs(qRed(p) - 220) < 24 && std::abs(qGreen(p) - 102) < 24 &&
                    qBlue(p) < 24) {
                    digits |= QRect(x, y, 1, 1);
                }
            }
        }
        // Eight cells of 18 pixels each.
        return digits.width() > 7 * 18;
    });
    ASSERT_GT(digits.width(), 7 * 18) << "the frame shows (see board_select_frame.png)";
    // The middle of the k-th cell: cells are 18 x 16 and their digits start at their left edge.
    const auto cell = [&](int k) { return digits.topLeft() + QPoint(18 * k + 7, 5); };

    // Cells 1 to 6: "AB", 00, FF, "C", CR.
    ASSERT_TRUE(session.Activate(main));
    const auto move = [&](QPoint at) {
        session.Xdo(
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    };
    move(cell(1));
    session.Xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
    move(cell(3));
    move(cell(6));
    session.Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    session.Key(QStringLiteral("ctrl+c"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.Clipboard().isEmpty(); }, 30000))
        << "the clipboard gets the copy";
    EXPECT_EQ(session.Clipboard(), QByteArray("41 42 00 FF 43 0D"));
    EXPECT_EQ(session.Clipboard(QStringLiteral("application/octet-stream")), frame.mid(1, 6));

    // Selected cells are filled with their colour: cell 2's middle, between its digits' strokes
    // or not, is orange all along a row of pixels that ran through black before.
    const QImage selected =
        ScreenShowing(session, out + QStringLiteral("selected.png"), [&](auto &s) {
            return ReceivedPixels(s, QRect(cell(1) - QPoint(7, 5), cell(6) + QPoint(10, 10))) >
                   ReceivedPixels(shown, QRect(cell(1) - QPoint(7, 5), cell(6) + QPoint(10, 10))) *
                       3;
        });
    EXPECT_GT(ReceivedPixels(selected, QRect(cell(1) - QPoint(7, 5), cell(6) + QPoint(10, 10))),
              ReceivedPixels(shown, QRect(cell(1) - QPoint(7, 5), cell(6) + QPoint(10, 10))) * 3)
        << "the selected cells show inverted (see board_select_selected.png)";
    EXPECT_EQ(ReceivedPixels(selected, QRect(cell(0) - QPoint(7, 5), QSize(16, 12))),
              ReceivedPixels(shown, QRect(cell(0) - QPoint(7, 5), QSize(16, 12))))
        << "the cell before the selection is as it was";

    // Ctrl+F brings the find field with the keyboard; a byte typed as an escape is found and
    // selected, and after Escape Ctrl+C copies the match.
    session.Key(QStringLiteral("ctrl+f"));
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                 QStringLiteral("~ff")});
    session.Key(QStringLiteral("Escape"));
    session.Key(QStringLiteral("ctrl+c"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.Clipboard() == QByteArray("FF"); }, 30000))
        << "the match is copied; the clipboard holds " << session.Clipboard().toStdString();
    EXPECT_EQ(session.Clipboard(QStringLiteral("application/octet-stream")), QByteArray("\xff"));
    session.Key(QStringLiteral("ctrl+f"));
    session.Screenshot(out + QStringLiteral("find.png"));
}
