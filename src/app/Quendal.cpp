#include "CommandLine.h"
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
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quendal")));
    auto *frmMain = new TfrmMain();
    CloseOnTerminateSignals(frmMain);
    frmMain->setWindowTitle(PrjInfo->ProgramTitle());
    frmMain->show();
    const int result = app.exec();
    delete frmMain;
    return result;
}
