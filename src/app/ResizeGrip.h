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

    // The grip's picture: transparent except for the six squares.
    static QImage Picture();

signals:
    void MouseDown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};
