#include "GradiPixels.h"
#include "ScaledScreens.h"
#include "zqGradiBtn.h"
#include "zqGradiPaint.h"
#include "zqGradiSpeedBtn.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

constexpr TColor Face = RGBToColor(40, 60, 200);

} // namespace

// A gradient button and a speed button go from screen to screen with a window. On each, the
// caption is what drawing it as text straight at that screen's ratio shows, and every other
// pixel is the face drawn at a ratio of 1 with each unit covering its device pixels: the lines
// stay whole and sharp (two pixels at 2, one or two at 1.5), nothing is smoothed.
TEST(GradiScale, CaptionsAreDrawnForEachScreensPixels) {
    TzqGradiColors colours;
    colours.setClrBegin(Face); // a flat face, so that the caption's ground is known
    colours.setClrEnd(Face);
    colours.setClrOutBorder(Border);
    colours.setClrOutBright(Bright);
    colours.setClrOutShadow(Shadow);
    colours.setClrText(TextColour);
    QWidget window;
    window.resize(200, 40);
    auto *button = new TzqGradiButton(&window);
    auto *speed = new TzqGradiSpeedButton(&window);
    button->setGeometry(5, 5, 75, 25);
    speed->setGeometry(100, 5, 75, 25);
    QFont font = button->font();
    font.setPixelSize(12);
    font.setBold(true);
    for (TzqGradiButtonBase *b :
         {static_cast<TzqGradiButtonBase *>(button), static_cast<TzqGradiButtonBase *>(speed)}) {
        b->setColors(&colours);
        b->setColor(Ground);
        b->setFont(font);
        b->setText(QStringLiteral("&Wave 7"));
    }
    struct Case {
        const char *name;
        TzqGradiButtonBase *button;
        QImage face; // at a ratio of 1
    };
    Case cases[] = {{"gradient button", button, {}}, {"speed button", speed, {}}};
    // The caption's box, and the part of it away from the face's edge lines.
    const QRect box(1, 1, 74, 24);
    const QRect inside(3, 3, 69, 19);
    QFont captionFont = font;
    captionFont.setStyleStrategy(QFont::NoAntialias);

    for (const qreal ratio : {1.0, 2.0, 1.5, 1.25, 1.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        ASSERT_TRUE(ShowAtRatio(window, ratio));
        for (Case &c : cases) {
            SCOPED_TRACE(c.name);
            const QImage shown = GrabDevicePixels(*c.button);
            ASSERT_EQ(shown.size(), QSize(qRound(75 * ratio), qRound(25 * ratio)));
            if (c.face.isNull()) {
                c.face = shown;
            }
            const QImage caption =
                DrawnAtRatio(QSize(75, 25), ratio, QColor(Rgb(Face)), [&](QPainter &p) {
                    p.setFont(captionFont);
                    p.setPen(QColor(Rgb(TextColour)));
                    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                               GradiDisplayText(c.button->text()));
                });
            const QRect middle = DeviceRect(inside, ratio);
            EXPECT_TRUE(shown.copy(middle) == caption.copy(middle));
            if (ratio == 2.0) {
                EXPECT_FALSE(IsDoubled(caption.copy(middle)))
                    << "the comparison can tell a doubled caption";
            }
            int wrong = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    if (!middle.contains(x, y)) {
                        wrong +=
                            shown.pixel(x, y) != c.face.pixel(UnitOf(x, ratio), UnitOf(y, ratio));
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels of the face that differ from its units";
        }
    }
}
