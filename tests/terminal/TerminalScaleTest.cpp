#include "ScaledScreens.h"
#include "Terminal.h"

#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr QRgb Silver = qRgb(0xC0, 0xC0, 0xC0);
constexpr QRgb Black = qRgb(0, 0, 0);

// A cell's place in units.
QRect CellRect(int row, int column) {
    return {TTerminal::Margin + column * TTerminal::CellWidth,
            TTerminal::Margin + row * TTerminal::CellHeight, TTerminal::CellWidth,
            TTerminal::CellHeight};
}

} // namespace

// The pane goes from screen to screen; on each, a cell shows what drawing its character as text
// straight at that screen's ratio shows (centred on the pane's baseline, as at a ratio of 1),
// and the cursor bar keeps to the two bottom units of its cell.
TEST(TerminalScale, CellsAreDrawnForEachScreensPixels) {
    // The pane sits in a window as in the program's, at an offset that falls between device
    // pixels at fractional ratios.
    QWidget window;
    window.resize(220, 80);
    auto &pane = *new TTerminal(&window);
    QFont font("Courier New");
    font.setPixelSize(13);
    pane.setFont(font);
    pane.setGeometry(7, 9, 200, 60);
    pane.SetBackgroundColor(Qt::black);
    pane.SetTextColor(QColor(Silver));
    pane.SetRows((60 - 4) / 16);
    pane.SetColumns((200 - 20) / 9);
    const std::string text = "Av/1\r\nxy";
    pane.Feed(text.data(), text.size());

    QFont exact = font;
    exact.setStyleStrategy(QFont::NoFontMerging);
    const QFontMetrics metrics(exact);
    const int baseline =
        std::clamp((TTerminal::CellHeight - metrics.height()) / 2 + metrics.ascent(), 1,
                   TTerminal::CellHeight - 1);
    struct Cell {
        int row;
        int column;
        QChar c;
    };
    const Cell cells[] = {{0, 0, u'A'}, {0, 1, u'v'}, {0, 2, u'/'}, {0, 3, u'1'}, {1, 0, u'x'}};
    for (const qreal ratio : {1.0, 2.0, 1.5, 1.25, 1.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        ASSERT_TRUE(ShowAtRatio(window, ratio));
        const QImage shown = GrabDevicePixels(window).copy(DeviceRect(pane.geometry(), ratio));
        for (const Cell &cell : cells) {
            SCOPED_TRACE(QString(cell.c).toStdString());
            const QRect place = DeviceRect(CellRect(cell.row, cell.column), ratio);
            const QString character(cell.c);
            const QImage drawn =
                DrawnAtRatio(QSize(TTerminal::CellWidth, TTerminal::CellHeight), ratio,
                             QColor(Black),
                             [&](QPainter &p) {
                                 p.setFont(exact);
                                 p.setPen(QColor(Silver));
                                 const int advance = metrics.horizontalAdvance(character);
                                 p.drawText(std::max(0, (TTerminal::CellWidth - advance) / 2),
                                            baseline, character);
                             })
                    .copy(0, 0, place.width(), place.height());
            EXPECT_TRUE(shown.copy(place) == drawn);
            if (ratio == 2.0) {
                EXPECT_FALSE(IsDoubled(drawn)) << "the comparison can tell a doubled cell";
            }
        }
        // The cursor stands after "xy": its bottom row of pixels is the text colour, the row
        // just above its two units is the ground.
        const QRect cursor = DeviceRect(CellRect(1, 2), ratio);
        const QRect bar =
            DeviceRect(CellRect(1, 2).adjusted(0, TTerminal::CellHeight - 2, 0, 0), ratio);
        EXPECT_EQ(shown.pixel(cursor.left(), cursor.bottom()), Silver);
        EXPECT_EQ(shown.pixel(cursor.right(), bar.top()), Silver);
        EXPECT_EQ(shown.pixel(cursor.left(), bar.top() - 1), Black);
    }
}
