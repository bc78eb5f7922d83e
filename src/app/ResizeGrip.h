#pragma once

#include <QImage>
#include <QWidget>

// The 16 x 16 sizing grip at the right end of the status strip: a staircase of six shaded
// squares. A press of any mouse button on it starts the window system's own drag of the
// window's bottom-right corner.
class TResizeGrip : public QWidget {
    Q_OBJECT

public:
    explicit TResizeGrip(QWidget *parent = nullptr);

    // The grip's picture at a device-pixel ratio: transparent except for the six squares.
    // Each of the picture's 16 x 16 units covers the device pixels between its grid lines.
    static QImage Picture(qreal ratio = 1.0);

signals:
    void MouseDown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QImage m_picture; // made again when the ratio changes
};
