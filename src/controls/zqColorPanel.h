#pragma once

#include "TPanel.h"

// A panel that paints as a plain panel (without a bevel unless one is set) and then draws each
// of its four edges as a line in a colour of its own, all with the pen width BorderThick.
// An edge whose colour is clNone is left out. It reports the mouse pointer entering and
// leaving it.
class TzqColorPanel : public TPanel {
    Q_OBJECT

public:
    explicit TzqColorPanel(QWidget *parent = nullptr);

    int BorderThick() const { return m_borderThick; }
    // Any value is kept; below 1 the lines are drawn one pixel wide.
    void SetBorderThick(int value);

    // Edge colours by index: 0 left, 1 top, 2 right, 3 bottom. Setting one always repaints,
    // even when the colour is unchanged.
    TColor GetEdgeColor(int index) const;
    void SetEdgeColor(int index, TColor color);

    TColor clrLeft() const { return GetEdgeColor(0); }
    void SetclrLeft(TColor color) { SetEdgeColor(0, color); }
    TColor clrTop() const { return GetEdgeColor(1); }
    void SetclrTop(TColor color) { SetEdgeColor(1, color); }
    TColor clrRight() const { return GetEdgeColor(2); }
    void SetclrRight(TColor color) { SetEdgeColor(2, color); }
    TColor clrBottom() const { return GetEdgeColor(3); }
    void SetclrBottom(TColor color) { SetEdgeColor(3, color); }

signals:
    void OnMouseEnter(QObject *Sender);
    void OnMouseLeave(QObject *Sender);

protected:
    void Paint(QPainter &painter) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int m_borderThick = 1;
    TColor m_edges[4] = {clBlack, clBlack, clBlack, clBlack};
};
