#include <QCoreApplication>
#include <gtest/gtest.h>

// The main of test programs that need no windows (the serial layer): an event loop without the
// toolkit's widgets, so the program links what the code under test links and nothing more.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
