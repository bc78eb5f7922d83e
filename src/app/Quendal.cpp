#include "ProjectInc.h"
#include "main.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv) {
    PrjInfo = new TzqPrjInfo();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("quendal"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quendal")));
    auto *frmMain = new TfrmMain();
    frmMain->setWindowTitle(PrjInfo->ProgramTitle());
    frmMain->show();
    const int result = app.exec();
    delete frmMain;
    return result;
}
