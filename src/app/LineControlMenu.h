#pragma once

#include "BreakLengthDialog.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>

class QPoint;
class QWidget;
class TComPort;

// The lights' context menu, which drives the port's control lines: DTR and RTS (checked while
// up), a pulse of either, and a break of a chosen length. It also keeps the tool tips of the
// lights and their labels saying how DTR and RTS stand. Everything goes to the port, which
// does the timing on its own thread; nothing here waits.
class TLineControlMenu : public QObject {
    Q_OBJECT

public:
    // The lengths the break submenu offers, in milliseconds.
    static constexpr std::array<int, 5> BreakLengths = {100, 250, 500, 1000, 3000};

    // `lights`: the widget that holds the lights and their labels; a press of the right button
    // on it or any of them brings the menu. Menus and the length dialog belong to `window`.
    TLineControlMenu(TComPort *port, QWidget *lights, QWidget *window);

    // Fills `menu` with the items for the port as it stands now.
    void FillMenu(QMenu &menu);
    // Shows the menu at a screen point, without a loop of its own.
    void Popup(const QPoint &globalAt);
    QMenu *ShownMenu() const { return m_menu; }
    // Asks for a break length from MinBreakLength to MaxBreakLength (without waiting for the
    // answer) and sends a break of it.
    void ChooseBreakLength();
    TBreakLengthDialog *BreakLengthDialog() const { return m_lengthDialog; }

    // The tool tip the lights show now.
    QString ToolTip() const;
    void UpdateToolTips();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SendBreak(int milliseconds);

    QPointer<TComPort> m_port;
    QPointer<QWidget> m_lights;
    QPointer<QWidget> m_window;
    QPointer<QMenu> m_menu;
    QPointer<TBreakLengthDialog> m_lengthDialog;
};
