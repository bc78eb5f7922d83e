#include "WindowFixture.h"

#include "ResizeGrip.h"
#include "StatusLight.h"
#include "zqColorPanel.h"
#include "zqFlat.h"
#include "zqGradiBtn.h"
#include "zqGradiSpeedBtn.h"

#include <QEnterEvent>
#include <QLabel>

#include <cmath>
#include <functional>

namespace {

QRgb Rgb(int value) { return qRgb(value, value, value); }
// 0x00BBGGRR as the window's colour tables give it.
QRgb FromBgr(unsigned bgr) { return qRgb(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

QImage Grab(QWidget *widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void Enter(QWidget *widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(widget, &enter);
}

void Leave(QWidget *widget) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

// The face of a gradient button at rest or hovered: outline, highlight, shadow, and the
// gradient rows between them running from `begin` toward `end`.
void ExpectRaisedFace(const QImage &face, int begin, int end, QRgb highlight, QRgb shadow) {
    const int x = face.width() / 2 + 12; // right of the caption
    EXPECT_EQ(face.pixel(0, face.height() / 2), Rgb(0)) << "black outline";
    EXPECT_EQ(face.pixel(1, face.height() / 2), highlight);
    EXPECT_EQ(face.pixel(x, 1), highlight);
    EXPECT_EQ(face.pixel(face.width() - 2, face.height() / 2), shadow);
    EXPECT_EQ(face.pixel(x, face.height() - 2), shadow);
    const int top = qGray(face.pixel(x, 2));
    const int bottom = qGray(face.pixel(x, face.height() - 3));
    EXPECT_NEAR(top, begin, 3);
    if (end < begin) {
        EXPECT_LT(bottom, top);
    } else {
        EXPECT_GT(bottom, top);
    }
}

} // namespace

using LookTest = WindowFixture;

TEST_F(LookTest, ButtonsAtRest) {
    TfrmMain &w = MakeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    {
        SCOPED_TRACE("PORT");
        ExpectRaisedFace(Grab(w.btnSetupComPort), 0x7D, 0x62, Rgb(0x92), Rgb(0x4F));
    }
    {
        SCOPED_TRACE("web-page button");
        ExpectRaisedFace(Grab(w.btnVosk), 0x7D, 0x62, Rgb(0x92), Rgb(0x4F));
    }
    {
        SCOPED_TRACE("slot button 2, up");
        const QImage slot = Grab(w.btnSendItems[1]);
        EXPECT_EQ(slot.pixel(1, 10), Rgb(0x92)) << "highlight";
        EXPECT_EQ(slot.pixel(21, 10), Rgb(0x4F)) << "shadow";
    }
    {
        SCOPED_TRACE("slot button 1, down");
        const QImage slot = Grab(w.btnSendItems[0]);
        EXPECT_EQ(slot.pixel(3, 15), Rgb(0x2E));
        EXPECT_EQ(slot.pixel(19, 4), Rgb(0x2E));
    }
}

TEST_F(LookTest, FramesCaptionsAndLights) {
    TfrmMain &w = MakeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QImage window = Grab(&w);
    const QRgb frame = FromBgr(0x333939);
    for (QWidget *framed :
         {static_cast<QWidget *>(w.zqColorPanel1), static_cast<QWidget *>(w.zqColorPanel2),
          static_cast<QWidget *>(w.pnlHexBoard), static_cast<QWidget *>(w.zqColorPanel3)}) {
        const QRect r(framed->mapTo(&w, QPoint(0, 0)), framed->size());
        SCOPED_TRACE(framed->metaObject()->className());
        EXPECT_EQ(window.pixel(r.left(), r.center().y()), frame);
        EXPECT_EQ(window.pixel(r.right(), r.center().y()), frame);
        EXPECT_EQ(window.pixel(r.center().x(), r.top()), frame);
        EXPECT_EQ(window.pixel(r.center().x(), r.bottom()), frame);
        EXPECT_EQ(window.pixel(r.left() + 1, r.center().y()), Rgb(0)) << "black inside the line";
    }

    // "HEX Code" is written in amber on the black strip.
    const QRect caption(w.Label2->mapTo(&w, QPoint(0, 0)), w.Label2->size());
    int amber = 0;
    for (int y = caption.top(); y <= caption.bottom(); ++y) {
        for (int x = caption.left(); x <= caption.right(); ++x) {
            const QColor c = QColor::fromRgb(window.pixel(x, y));
            amber += c.red() > 200 && c.green() > 140 && c.green() < 200 && c.blue() < 60;
        }
    }
    EXPECT_GT(amber, 20);

    const QPoint rxd = w.litRxD->mapTo(&w, QPoint(5, 5));
    EXPECT_EQ(window.pixel(rxd), Rgb(0x80)) << "unlit light is grey";
    w.litRxD->SetLit(true);
    EXPECT_EQ(Grab(w.litRxD).pixel(5, 5), qRgb(255, 255, 0)) << "lit light is yellow";
}

TEST_F(LookTest, HoverAndPressLooks) {
    TfrmMain &w = MakeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    {
        SCOPED_TRACE("PORT hovered");
        Enter(w.btnSetupComPort);
        ExpectRaisedFace(Grab(w.btnSetupComPort), 0x62, 0x7D, Rgb(0x92), Rgb(0x4F));
        Leave(w.btnSetupComPort);
    }
    {
        SCOPED_TRACE("web-page button hovered");
        Enter(w.btnVosk);
        const QImage face = Grab(w.btnVosk);
        EXPECT_EQ(face.pixel(1, 10), qRgb(255, 0, 0)) << "red highlight";
        EXPECT_EQ(face.pixel(face.width() - 2, 10), FromBgr(0x0062C4)) << "burnt-orange shadow";
        EXPECT_GT(qRed(face.pixel(40, face.height() - 4)), qRed(face.pixel(40, 2)))
            << "the face runs toward red";
        QTest::mousePress(w.btnVosk, Qt::LeftButton, {}, QPoint(40, 5));
        const QImage pressed = Grab(w.btnVosk);
        EXPECT_EQ(pressed.pixel(40, 4), FromBgr(0x000080)) << "maroon pressed face";
        EXPECT_EQ(pressed.pixel(1, 10), qRgb(255, 0, 0)) << "red inner outline";
        TzqPrjInfo::SetOpener([](const QString &) { return true; });
        QTest::mouseRelease(w.btnVosk, Qt::LeftButton, {}, QPoint(40, 5));
        Leave(w.btnVosk);
    }
    {
        SCOPED_TRACE("slot button pressed under the pointer");
        TzqGradiSpeedButton *slot = w.btnSendItems[3];
        Enter(slot);
        QTest::mousePress(slot, Qt::LeftButton, {}, QPoint(10, 10));
        const QImage pressed = Grab(slot);
        EXPECT_EQ(pressed.pixel(3, 15), Rgb(0x2E));
        QTest::mouseRelease(slot, Qt::LeftButton, {}, QPoint(10, 10));
        Leave(slot);
    }
}

TEST_F(LookTest, SendButtonLooksClosedWhileThePortIs) {
    TfrmMain &w = MakeWindow();
    w.UpdateSendState();
    EXPECT_EQ(w.btnSend->Colors(), w.clrsBlackDisable);
    const QImage closed = Grab(w.btnSend);
    const QRgb face = closed.pixel(45, 12);
    EXPECT_EQ(qRed(face), qGreen(face));
    EXPECT_EQ(qGreen(face), qBlue(face)) << "greyed";
    EXPECT_LT(qGray(face), 20) << "almost black";
    Enter(w.btnSend);
    EXPECT_EQ(Grab(w.btnSend).pixel(45, 12), face) << "the dark set has no mouse-in set";
    Leave(w.btnSend);

    ASSERT_TRUE(OpenPortNow(w, 1));
    EXPECT_EQ(w.btnSend->Colors(), w.clrsBtns);
    ExpectRaisedFace(Grab(w.btnSend), 0x7D, 0x62, Rgb(0x92), Rgb(0x4F));
}

TEST(ResizeGripPicture, SixShadedSquaresInAStaircase) {
    const QImage picture = TResizeGrip::Picture();
    ASSERT_EQ(picture.size(), QSize(16, 16));
    auto inSquare = [](int x, int y) {
        auto band = [](int v) { return v % 5 == 0 ? -1 : v / 5; }; // 1..4, 6..9, 11..14
        const int row = band(y);
        const int column = band(x);
        return row >= 0 && column >= 0 && column >= 2 - row;
    };
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (!inSquare(x, y)) {
                ASSERT_EQ(qAlpha(pixel), 0) << x << "," << y;
                continue;
            }
            ASSERT_EQ(qAlpha(pixel), 255) << x << "," << y;
            EXPECT_GT(qBlue(pixel), qRed(pixel)) << "slate blue at " << x << "," << y;
            EXPECT_GT(qBlue(pixel), qGreen(pixel)) << "slate blue at " << x << "," << y;
        }
    }
    // Each square is lightest at its top-left and darkest at its bottom-right.
    EXPECT_GT(qGray(picture.pixel(11, 1)), qGray(picture.pixel(14, 4)));
    EXPECT_EQ(picture.pixel(1, 11), picture.pixel(11, 1));
}

// The strips and framed panels carry captions that the look keeps hidden; they must stay hidden
// under a dark desktop palette, whose window-text colour is light.
// On a screen with a higher pixel density the picture holds one pixel per device pixel, and
// each of its units covers the device pixels between its grid lines in the colour it has at a
// ratio of 1: squares stay square and sharp, with no gaps and no blending.
TEST(ResizeGripPicture, EachUnitCoversItsDevicePixelsAtEveryRatio) {
    const QImage units = TResizeGrip::Picture();
    for (const qreal ratio : {1.25, 1.5, 2.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        const QImage picture = TResizeGrip::Picture(ratio);
        EXPECT_EQ(picture.devicePixelRatio(), ratio);
        const int side = int(std::ceil(16 * ratio));
        ASSERT_EQ(picture.size(), QSize(side, side));
        // Unit u covers the device pixels from round(u * ratio) up to round((u + 1) * ratio).
        auto unitOf = [ratio](int p) {
            int unit = 0;
            while (int((unit + 1) * ratio + 0.5) <= p) {
                ++unit;
            }
            return std::min(unit, 15);
        };
        int wrong = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                wrong += picture.pixel(x, y) != units.pixel(unitOf(x), unitOf(y));
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(LookTest, HiddenCaptionsStayHiddenUnderADarkPalette) {
    TfrmMain &w = MakeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The panels whose captions are not covered by a child (the send box and the terminal
    // have scroll bars, which follow the palette as they should).
    QWidget *const captioned[] = {w.zqFlat2, w.zqFlat3, w.zqColorPanel1};
    std::vector<QImage> usual;
    for (QWidget *widget : captioned) {
        usual.push_back(Grab(widget));
    }
    QPalette dark = w.palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    w.setPalette(dark);
    for (std::size_t i = 0; i < usual.size(); ++i) {
        SCOPED_TRACE(captioned[i]->metaObject()->className());
        EXPECT_EQ(Grab(captioned[i]), usual[i]);
    }
}

// Pixels of exactly one colour inside a widget's face (the outer two pixels left out).
static int Inked(const QImage &image, QRgb color) {
    int count = 0;
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) {
            count += image.pixel(x, y) == color;
        }
    }
    return count;
}

// The lightest pixel of a text drawn on black is the text's own colour.
static QRgb Lightest(const QImage &image) {
    QRgb lightest = Rgb(0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > qGray(lightest)) {
                lightest = image.pixel(x, y);
            }
        }
    }
    return lightest;
}

TEST_F(LookTest, CaptionColours) {
    TfrmMain &w = MakeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRgb orange = FromBgr(0x0080FF);
    struct Case {
        const char *name;
        std::function<QImage()> look;
        QRgb ink;
        QRgb notInk;
    };
    const Case cases[] = {
        {"PORT at rest: black", [&] { return Grab(w.btnSetupComPort); }, Rgb(0), Rgb(255)},
        {"PORT under the mouse: white",
         [&] {
             Enter(w.btnSetupComPort);
             return Grab(w.btnSetupComPort);
         },
         Rgb(255), orange},
        {"PORT pressed: orange",
         [&] {
             QTest::mousePress(w.btnSetupComPort, Qt::LeftButton, {}, QPoint(5, 5));
             const QImage image = Grab(w.btnSetupComPort);
             // Released outside, so the press clicks nothing.
             QTest::mouseRelease(w.btnSetupComPort, Qt::LeftButton, {}, QPoint(-5, -5));
             Leave(w.btnSetupComPort);
             return image;
         },
         orange, Rgb(255)},
        {"the down slot button: black", [&] { return Grab(w.btnSendItems[0]); }, Rgb(0), orange},
        // A disabled button writes its caption in the mark-border colour, greyed to 124.
        {"Send while the port is closed: grey",
         [&] {
             w.UpdateSendState();
             return Grab(w.btnSend);
         },
         Rgb(124), Rgb(255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = c.look();
        EXPECT_GT(Inked(image, c.ink), 5);
        EXPECT_EQ(Inked(image, c.notInk), 0);
    }
}

TEST_F(LookTest, LightLabelsAndStatusLineColours) {
    TfrmMain &w = MakeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QLabel *rxd = nullptr;
    for (QLabel *label : w.Panel4->findChildren<QLabel *>()) {
        rxd = label->text() == QStringLiteral("RXD") ? label : rxd;
    }
    ASSERT_NE(rxd, nullptr);
    // Text smoothing may lift the lightest pixel a little above the text colour.
    const QRgb label = Lightest(Grab(rxd));
    EXPECT_NEAR(qRed(label), 0x7B, 6) << "light labels are mid grey";
    EXPECT_EQ(qRed(label), qBlue(label));
    w.UpdateComState();
    const QRgb status = Lightest(Grab(w.labComState));
    EXPECT_NEAR(qRed(status), 0x4C, 6) << "the status line is dark grey";
    EXPECT_EQ(qRed(status), qBlue(status));
}
