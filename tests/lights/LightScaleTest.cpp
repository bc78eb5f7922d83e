#include "ScaledScreens.h"
#include "StatusLight.h"

#include <gtest/gtest.h>

// A light covers every device pixel of its place in its colour at any ratio, fractional ones
// included: no edge is left unpainted or blended.
TEST(LightScale, EveryPixelTakesTheLightsColour) {
    TStatusLight light;
    light.SetLitColor(0x00FFFF);
    light.SetNotLitColor(0x808080);
    for (const qreal ratio : {1.0, 2.0, 1.5, 1.25}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        ASSERT_TRUE(ShowAtRatio(light, ratio));
        for (const bool lit : {true, false}) {
            light.SetLit(lit);
            const QImage shown = GrabDevicePixels(light);
            ASSERT_EQ(shown.size(), QSize(qRound(TStatusLight::DefaultWidth * ratio),
                                          qRound(TStatusLight::DefaultHeight * ratio)));
            const QRgb colour = lit ? qRgb(0xFF, 0xFF, 0) : qRgb(0x80, 0x80, 0x80);
            int other = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    other += shown.pixel(x, y) != colour;
                }
            }
            EXPECT_EQ(other, 0) << (lit ? "lit" : "not lit");
        }
    }
}
