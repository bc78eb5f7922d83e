/*
 * Places the label at a fixed spot on the strip, which owns and frees it; the font size is in
 * pixels, so it keeps to the 15-pixel height whatever the font resolution.
 */
#include "StripLabel.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>

QLabel *MakeStripLabel(QWidget *strip) {
    // The look's amber.
    static const QColor StripColor(0xEF, 0xB1, 0x10);
    auto *label = new QLabel(strip);
    label->setGeometry(3, 1, 352, 15);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, StripColor);
    label->setPalette(palette);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    label->setFont(font);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->hide();
    return label;
}
