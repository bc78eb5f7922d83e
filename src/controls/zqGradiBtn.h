#pragma once

#include "zqGradiBtnBase.h"

#include <QImage>
#include <QPointer>

// A push button that draws its whole face itself: a gradient with a bevelled outline, or a
// flat pressed face, its caption centred or at fixed coordinates, an optional image, corner
// mark, grey-out and focus frame. All colours come from the linked colour set; without one the
// button draws nothing.
//
// It clicks on the release of a mouse press made on it (the click handlers run while the face
// still shows pressed), on the release of Space, on Enter when Default is set, on Escape when
// Cancel is set, and on its accelerator (the character after the first "&" of the caption, with
// Alt or, when the focused control does not take the key, on its own). The clicked() signal is
// the click handler; a non-zero ModalResult then ends the enclosing dialog with that result.
class TzqGradiButton : public TzqGradiButtonBase {
    Q_OBJECT

public:
    explicit TzqGradiButton(QWidget *parent = nullptr);
    ~TzqGradiButton() override;

    // Greys the face with the lighter divisor while the button stays clickable.
    bool Grayed() const { return m_grayed; }
    void setGrayed(bool value);

    bool Marked() const { return m_marked; }
    void setMarked(bool value);
    bool DrawFocus() const { return m_drawFocus; }
    void setDrawFocus(bool value) { m_drawFocus = value; }

    // The result given to the enclosing dialog's done() after a click; 0 leaves it alone.
    int ModalResult() const { return m_modalResult; }
    void setModalResult(int value) { m_modalResult = value; }
    bool Default() const { return m_default; }
    void setDefault(bool value);
    bool Cancel() const { return m_cancel; }
    void setCancel(bool value);

    // Paints the whole button at its current size into image, replacing its contents. Returns
    // false and leaves image untouched when no colour set is linked.
    bool PaintButton(QImage &image) const;

    // 0 normal, 1 disabled, 2 pressed, from the enabled state and the three flags.
    int DrawState() const;

    // Runs the click handlers, then applies ModalResult to the enclosing dialog.
    void Click();

signals:
    // The double-click handler; the second press of a double click still clicks.
    void doubleClicked();
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);

protected:
    void ColorsChanged() override;
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    // Shows the press, clicks and shows the release, as Enter, Escape and the accelerator do.
    void PressAndClick();
    bool CanTakeFocus() const;
    void WatchWindow();
    void UpdateOpacity();
    void PaintRaisedFace(QImage &image, const TzqGradiColors &set) const;
    void PaintPressedFace(QImage &image, const TzqGradiColors &set) const;

    bool m_grayed = false;
    bool m_marked = false;
    bool m_drawFocus = false;
    int m_modalResult = 0;
    bool m_default = false;
    bool m_cancel = false;
    bool m_mousePress = false;
    bool m_keyPress = false;

    // The window whose unclaimed keys are checked for Enter, Escape and the accelerator.
    QPointer<QWidget> m_watchedWindow;
};
