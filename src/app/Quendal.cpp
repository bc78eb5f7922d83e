#include "CommandLine.h"
#include "FirstFrame.h"
#include "ProjectInc.h"
#include "TerminateSignals.h"
#include "main.h"

#include <QApplication>
#include <QIcon>

#include <iostream>
#include <optional>

int main(int argc, char **argv) {
    PrjInfo = new TzqPrjInfo();
    if (const std::optional<int> status =
            AnswerCommandLine(argc, argv, *PrjInfo, std::cout, std::cerr)) {
        return *status;
    }
    // A fractional scale factor (1.25, 1.5) is taken as it is, not rounded to a whole one: the
    // window is drawn at the screen's own pixel density.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    std::optional<TDisplayStartGuard> displayGuard(std::in_place);
    QApplication app(argc, argv);
    displayGuard.reset();
    QGuiApplication::setDesktopFileName(QStringLiteral("quendal"));
    auto *frmMain = new TfrmMain();
    CloseOnTerminateSignals(frmMain);
    frmMain->setWindowTitle(PrjInfo->ProgramTitle());
    frmMain->show();
    // Finding the icon reads the whole index of the icon theme, a fair part of the start-up,
    // and the window's contents do not need it; it is set as soon as they are on the screen.
    AfterFirstFrame(
        frmMain, [] { QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quendal"))); });
    const int result = app.exec();
    delete frmMain;
    return result;
}
