#include "ProjectInc.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv) {
    PrjInfo = new TzqPrjInfo();
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(PrjInfo->ProgramTitle());
    window.resize(375, 619);
    window.show();
    return app.exec();
}
