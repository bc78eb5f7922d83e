#pragma once

#include "ImageList.h"
#include "zqColor.h"
#include "zqGradiClrs.h"

#include <QAbstractButton>
#include <QFont>
#include <QPointer>

#include <cstdint>

// What the gradient push button and the gradient speed button have in common: where the caption
// and the image stand, the linked colour set and image list, the gradient's direction and the
// colour around the face. Every setter stores the value and asks for a deferred repaint; the
// links are not owned and clear themselves, with a repaint, when the linked object goes.
class TzqGradiButtonBase : public QAbstractButton {
    Q_OBJECT

public:
    explicit TzqGradiButtonBase(QWidget *parent = nullptr);

    // Fixed caption placement; -1 for CapX centres the caption.
    int CapX() const { return m_capX; }
    void setCapX(int value);
    int CapY() const { return m_capY; }
    void setCapY(int value);
    int IconX() const { return m_iconX; }
    void setIconX(int value);
    int IconY() const { return m_iconY; }
    void setIconY(int value);

    TzqGradiColors *Colors() const { return m_colors; }
    void setColors(TzqGradiColors *colors);

    TImageList *Images() const { return m_images; }
    void setImages(TImageList *images);
    int ImageIndex() const { return m_imageIndex; }
    void setImageIndex(int value);

    bool VerticalGradi() const { return m_verticalGradi; }
    void setVerticalGradi(bool value);

    // The colour around the face, shown where the rounded outline leaves the corners.
    TColor Color() const { return m_color; }
    void setColor(TColor value);

protected:
    // Called when a colour set is linked or unlinked, or the linked set goes, before the repaint.
    virtual void ColorsChanged() {}
    // The caption font without smoothing, so that every caption pixel is the caption colour.
    QFont CaptionFont() const;
    // Stores a property's new value and asks for a repaint; the same value again does nothing.
    template <typename T> void ChangeProperty(T &field, T value) {
        if (value == field) {
            return;
        }
        field = value;
        update();
    }

    // Marks the pointer over the button or not, and repaints at once or later, as each kind of
    // button does on the mouse's enter and leave notices.
    enum class TRepaint : std::uint8_t { AtOnce, Later };
    void SetHover(bool hover, TRepaint when) {
        m_hover = hover;
        if (when == TRepaint::AtOnce) {
            repaint();
        } else {
            update();
        }
    }

    int m_capX = -1;
    int m_capY = -1;
    int m_iconX = 5;
    int m_iconY = 5;
    QPointer<TzqGradiColors> m_colors;
    QPointer<TImageList> m_images;
    int m_imageIndex = -1;
    bool m_verticalGradi = false;
    TColor m_color = clBtnFace;
    // The pointer is over the button: the colour set's mouse-in set paints it.
    bool m_hover = false;
};
