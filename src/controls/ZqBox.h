#pragma once

#include "TPanel.h"
#include "ZqPal.h"

#include <QFlags>
#include <QMetaObject>
#include <QPointer>

// Sides of a box on which a line is drawn; bit 0 is the left side.
enum TBorder { brLeft = 0x1, brTop = 0x2, brRight = 0x4, brBottom = 0x8 };
Q_DECLARE_FLAGS(TBorders, TBorder)
Q_DECLARE_OPERATORS_FOR_FLAGS(TBorders)

// A panel that reports the mouse pointer entering and leaving it and that is never erased
// before it paints. It keeps a set of border sides, a border thickness and a link to a palette
// for the boxes derived from it. A plain TzqBox paints as a panel with a raised bevel.
class TzqBox : public TPanel {
    Q_OBJECT

public:
    explicit TzqBox(QWidget *parent = nullptr);
    ~TzqBox() override;

    TBorders Border() const { return m_border; }
    void SetBorder(TBorders value);

    int BorderThick() const { return m_borderThick; }
    // Only 1..6 is accepted; anything else is dropped without a repaint.
    void SetBorderThick(int value);

    TzqPalette *ColorPalette() const { return m_colorPalette; }
    // Links a palette (or none) and repaints at once; linking the same palette does nothing.
    // The link is not ownership: when the palette is destroyed the box forgets it and repaints.
    void SetColorPalette(TzqPalette *value);

signals:
    void OnMouseEnter(QObject *Sender);
    void OnMouseLeave(QObject *Sender);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void PaletteDestroyed();

    TBorders m_border;
    int m_borderThick = 1;
    QPointer<TzqPalette> m_colorPalette;
    QMetaObject::Connection m_paletteConnection;
};
