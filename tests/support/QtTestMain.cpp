#include <QApplication>
#include <gtest/gtest.h>

// Every test program runs with a toolkit application object on the offscreen platform,
// unless the environment already chose a platform (the end-to-end tests use a real display).
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
