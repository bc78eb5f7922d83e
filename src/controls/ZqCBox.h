#pragma once

#include "ZqBox.h"

// A box that paints nothing but its caption: at (CapX + 1, CapY + 1) as plain text when CapX
// is 0 or more, otherwise on one line, vertically centred and placed by Alignment, with "&"
// marking a mnemonic. No background is drawn, so what lies behind the box shows through.
class TzqCBox : public TzqBox {
    Q_OBJECT

public:
    explicit TzqCBox(QWidget *parent = nullptr);

    int CapX() const { return m_capX; }
    void SetCapX(int value);
    int CapY() const { return m_capY; }
    void SetCapY(int value);

protected:
    void Paint(QPainter &painter) override;
    void PaintCaption(QPainter &painter);

private:
    int m_capX = -1;
    int m_capY = -1;
};
