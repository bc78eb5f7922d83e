#pragma once

#include "zqColor.h"

#include <QObject>
#include <QPointer>

#include <vector>

class QWidget;
class TzqColorPanel;

// Shows which of the window's areas has the keyboard: the one-pixel edge line of the framed
// panel around the area takes the highlight colour while the focus is in the area and the user
// moves it with the keyboard (Tab, Shift+Tab, the window's keys). A press of the mouse anywhere
// in the window, and the focus moved by a click, take the frames back to their own colour, so
// with the mouse in use the window looks as it always does.
class TFocusFrames : public QObject {
    Q_OBJECT

public:
    TFocusFrames(QWidget *window, TColor highlight);
    ~TFocusFrames() override;

    // The area and the panel whose edges frame it, with their colour when not highlighted.
    void Add(QWidget *area, TzqColorPanel *frame, TColor plain);
    // Whether the area's frame is highlighted now.
    bool Highlighted(const QWidget *area) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TArea {
        QPointer<QWidget> Area;
        QPointer<TzqColorPanel> Frame;
        TColor Plain = 0;
        bool Highlighted = false;
    };
    void Refresh();
    bool InWindow(QObject *object) const;

    QWidget *m_window = nullptr;
    TColor m_highlight = 0;
    bool m_keyboard = false;
    std::vector<TArea> m_areas;
};
