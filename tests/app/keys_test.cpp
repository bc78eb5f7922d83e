#include "WindowFixture.h"

#include "HexCrtBoard.h"
#include "SendMemo.h"
#include "Terminal.h"
#include "zqColorPanel.h"
#include "zqGradiBtn.h"
#include "zqGradiSpeedBtn.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <array>

namespace {

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The colour of a framed panel's edge line, as drawn.
QRgb EdgePixel(QWidget *panel) {
    return panel->grab()
        .toImage()
        .convertToFormat(QImage::Format_RGB32)
        .pixel(0, panel->height() / 2);
}

constexpr QRgb Amber = qRgb(0xEF, 0xB1, 0x10);
constexpr QRgb FrameLine = qRgb(0x39, 0x39, 0x33);

} // namespace

class KeysTest : public WindowFixture {
protected:
    // The window on the screen and active, its port dialog (which the first activation brings)
    // answered, and port 1 open.
    TfrmMain &ActiveWindow(bool open = true) {
        TfrmMain &w = MakeWindow([this](TfrmSetupComPort &) {
            ++dialogs;
            return TfrmSetupComPort::mrCancel;
        });
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        EXPECT_TRUE(WaitFor([&] { return dialogs == 1; }));
        if (open) {
            EXPECT_TRUE(OpenPortNow(w, 1));
        }
        typed.clear();
        QObject::connect(w.apdTerminal, &TTerminal::KeysTyped, w.apdTerminal,
                         [this](const QByteArray &bytes) { typed += bytes; });
        return w;
    }

    int dialogs = 0;
    QByteArray typed;
};

// Every key works from the terminal pane, where each key that types something goes to the port:
// none of them types anything there.
TEST_F(KeysTest, TheWindowsKeysActFromTheTerminalPaneAndTypeNothingThere) {
    WriteFile(SlotPath(1), "one");
    WriteFile(SlotPath(3), "three^M");
    TfrmMain &w = ActiveWindow();
    w.apdTerminal->setFocus(Qt::MouseFocusReason);

    // Alt+3 as a click on slot 3: it is down, and its file is in the send box.
    QTest::keyClick(w.apdTerminal, Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(w.SendItemNo, 3);
    EXPECT_TRUE(w.btnSendItems[2]->isChecked());
    EXPECT_FALSE(w.btnSendItems[0]->isChecked());
    EXPECT_EQ(w.mem->toPlainText(), QStringLiteral("three^M"));

    // F5 as a click on Send.
    QTest::keyClick(w.apdTerminal, Qt::Key_F5);
    EXPECT_EQ(peer1.peerRead(6, std::chrono::seconds(5)), QByteArray("three\r"));
    EXPECT_FALSE(w.tmrRepeator->isActive()) << "a key sends once, it does not start the repeat";

    // F2 as a click on PORT.
    QTest::keyClick(w.apdTerminal, Qt::Key_F2);
    EXPECT_EQ(dialogs, 2);

    // F1 as a click on the manual button.
    QStringList opened;
    TzqPrjInfo::SetOpener([&opened](const QString &address) {
        opened.append(address);
        return true;
    });
    const QString exeFolder = PrjInfo->ExeFolder;
    ASSERT_TRUE(QDir(slotDir.path()).mkpath(QStringLiteral("docs")));
    WriteFile(slotDir.filePath(QStringLiteral("docs/manual.html")), "<html></html>");
    PrjInfo->ExeFolder = slotDir.path() + QLatin1Char('/');
    w.apdTerminal->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(w.apdTerminal, Qt::Key_F1);
    PrjInfo->ExeFolder = exeFolder;
    TzqPrjInfo::SetOpener({});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(QUrl(opened[0]).toLocalFile(),
              QFileInfo(slotDir.filePath(QStringLiteral("docs/manual.html"))).canonicalFilePath());

    EXPECT_TRUE(typed.isEmpty()) << "typed into the port: " << typed.toStdString();
    EXPECT_TRUE(peer1.peerReadAvailable(std::chrono::milliseconds(100)).isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// F5 held down sends once: the key's repeats are not presses. Without a port (Send disabled) it
// sends nothing, as a click on the disabled button does.
TEST_F(KeysTest, F5SendsOnceWhenHeldAndNotWithoutAPort) {
    WriteFile(SlotPath(1), "x");
    TfrmMain &w = ActiveWindow();
    w.mem->setFocus(Qt::MouseFocusReason);
    QTest::simulateEvent(w.mem, true, Qt::Key_F5, Qt::NoModifier, QString(), false);
    for (int i = 0; i < 5; ++i) {
        QTest::simulateEvent(w.mem, true, Qt::Key_F5, Qt::NoModifier, QString(), true);
    }
    QTest::simulateEvent(w.mem, false, Qt::Key_F5, Qt::NoModifier, QString(), false);
    EXPECT_EQ(peer1.peerRead(1, std::chrono::seconds(5)), QByteArray("x"));
    EXPECT_TRUE(peer1.peerReadAvailable(std::chrono::milliseconds(200)).isEmpty())
        << "the key's repeats sent again";
    EXPECT_EQ(w.HexBoard->ByteCount(), 1);

    w.ClosePort();
    QTest::keyClick(w.mem, Qt::Key_F5);
    EXPECT_EQ(w.HexBoard->ByteCount(), 1) << "no port: nothing is sent";
}

// Ctrl+Tab goes forward through the send box, the board and the terminal pane, Ctrl+Shift+Tab
// back; in the terminal pane neither is sent to the port, while Escape and Tab are.
TEST_F(KeysTest, CtrlTabMovesThroughTheAreasAndTheTerminalKeepsEscapeAndTab) {
    TfrmMain &w = ActiveWindow();
    const std::array<QWidget *, 3> order{w.mem, w.HexBoard, w.apdTerminal};
    w.mem->setFocus(Qt::MouseFocusReason);
    for (int step = 1; step <= 3; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget(), order[std::size_t(step % 3)]) << "step " << step;
    }
    for (int step = 1; step <= 3; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), order[std::size_t((3 - step) % 3)])
            << "back step " << step;
    }
    EXPECT_TRUE(w.mem->toPlainText().isEmpty()) << "Ctrl+Tab put a tab into the send box";

    w.apdTerminal->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(w.apdTerminal, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.mem);
    EXPECT_TRUE(typed.isEmpty()) << "Ctrl+Tab was typed into the port";

    w.apdTerminal->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(w.apdTerminal, Qt::Key_Escape);
    QTest::keyClick(w.apdTerminal, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.apdTerminal) << "Tab stays in the pane";
    EXPECT_EQ(typed, QByteArray("\x1b\t"));
    EXPECT_EQ(peer1.peerRead(2, std::chrono::seconds(5)), QByteArray("\x1b\t"));
}

// The frame of the area with the keyboard turns amber while the keyboard moved the focus there;
// a click takes the window back to its usual look.
TEST_F(KeysTest, TheFocusFrameShowsOnlyWhileTheKeyboardMovesTheFocus) {
    TfrmMain &w = ActiveWindow(false);
    const struct {
        QWidget *area;
        TzqColorPanel *frame;
    } areas[] = {
        {w.mem, w.zqColorPanel2}, {w.HexBoard, w.pnlHexBoard}, {w.apdTerminal, w.zqColorPanel3}};
    auto expectFrames = [&](QWidget *highlighted) {
        for (const auto &a : areas) {
            SCOPED_TRACE(a.area->metaObject()->className());
            EXPECT_EQ(w.FocusFrameShown(a.area), a.area == highlighted);
            EXPECT_EQ(EdgePixel(a.frame), a.area == highlighted ? Amber : FrameLine);
        }
    };
    // As the window came up: whatever has the focus, no frame.
    expectFrames(nullptr);

    w.mem->setFocus(Qt::MouseFocusReason);
    expectFrames(nullptr);
    QTest::keyClick(w.mem, Qt::Key_Tab, Qt::ControlModifier);
    expectFrames(w.HexBoard);
    QTest::keyClick(w.HexBoard, Qt::Key_Tab, Qt::ControlModifier);
    expectFrames(w.apdTerminal);

    // Another window takes the activation: the frame goes with the focus and comes back with it.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    expectFrames(nullptr);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    expectFrames(w.apdTerminal);

    // The mouse: a click on a slot button, which takes no focus, already ends it.
    QTest::mouseClick(w.btnSendItems[1], Qt::LeftButton);
    expectFrames(nullptr);
    QTest::keyClick(w.apdTerminal, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    expectFrames(w.HexBoard);
    QTest::mouseClick(w.mem->viewport(), Qt::LeftButton);
    expectFrames(nullptr);

    // The window then goes with a frame lit (the sanitizers watch its areas go).
    QTest::keyClick(w.mem, Qt::Key_Tab, Qt::ControlModifier);
    expectFrames(w.HexBoard);
}

// PORT's and KEM's tips are checked with what they say (window_test).
TEST_F(KeysTest, SendAndSlotToolTipsNameTheirKeys) {
    TfrmMain &w = MakeWindow();
    EXPECT_EQ(w.btnSend->toolTip(), QStringLiteral("Send the send box's text (F5)"));
    for (int slot = 1; slot <= 9; ++slot) {
        EXPECT_EQ(w.btnSendItems[std::size_t(slot - 1)]->toolTip(),
                  QStringLiteral("Slot %1 (Alt+%1)").arg(slot));
    }
}

// A window that the window system never activates (some Wayland compositors do not, and a
// client cannot ask to be) still brings the port dialog, once, shortly after it was shown.
TEST_F(KeysTest, ThePortDialogComesWithoutAnActivationOnce) {
    TfrmMain &w = MakeWindow([this](TfrmSetupComPort &) {
        ++dialogs;
        return TfrmSetupComPort::mrCancel;
    });
    // The window never hears of an activation while this filter is on.
    struct TNoActivation : QObject {
        bool eventFilter(QObject *, QEvent *event) override {
            return event->type() == QEvent::ActivationChange;
        }
    } noActivation;
    w.installEventFilter(&noActivation);
    QElapsedTimer shown;
    shown.start();
    w.show();
    ASSERT_TRUE(WaitFor([&] { return dialogs == 1; }, 10 * TfrmMain::FirstActivationWaitMs));
    EXPECT_GE(shown.elapsed(), TfrmMain::FirstActivationWaitMs)
        << "the dialog did not wait for the activation";

    // An activation that comes after all brings no second dialog.
    w.removeEventFilter(&noActivation);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::qWait(50);
    EXPECT_EQ(dialogs, 1);
}
