#pragma once

#include "zqGradiBtnBase.h"

#include <QImage>

// A speed button with the gradient look: a face with chamfered corners of RoundDegree pixels,
// a flat pressed face while held or down, an optional image, and a caption centred or at fixed
// coordinates, optionally turned by FontRotate tenths of a degree. It never takes the focus.
//
// Buttons with the same non-zero GroupIndex under one parent form an exclusive group in which
// the button last clicked stays down (Down() is the checked state) and clicking the down button
// keeps it down. Without a colour set the button has the style's plain push-button look.
class TzqGradiSpeedButton : public TzqGradiButtonBase {
    Q_OBJECT

public:
    explicit TzqGradiSpeedButton(QWidget *parent = nullptr);

    int RoundDegree() const { return m_roundDegree; }
    void setRoundDegree(int value);
    // Tenths of a degree counter-clockwise; zero or less draws the caption unrotated.
    int FontRotate() const { return m_fontRotate; }
    void setFontRotate(int value);

    // 0 = no group. Joining a group makes the button checkable; Down() is then its checked
    // state, set with setChecked().
    int GroupIndex() const { return m_groupIndex; }
    void setGroupIndex(int value);
    bool Down() const { return isChecked(); }

    // 0 up, 1 disabled, 2 held by the mouse, 3 down in its group.
    int DrawState() const;

    // Paints the gradient look at the current size into image. Returns false and leaves image
    // untouched when no colour set is linked (the button then has the style's look).
    bool PaintButton(QImage &image) const;

signals:
    // The double-click handler. While something is connected, the second press of a double
    // click goes to it alone; otherwise it is a new press and clicks again.
    void doubleClicked();

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void changeEvent(QEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    void JoinGroup();
    void PaintRaisedFace(QImage &image, const TzqGradiColors &set) const;
    void PaintPressedFace(QImage &image, const TzqGradiColors &set) const;
    void PaintCaption(QImage &image, QRgb colour, int state) const;

    int m_roundDegree = 3;
    int m_fontRotate = 0;
    int m_groupIndex = 0;
};
