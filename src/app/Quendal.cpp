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
