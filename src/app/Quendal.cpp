#include "ProjectInc.h"
#include "main.h"

#include <QApplication>

int main(int argc, char **argv) {
    PrjInfo = new TzqPrjInfo();
    QApplication app(argc, argv);
    auto *frmMain = new TfrmMain();
    frmMain->setWindowTitle(PrjInfo->ProgramTitle());
    frmMain->show();
    const int result = app.exec();
    delete frmMain;
    return result;
}
