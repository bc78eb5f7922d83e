/*
 * Joins the lights' right-button menu and tool tips to the port. An event filter on the lights'
 * row opens a menu built afresh from the port's present state, and the chosen items call the port
 * directly or, for breaks, go through SendBreak. The port's signals lead back to UpdateToolTips,
 * which rewrites the text on the row and its children. Port, widgets, menu and dialog are held by
 * QPointer, which turns null when the object is destroyed, so they are tested before use where
 * they may have gone.
 */
#include "LineControlMenu.h"

#include "ComPort.h"
#include "ErrorBox.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWidget>

#include <exception>

TLineControlMenu::TLineControlMenu(TComPort *port, QWidget *lights, QWidget *window)
    : QObject(window), m_port(port), m_lights(lights), m_window(window) {
    // The lights and labels pass the context-menu event on to the row that holds them.
    lights->installEventFilter(this);
    // The tool tip depends on the lines, on whether the port is open and on its flow control, so a
    // signal for any of these rebuilds it. Refused settings do so too.
    connect(port, &TComPort::ControlLinesChanged, this, &TLineControlMenu::UpdateToolTips);
    connect(port, &TComPort::OpenChanged, this, &TLineControlMenu::UpdateToolTips);
    connect(port, &TComPort::LineSettingsApplied, this, &TLineControlMenu::UpdateToolTips);
    connect(port, &TComPort::LineSettingsRefused, this, &TLineControlMenu::UpdateToolTips);
    UpdateToolTips();
}

bool TLineControlMenu::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_lights && event->type() == QEvent::ContextMenu) {
        Popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        // Returning true ends the event here, so the row's own handling does not see it.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TLineControlMenu::FillMenu(QMenu &menu) {
    // A missing port counts as closed. The later reads of m_port depend on this test coming first
    // in each condition.
    const bool open = m_port && m_port->Open();
    // Under hardware flow control RTS belongs to the driver.
    const bool rtsFree = open && !m_port->HardwareFlow();

    QAction *dtr = menu.addAction(QStringLiteral("&DTR"));
    dtr->setCheckable(true);
    // Set before the connection is made; setChecked does not emit triggered in any case, so
    // filling the menu never moves a line.
    dtr->setChecked(open && m_port->Dtr());
    dtr->setEnabled(open);
    // The port is tested again because the menu stays up while the event loop runs, and the port
    // may be destroyed before an item is chosen. `up` is the item's new check state.
    connect(dtr, &QAction::triggered, this, [this](bool up) {
        if (m_port) {
            m_port->SetDtr(up);
        }
    });
    QAction *rts = menu.addAction(QStringLiteral("&RTS"));
    rts->setCheckable(true);
    rts->setChecked(open && m_port->Rts());
    rts->setEnabled(rtsFree);
    connect(rts, &QAction::triggered, this, [this](bool up) {
        if (m_port) {
            m_port->SetRts(up);
        }
    });
    menu.addSeparator();
    QAction *pulseDtr = menu.addAction(QStringLiteral("&Pulse DTR"));
    pulseDtr->setEnabled(open);
    connect(pulseDtr, &QAction::triggered, this, [this] {
        if (m_port) {
            m_port->Pulse(TControlLine::Dtr);
        }
    });
    QAction *pulseRts = menu.addAction(QStringLiteral("P&ulse RTS"));
    pulseRts->setEnabled(rtsFree);
    connect(pulseRts, &QAction::triggered, this, [this] {
        if (m_port) {
            m_port->Pulse(TControlLine::Rts);
        }
    });
    menu.addSeparator();
    QMenu *breakMenu = menu.addMenu(QStringLiteral("Send &break"));
    breakMenu->setEnabled(open);
    for (const int length : BreakLengths) {
        QAction *item = breakMenu->addAction(QStringLiteral("%1 ms").arg(length));
        // The length is captured by value, since the loop variable is gone by the time the item is
        // chosen.
        connect(item, &QAction::triggered, this, [this, length] { SendBreak(length); });
    }
    breakMenu->addSeparator();
    breakMenu->addAction(QStringLiteral("&Other length\u2026"), this,
                         &TLineControlMenu::ChooseBreakLength);
}

void TLineControlMenu::Popup(const QPoint &globalAt) {
    // The earlier menu is closed first, so two are not up together. Closing also deletes it,
    // through WA_DeleteOnClose, and m_menu then clears itself.
    if (m_menu) {
        m_menu->close();
    }
    auto *menu = new QMenu(m_window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    FillMenu(*menu);
    m_menu = menu;
    menu->popup(globalAt);
}

void TLineControlMenu::ChooseBreakLength() {
    // A dialog still open is brought to the front rather than joined by a second one.
    if (m_lengthDialog) {
        m_lengthDialog->raise();
        m_lengthDialog->activateWindow();
        return;
    }
    auto *dialog =
        new TBreakLengthDialog(TComPort::MinBreakLength, TComPort::MaxBreakLength, 1000, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &TBreakLengthDialog::LengthChosen, this, &TLineControlMenu::SendBreak);
    m_lengthDialog = dialog;
    // Window-modal, without a loop of its own.
    dialog->open();
}

void TLineControlMenu::SendBreak(int milliseconds) {
    if (!m_port) {
        return;
    }
    // Breaks from the submenu and from the dialog both end here. A failure is caught and shown at
    // this point because an exception must not pass out of a slot into the toolkit's event loop.
    try {
        m_port->SendBreak(milliseconds);
    } catch (const std::exception &failure) {
        ShowErrorBox(failure, m_window);
    }
}

QString TLineControlMenu::ToolTip() const {
    const QString menu = QStringLiteral("Right button: DTR, RTS, pulses and break");
    if (!m_port || !m_port->Open()) {
        return QStringLiteral("DTR and RTS are down while the port is closed.\n") + menu;
    }
    const QString dtr = m_port->Dtr() ? QStringLiteral("up") : QStringLiteral("down");
    // Flow control is asked before the RTS state, as in the menu, where it disables the RTS items.
    // With DTR up and hardware flow on, the first line reads "DTR up, RTS driven by hardware flow
    // control."
    const QString rts = m_port->HardwareFlow() ? QStringLiteral("driven by hardware flow control")
                        : m_port->Rts()        ? QStringLiteral("up")
                                               : QStringLiteral("down");
    return QStringLiteral("DTR %1, RTS %2.\n").arg(dtr, rts) + menu;
}

void TLineControlMenu::UpdateToolTips() {
    if (!m_lights) {
        return;
    }
    const QString tip = ToolTip();
    m_lights->setToolTip(tip);
    // Each direct child gets the same text, so the lights and labels answer alike; widgets nested
    // deeper are not touched.
    for (QWidget *child : m_lights->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->setToolTip(tip);
    }
}
