#include "FocusFrames.h"

#include "zqColorPanel.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

TFocusFrames::TFocusFrames(QWidget *window, TColor highlight)
    : QObject(window), m_window(window), m_highlight(highlight) {
    // Focus and mouse events go to whichever widget of the window they are for; the frames
    // follow all of them.
    qApp->installEventFilter(this);
}

TFocusFrames::~TFocusFrames() {
    if (qApp) {
        qApp->removeEventFilter(this);
    }
}

void TFocusFrames::Add(QWidget *area, TzqColorPanel *frame, TColor plain) {
    m_areas.push_back({area, frame, plain, false});
    Refresh();
}

bool TFocusFrames::Highlighted(const QWidget *area) const {
    for (const TArea &entry : m_areas) {
        if (entry.Area == area) {
            return entry.Highlighted;
        }
    }
    return false;
}

bool TFocusFrames::InWindow(QObject *object) const {
    auto *widget = qobject_cast<QWidget *>(object);
    return widget != nullptr && widget->window() == m_window;
}

bool TFocusFrames::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (m_keyboard && InWindow(watched)) {
            m_keyboard = false;
            Refresh();
        }
        break;
    case QEvent::FocusIn:
        if (InWindow(watched)) {
            switch (static_cast<QFocusEvent *>(event)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                m_keyboard = true;
                break;
            case Qt::MouseFocusReason:
                m_keyboard = false;
                break;
            default:
                // The window activated again, a menu closed: the focus comes back as it left.
                break;
            }
            Refresh();
        }
        break;
    case QEvent::FocusOut:
        if (InWindow(watched)) {
            Refresh();
        }
        break;
    default:
        break;
    }
    return false;
}

void TFocusFrames::Refresh() {
    // The focus widget is already the new one when the old one hears that it lost the focus.
    const QWidget *focus = QApplication::focusWidget();
    for (TArea &entry : m_areas) {
        if (!entry.Area || !entry.Frame) {
            continue;
        }
        const bool inArea =
            focus != nullptr && (focus == entry.Area || entry.Area->isAncestorOf(focus));
        const bool highlighted = m_keyboard && inArea;
        if (highlighted == entry.Highlighted) {
            continue;
        }
        entry.Highlighted = highlighted;
        for (int edge = 0; edge < 4; ++edge) {
            entry.Frame->SetEdgeColor(edge, highlighted ? m_highlight : entry.Plain);
        }
    }
}
