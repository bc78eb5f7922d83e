/*
 * Stores the settings the gradient buttons share and turns changes into repaints. Linking a colour
 * set calls ColorsChanged before the repaint, so a derived class can adjust itself first, and the
 * same happens when the set is destroyed.
 */
#include "zqGradiBtnBase.h"

TzqGradiButtonBase::TzqGradiButtonBase(QWidget *parent) : QAbstractButton(parent) {}

void TzqGradiButtonBase::setCapX(int value) {
    m_capX = value;
    update();
}

void TzqGradiButtonBase::setCapY(int value) {
    m_capY = value;
    update();
}

void TzqGradiButtonBase::setIconX(int value) {
    m_iconX = value;
    update();
}

void TzqGradiButtonBase::setIconY(int value) {
    m_iconY = value;
    update();
}

void TzqGradiButtonBase::setColors(TzqGradiColors *colors) {
    if (colors == m_colors) {
        return;
    }
    if (m_colors) {
        // A set that is no longer linked must not trigger repaints here when it is destroyed
        // later.
        disconnect(m_colors, &QObject::destroyed, this, nullptr);
    }
    m_colors = colors;
    if (m_colors) {
        // The pointer clears itself when the set goes; the button must then paint without it.
        connect(m_colors, &QObject::destroyed, this, [this] {
            ColorsChanged();
            update();
        });
    }
    ColorsChanged();
    update();
}

void TzqGradiButtonBase::setImages(TImageList *images) {
    // There is no early return for the same list; disconnecting first keeps a repeated link from
    // adding a second connection.
    if (m_images) {
        disconnect(m_images, &QObject::destroyed, this, nullptr);
    }
    m_images = images;
    if (m_images) {
        connect(m_images, &QObject::destroyed, this, [this] { update(); });
    }
    update();
}

void TzqGradiButtonBase::setImageIndex(int value) { ChangeProperty(m_imageIndex, value); }

void TzqGradiButtonBase::setVerticalGradi(bool value) { ChangeProperty(m_verticalGradi, value); }

void TzqGradiButtonBase::setColor(TColor value) {
    m_color = value;
    update();
}

QFont TzqGradiButtonBase::CaptionFont() const {
    QFont plain = font();
    // With smoothing, edge pixels would be blends of the caption colour and the face.
    plain.setStyleStrategy(QFont::NoAntialias);
    return plain;
}
