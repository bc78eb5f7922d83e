#pragma once

#include "ZqCBox.h"

// The palette entry a flat panel is meant to be filled with, brightest to darkest.
enum TFillColor { fcBrightest, fcBright, fcFace, fcDark, fcDarkest };

// A flat strip: filled with Color, with a one-pixel silver line on each side named in Border,
// and its caption on top. FillColor, BorderThick and ColorPalette are kept and repaint the
// strip when changed, but the painting takes nothing from them.
class TzqFlat : public TzqCBox {
    Q_OBJECT

public:
    explicit TzqFlat(QWidget *parent = nullptr);

    TFillColor FillColor() const { return m_fillColor; }
    void SetFillColor(TFillColor value);

protected:
    void Paint(QPainter &painter) override;

private:
    TFillColor m_fillColor = fcBrightest;
};
