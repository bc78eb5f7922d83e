#include "ScaledScreens.h"

#include <QApplication>
#include <QByteArray>
#include <QTemporaryFile>
#include <gtest/gtest.h>

// Runs the tests on the offscreen platform with one screen per ratio of ScreenRatios, each
// 1600 x 1200 units, side by side: a widget moved onto another screen takes its ratio, as on a
// desktop with screens of different pixel densities.
int main(int argc, char **argv) {
    QTemporaryFile config;
    if (!config.open()) {
        return 2;
    }
    QByteArray screens;
    int x = 0;
    for (const qreal ratio : ScreenRatios) {
        screens += QByteArray(screens.isEmpty() ? "" : ",") + "{\"name\":\"ratio" +
                   QByteArray::number(ratio) + "\",\"x\":" + QByteArray::number(x) +
                   ",\"y\":0,\"width\":1600,\"height\":1200,\"dpr\":" + QByteArray::number(ratio) +
                   "}";
        x += 1600;
    }
    config.write("{\"screens\":[" + screens + "]}");
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
