#pragma once

#include "ComPort.h"
#include "ErrorBox.h"
#include "ProjectInc.h"
#include "PtyPair.h"
#include "TerminalScreen.h"
#include "main.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

// All lines of a terminal, history included, one per text line.
inline QString TerminalText(const TTerminalScreen &screen) {
    QString text;
    for (int i = 0; i < screen.LineCount(); ++i) {
        text += QString::fromStdString(screen.LineText(i)) + QLatin1Char('\n');
    }
    return text;
}

// A main window whose ports 1 and 2 are pseudo-terminals, whose slot files live in a
// temporary folder, and whose error boxes are recorded instead of shown.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrjInfo) {
            PrjInfo = new TzqPrjInfo();
        }
        ports = std::make_unique<ScopedPortList>(
            QStringList{QString::fromStdString(peer1.devicePath()),
                        QString::fromStdString(peer2.devicePath())});
        oldErrorBox =
            SetErrorBoxHandler([this](const QString &text, QWidget *) { errors.append(text); });
        ASSERT_TRUE(slotDir.isValid());
        // The port writes its log into the current directory; keep it out of the runner's.
        ASSERT_TRUE(workDir.isValid());
        oldWorkDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
    }

    void TearDown() override {
        window.reset();
        SetErrorBoxHandler(oldErrorBox);
        QDir::setCurrent(oldWorkDir);
    }

    // Makes the window; the port dialog, when it comes, runs `dialog` instead of its own loop.
    TfrmMain &MakeWindow(TfrmMain::TDialogRunner dialog = {}) {
        window = std::make_unique<TfrmMain>(slotDir.path());
        window->SetDialogRunner(dialog ? std::move(dialog) : [](TfrmSetupComPort &) {
            return TfrmSetupComPort::mrCancel;
        });
        return *window;
    }

    // Processes events until the condition holds or the timeout passes.
    template <typename Condition> bool WaitFor(Condition condition, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QTest::qWait(1);
        }
        return true;
    }

    // Opens port n as a click in the dialog does and waits for the outcome: a local device is
    // open at once unless the machine is too busy to start the port's thread within a frame.
    bool OpenPortNow(TfrmMain &w, int n) {
        w.OpenPort(n);
        WaitFor([&] { return !w.apdComPort->Opening(); });
        return w.apdComPort->Open();
    }
    // Waits until no opening of the window's port is under way.
    bool OpeningSettled() {
        return WaitFor([&] { return !window || !window->apdComPort->Opening(); });
    }

    QString SlotPath(int slot) const {
        return slotDir.filePath(QStringLiteral("SendItem0%1.txt").arg(slot));
    }

    PtyPair peer1;
    PtyPair peer2;
    std::unique_ptr<ScopedPortList> ports;
    QTemporaryDir slotDir;
    QTemporaryDir workDir;
    QString oldWorkDir;
    QStringList errors;
    TErrorBoxHandler oldErrorBox;
    std::unique_ptr<TfrmMain> window;
};
