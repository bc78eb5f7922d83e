// Renders every look control in each of its states into one PNG (pixels doubled), so that a
// person can check the faces at a glance. Usage: bench_gallery [output.png]

#include "ZqCBox.h"
#include "zqColorPanel.h"
#include "zqFlat.h"
#include "zqGradiBtn.h"
#include "zqGradiClrs.h"
#include "zqGradiSpeedBtn.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace {

// Puts look controls into one state after another by calling their setters and sending them
// made-up mouse, key, enter and leave events, and takes a picture after each step. The pictures,
// each with a label, are gathered into titled rows in main, and once the last row is complete
// Compose lays them out on one sheet, which is saved. The order of calls matters: a picture shows
// what the control looked like at that moment, and a control used for several tiles carries its
// state from one to the next unless it is undone. The controls share one host window and a handful
// of colour sets.
struct Tile {
    QString label;
    QImage image;
};

struct Row {
    QString title;
    QList<Tile> tiles;
};

// sendEvent delivers at once, so the widget has handled the event by the time this returns and the
// next Capture sees the result. Qt reports the buttons held after the event, hence none for a
// release and the left one for a press.
void SendMouse(QWidget *widget, QEvent::Type type, QPoint pos) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(QPointF(pos)), Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Gives a widget the hovered state without moving a real pointer. Nothing takes it back by itself:
// a SendLeave has to follow before a tile that must not look hovered.
void SendEnter(QWidget *widget) {
    QEnterEvent event{QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2))};
    QApplication::sendEvent(widget, &event);
}

void SendLeave(QWidget *widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// The text is a space whatever key is passed, which fits Key_Space, the one key sent here; another
// key would need its own text.
void SendKey(QWidget *widget, QEvent::Type type, int key) {
    QKeyEvent event(type, key, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(widget, &event);
}

// Asks the button to paint itself into the image and falls back on an ordinary widget grab when
// PaintButton returns false. It is a template so that it takes both the gradient button and the
// speed button.
template <typename Button> QImage Capture(Button *button) {
    QImage image;
    if (!button->PaintButton(image)) {
        image = button->grab().toImage();
    }
    return image;
}

// The five colour sets of the main window.
struct WindowSets {
    explicit WindowSets(QObject *owner)
        : btns(new TzqGradiColors(owner)), btnIn(new TzqGradiColors(owner)),
          vosk(new TzqGradiColors(owner)), voskIn(new TzqGradiColors(owner)),
          blackDisable(new TzqGradiColors(owner)) {
        // Sets the values that the sets have in common, including a red mark face and a down
        // colour of 0x2E2E2E. Individual setters must come after it, as it would overwrite them:
        // voskIn, for one, ends with clMaroon as its down colour.
        auto fill = [](TzqGradiColors *set, TColor begin, TColor end, TColor bright,
                       TColor shadow) {
            set->setClrBegin(begin);
            set->setClrEnd(end);
            set->setClrOutBright(bright);
            set->setClrOutShadow(shadow);
            set->setClrOutBorder(clBlack);
            set->setClrMarkFace(clRed);
            set->setClrDown(0x2E2E2E);
        };
        fill(btns, 0x7D7D7D, 0x626262, 0x929292, 0x4F4F4F);
        // The begin and end colours of btns swapped, so that the gradient turns round under the
        // pointer.
        fill(btnIn, 0x626262, 0x7D7D7D, 0x929292, 0x4F4F4F);
        // Same values as btns; the two sets differ only in the hover set linked to them below.
        fill(vosk, 0x7D7D7D, 0x626262, 0x929292, 0x4F4F4F);
        fill(voskIn, 0x626262, clRed, clRed, 0x0062C4);
        fill(blackDisable, 0x0D0D0D, clBlack, 0x1B1B1B, 0x1B1B1B);
        btnIn->setClrText(clWhite);
        btnIn->setClrDownText(0x0080FF);
        voskIn->setClrText(clWhite);
        voskIn->setClrDefault(clRed);
        voskIn->setClrDown(clMaroon);
        voskIn->setClrDownText(0x0080FF);
        blackDisable->setClrMarkFace(0x60AFFF);
        blackDisable->setClrText(0x2D2D2D);
        blackDisable->setClrDefault(0x1B1B1B);
        blackDisable->setClrDown(0x1B1B1B);
        // Only btns and vosk get a hover set here.
        btns->setColorsMouseIn(btnIn);
        vosk->setColorsMouseIn(voskIn);
    }

    TzqGradiColors *btns;
    TzqGradiColors *btnIn;
    TzqGradiColors *vosk;
    TzqGradiColors *voskIn;
    TzqGradiColors *blackDisable;
};

// Works in two passes, the first to find the sheet's size and the second to draw, so both must use
// the same cell width and row height. A 55 x 21 button doubles to 110 x 42: its cell takes 110 +
// 14 = 124 across and its row 42 + 16 + 14 = 72 down, and eight of them end at 170 + 8 x 124 =
// 1162. Needs at least one row, since a width of 0 gives a null image.
QImage Compose(const QList<Row> &rows) {
    constexpr int zoom = 2;
    constexpr int titleWidth = 170;
    constexpr int gap = 14;
    constexpr int labelHeight = 16;
    int width = 0;
    int height = gap;
    for (const Row &row : rows) {
        int x = titleWidth;
        int tallest = 0;
        for (const Tile &tile : row.tiles) {
            // At least 84 wide, to leave room for the label: a 23-pixel speed button doubles to
            // only 46.
            const int w = qMax(tile.image.width() * zoom, 84);
            x += w + gap;
            tallest = qMax(tallest, tile.image.height() * zoom);
        }
        width = qMax(width, x);
        height += tallest + labelHeight + gap;
    }
    QImage sheet(width, height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background has to be filled before anything is
    // drawn.
    sheet.fill(QColor(64, 72, 80));
    QPainter painter(&sheet);
    QFont labelFont;
    labelFont.setPixelSize(11);
    painter.setFont(labelFont);
    int y = gap;
    for (const Row &row : rows) {
        // Needed before the row is drawn, because the title is centred on this height and the
        // labels stand below it.
        int tallest = 0;
        for (const Tile &tile : row.tiles) {
            tallest = qMax(tallest, tile.image.height() * zoom);
        }
        painter.setPen(QColor(230, 230, 230));
        // Runs from 8 to 166, which leaves 4 pixels before the first tile; longer titles wrap.
        painter.drawText(QRect(8, y, titleWidth - 12, tallest), Qt::AlignVCenter | Qt::TextWordWrap,
                         row.title);
        int x = titleWidth;
        for (const Tile &tile : row.tiles) {
            // The fast transformation does not smooth: each pixel becomes a plain 2 x 2 block, so
            // single pixels of a face can be judged.
            const QImage big = tile.image.scaled(tile.image.size() * zoom, Qt::IgnoreAspectRatio,
                                                 Qt::FastTransformation);
            painter.drawImage(x, y, big);
            painter.setPen(QColor(200, 200, 200));
            // Labels hang below the tallest tile, not below their own, so that they line up across
            // the row. The box includes the gap, which gives a long label a little more room.
            painter.drawText(QRect(x, y + tallest + 2, qMax(big.width(), 84) + gap, labelHeight),
                             Qt::AlignLeft | Qt::AlignTop, tile.label);
            x += qMax(big.width(), 84) + gap;
        }
        y += tallest + labelHeight + gap;
    }
    return sheet;
}

} // namespace

int main(int argc, char **argv) {
    // Has to come before QApplication is constructed, as that is when the platform is chosen. A
    // value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Stands in for Arial where it is not installed.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    const QString output =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery.png");

    // Parent of all the controls created with new below, and deletes them when main returns,
    // before app goes. They are never moved, so they lie on top of one another; this does not
    // show, as each picture is taken from one control and not from the window.
    QWidget host;
    host.resize(400, 300);
    WindowSets sets(&host);
    TzqGradiColors defaults(&host);
    QFont buttonFont(QStringLiteral("Arial"));
    buttonFont.setPixelSize(11);
    buttonFont.setBold(true);
    QFont slotFont = buttonFont;
    slotFont.setPixelSize(12);
    host.show();
    host.activateWindow();
    // Focus, and with it Space and the focus frame, needs the window to be active first.
    for (int i = 0; i < 200 && !host.isActiveWindow(); ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }

    QList<Row> rows;

    // The host is already visible by now, and a child added to a visible parent stays hidden until
    // it is shown itself. The colour set may be null, as the "no set" tile needs.
    auto makeButton = [&](TzqGradiColors *colours, const QString &caption, QSize size) {
        auto *button = new TzqGradiButton(&host);
        button->resize(size);
        button->setColor(clBlack);
        button->setFont(buttonFont);
        button->setColors(colours);
        button->setText(caption);
        button->show();
        // A widget shown under the resting pointer is told that the pointer entered it.
        SendLeave(button);
        return button;
    };
    // One row of a gradient button in its drawn states: at rest, hovered, pressed by the mouse,
    // pressed by Space with the pointer elsewhere, disabled, greyed.
    auto buttonStates = [&](const QString &title, TzqGradiColors *colours, const QString &caption) {
        Row row{title, {}};
        // One button goes through all the states, so each step has to clear what the last one left
        // behind.
        TzqGradiButton *button = makeButton(colours, caption, QSize(55, 21));
        row.tiles.append({QStringLiteral("rest"), Capture(button)});
        SendEnter(button);
        row.tiles.append({QStringLiteral("hover"), Capture(button)});
        SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5));
        row.tiles.append({QStringLiteral("pressed"), Capture(button)});
        // (90, 90) is outside the 55 x 21 face, as if the pointer had been dragged off before
        // letting go. The leave that follows ends the hover, so that the next tile shows Space
        // alone.
        SendMouse(button, QEvent::MouseButtonRelease, QPoint(90, 90));
        SendLeave(button);
        button->setFocus();
        SendKey(button, QEvent::KeyPress, Qt::Key_Space);
        row.tiles.append({QStringLiteral("Space held"), Capture(button)});
        // No key release is sent; the focus is taken away instead before the button is disabled.
        button->clearFocus();
        button->setEnabled(false);
        row.tiles.append({QStringLiteral("disabled"), Capture(button)});
        // Enabled again first, so that the tile shows Grayed by itself and not on top of the
        // disabled look.
        button->setEnabled(true);
        button->setGrayed(true);
        row.tiles.append({QStringLiteral("Grayed"), Capture(button)});
        button->setGrayed(false);
        button->setDefault(true);
        row.tiles.append({QStringLiteral("Default"), Capture(button)});
        SendEnter(button);
        SendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5));
        row.tiles.append({QStringLiteral("Default pressed"), Capture(button)});
        SendMouse(button, QEvent::MouseButtonRelease, QPoint(90, 90));
        return row;
    };
    rows.append(buttonStates(QStringLiteral("Gradient button, PORT/Send set"), sets.btns,
                             QStringLiteral("&Send")));
    rows.append(buttonStates(QStringLiteral("Gradient button, web-page set"), sets.vosk,
                             QStringLiteral("KEM")));
    rows.append(buttonStates(QStringLiteral("Gradient button, default set"), &defaults,
                             QStringLiteral("&Send")));
    {
        Row row{QStringLiteral("Gradient button, options"), {}};
        TzqGradiButton *send = makeButton(sets.blackDisable, QStringLiteral("Send"), QSize(55, 21));
        send->setEnabled(false);
        row.tiles.append({QStringLiteral("Send, port closed"), Capture(send)});
        TzqGradiButton *marked = makeButton(&defaults, QStringLiteral("Mark"), QSize(55, 21));
        marked->setMarked(true);
        row.tiles.append({QStringLiteral("Marked"), Capture(marked)});
        TzqGradiButton *vertical = makeButton(&defaults, QStringLiteral("Vert"), QSize(55, 21));
        vertical->setVerticalGradi(true);
        row.tiles.append({QStringLiteral("VerticalGradi"), Capture(vertical)});
        TzqGradiButton *focus = makeButton(&defaults, QStringLiteral("Focus"), QSize(55, 21));
        focus->setDrawFocus(true);
        // The frame is drawn for the focused button, so the option alone would not show it.
        focus->setFocus();
        row.tiles.append({QStringLiteral("DrawFocus"), Capture(focus)});
        focus->clearFocus();
        TzqGradiButton *twoLines =
            makeButton(&defaults, QStringLiteral("Two|lines"), QSize(55, 34));
        twoLines->setCapX(4);
        twoLines->setCapY(3);
        row.tiles.append({QStringLiteral("CapX 4, \"|\""), Capture(twoLines)});
        TzqGradiButton *none = makeButton(nullptr, QStringLiteral("None"), QSize(55, 21));
        // Grabbed directly, so this tile shows the widget's ordinary painting without trying
        // PaintButton first.
        row.tiles.append({QStringLiteral("no set"), none->grab().toImage()});
        rows.append(row);
    }

    auto makeSlot = [&](TzqGradiColors *colours, const QString &caption, QSize size) {
        auto *button = new TzqGradiSpeedButton(&host);
        button->resize(size);
        button->setColor(clBlack);
        button->setFont(slotFont);
        button->setColors(colours);
        button->setText(caption);
        // Starting values for the slot look; the options row below overrides some of them after
        // the call.
        button->setRoundDegree(2);
        button->setCapX(8);
        button->setCapY(5);
        button->show();
        // A widget shown under the resting pointer is told that the pointer entered it.
        SendLeave(button);
        return button;
    };
    {
        Row row{QStringLiteral("Speed button, slot look"), {}};
        TzqGradiSpeedButton *slot = makeSlot(sets.btns, QStringLiteral("1"), QSize(23, 21));
        slot->setGroupIndex(1);
        row.tiles.append({QStringLiteral("up"), Capture(slot)});
        SendEnter(slot);
        row.tiles.append({QStringLiteral("hover"), Capture(slot)});
        SendMouse(slot, QEvent::MouseButtonPress, QPoint(5, 5));
        row.tiles.append({QStringLiteral("held"), Capture(slot)});
        // Unlike the (90, 90) used above, (5, 5) lies inside the 23 x 21 face, so this completes a
        // click. The tiles after it show the button down, and the disabled one is taken without
        // lifting it first.
        SendMouse(slot, QEvent::MouseButtonRelease, QPoint(5, 5));
        row.tiles.append({QStringLiteral("down, hover"), Capture(slot)});
        SendLeave(slot);
        row.tiles.append({QStringLiteral("down"), Capture(slot)});
        slot->setEnabled(false);
        row.tiles.append({QStringLiteral("disabled"), Capture(slot)});
        rows.append(row);
    }
    {
        Row row{QStringLiteral("Speed button, options"), {}};
        for (int round : {0, 3, 6}) {
            TzqGradiSpeedButton *b = makeSlot(&defaults, QStringLiteral("Ab"), QSize(44, 30));
            b->setRoundDegree(round);
            b->setCapX(-1);
            row.tiles.append({QStringLiteral("RoundDegree %1").arg(round), Capture(b)});
        }
        TzqGradiSpeedButton *vertical = makeSlot(&defaults, QStringLiteral("Ab"), QSize(44, 30));
        vertical->setVerticalGradi(true);
        vertical->setCapX(-1);
        row.tiles.append({QStringLiteral("VerticalGradi"), Capture(vertical)});
        // Stood on end, 30 x 44 where its neighbours are 44 x 30, with CapY moved from 5 to 38,
        // near the lower edge, to suit the turned caption.
        TzqGradiSpeedButton *rotated = makeSlot(&defaults, QStringLiteral("Up"), QSize(30, 44));
        rotated->setFontRotate(900);
        rotated->setCapY(38);
        row.tiles.append({QStringLiteral("FontRotate 900"), Capture(rotated)});
        TzqGradiSpeedButton *plain = makeSlot(nullptr, QStringLiteral("5"), QSize(23, 21));
        row.tiles.append({QStringLiteral("no set"), Capture(plain)});
        rows.append(row);
    }
    {
        Row row{QStringLiteral("Panels"), {}};
        // The panels are never shown: grab also renders a hidden widget, and they need neither
        // focus nor pointer.
        auto *framed = new TzqColorPanel(&host);
        framed->resize(90, 36);
        framed->SetColor(clBlack);
        for (int edge = 0; edge < 4; ++edge) {
            framed->SetEdgeColor(edge, 0x333939);
        }
        row.tiles.append({QStringLiteral("colour panel"), framed->grab().toImage()});
        auto *edges = new TzqColorPanel(&host);
        edges->resize(90, 36);
        edges->SetColor(clBlack);
        // A thick border with a different setting for each edge, so that a mix-up of sides can be
        // seen.
        edges->SetBorderThick(3);
        edges->SetclrLeft(clRed);
        edges->SetclrTop(clYellow);
        edges->SetclrRight(0xFF0000);
        edges->SetclrBottom(clNone);
        row.tiles.append({QStringLiteral("edges, thick 3, no bottom"), edges->grab().toImage()});
        auto *flat = new TzqFlat(&host);
        flat->resize(90, 20);
        flat->SetColor(clBlack);
        flat->SetCaption(QStringLiteral("zqFlat1"));
        flat->SetFontColor(0x10B1EF);
        flat->SetBorder(brLeft | brTop | brRight | brBottom);
        row.tiles.append({QStringLiteral("flat, all borders"), flat->grab().toImage()});
        rows.append(row);
    }

    const QImage sheet = Compose(rows);
    // The format follows from the file name's suffix, so a name without a known one fails here
    // just like a folder that cannot be written, and the exit status is 1.
    if (!sheet.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s: %d x %d, %lld rows\n", qPrintable(output), sheet.width(), sheet.height(),
                static_cast<long long>(rows.size()));
    return 0;
}
