/*
 * Paints a push button into an image and turns mouse, key and shortcut events into clicks. The
 * flags m_mousePress, m_keyPress and m_hover are the shared state: the event handlers set them,
 * DrawState turns them into a face and PaintButton draws it. The input paths meet in Click, which
 * emits the signal and then ends the dialog if a result is set. A handler may delete the button
 * during a signal, so code that goes on afterwards first checks a QPointer to itself. WatchWindow
 * keeps an event filter on the current window, through which Enter, Escape and bare accelerator
 * keys arrive.
 */
#include "zqGradiBtn.h"

#include "zqGradiPaint.h"

#include "DevicePixels.h"

#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

namespace {

// Masking with these three drops other modifier bits. The Enter key of the keypad carries
// Qt::KeypadModifier, for instance, and would otherwise fail the comparison with NoModifier.
constexpr Qt::KeyboardModifiers ShiftCtrlAlt =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

} // namespace

TzqGradiButton::TzqGradiButton(QWidget *parent) : TzqGradiButtonBase(parent) {
    // The button takes the focus from a click, but Tab passes it by.
    setFocusPolicy(Qt::ClickFocus);
    UpdateOpacity();
}

TzqGradiButton::~TzqGradiButton() {
    if (m_watchedWindow) {
        m_watchedWindow->removeEventFilter(this);
    }
}

void TzqGradiButton::setGrayed(bool value) { ChangeProperty(m_grayed, value); }

void TzqGradiButton::setMarked(bool value) { ChangeProperty(m_marked, value); }

// Clearing the flag again leaves the window watched, because the accelerator depends on the same
// event filter.
void TzqGradiButton::setDefault(bool value) {
    m_default = value;
    WatchWindow();
}

void TzqGradiButton::setCancel(bool value) {
    m_cancel = value;
    WatchWindow();
}

// Runs before the base class repaints. An unlinked button would otherwise still claim to cover its
// pixels while paintEvent draws nothing.
void TzqGradiButton::ColorsChanged() { UpdateOpacity(); }

// Without a colour set the button paints nothing, so what lies behind it must show through;
// with one it covers every pixel.
void TzqGradiButton::UpdateOpacity() { setAttribute(Qt::WA_OpaquePaintEvent, !m_colors.isNull()); }

int TzqGradiButton::DrawState() const {
    if (!isEnabled()) {
        return 1;
    }
    // A mouse press shows only while the pointer is over the button, a key press only while
    // it is elsewhere.
    if (m_hover) {
        return m_mousePress ? 2 : 0;
    }
    return m_keyPress ? 2 : 0;
}

// Layers the face from back to front: gradient, outline, then the bevel one unit further in. The
// shadow lines come last and so own the two corners they share with the bright lines, at (w - 2,
// 1) and (1, h - 2).
void TzqGradiButton::PaintRaisedFace(QImage &image, const TzqGradiColors &set) const {
    const QPalette pal = palette();
    const int w = GradiUnits(image).width();
    const int h = GradiUnits(image).height();
    QRgb border = GradiRgb(set.clrOutBorder(), pal);
    QRgb bright = GradiRgb(set.clrOutBright(), pal);
    QRgb shadow = GradiRgb(set.clrOutShadow(), pal);
    // Outline and bevel in one colour read as a single frame two units thick.
    if (m_default) {
        border = bright = shadow = GradiRgb(set.clrDefault(), pal);
    }
    TGradiCanvas canvas(image);
    // The step is taken from the full extent, not from the number of lines. With h = 20 there are
    // 18 rows and the last is drawn after 17 steps of a twentieth, so the gradient stops short of
    // clrEnd.
    PaintGradientLines(canvas, RaisedGradientLines(w, h, m_verticalGradi),
                       QColor::fromRgb(GradiRgb(set.clrBegin(), pal)),
                       QColor::fromRgb(GradiRgb(set.clrEnd(), pal)), m_verticalGradi ? w : h);
    // With the brush on, RoundRect would fill its inside and wipe out the gradient.
    canvas.BrushClear = true;
    canvas.Pen = border;
    canvas.RoundRect(0, 0, w, h, 2, 2);
    canvas.BrushClear = false;
    canvas.Pen = bright;
    canvas.Line(1, 1, w - 1, 1);
    canvas.Line(1, 1, 1, h - 1);
    canvas.Pen = shadow;
    canvas.Line(w - 2, 1, w - 2, h - 1);
    canvas.Line(1, h - 2, w - 1, h - 2);
}

// Draws the outline, then a filled rectangle one unit inside it. With w = 20 the inner frame
// stands at columns 1 and 18 and the clrDown fill covers 2 to 17.
void TzqGradiButton::PaintPressedFace(QImage &image, const TzqGradiColors &set) const {
    const QPalette pal = palette();
    const int w = GradiUnits(image).width();
    const int h = GradiUnits(image).height();
    TGradiCanvas canvas(image);
    canvas.BrushClear = true;
    canvas.Pen = GradiRgb(set.clrOutBorder(), pal);
    canvas.RoundRect(0, 0, w, h, 2, 2);
    canvas.BrushClear = false;
    canvas.Brush = GradiRgb(set.clrDown(), pal);
    canvas.Pen = GradiRgb(set.clrDefault(), pal);
    canvas.Rectangle(1, 1, w - 1, h - 1);
}

bool TzqGradiButton::PaintButton(QImage &image) const {
    if (!m_colors) {
        return false;
    }
    // Resolve returns either this set or a linked one that still exists, so the result can be
    // dereferenced without a check.
    const TzqGradiColors &set = *m_colors->Resolve(hasFocus(), m_hover);
    const QPalette pal = palette();
    const int w = width();
    const int h = height();
    // Drawn at the screen's pixel density: the face unit by unit, the caption in its pixels.
    QImage bitmap = DeviceImage(QSize(qMax(w, 0), qMax(h, 0)), devicePixelRatio());
    bitmap.fill(GradiRgb(m_color, pal));
    // A button without extent counts as painted; the coordinates below need at least one unit each
    // way.
    if (w <= 0 || h <= 0) {
        image = bitmap;
        return true;
    }

    const QString display = GradiDisplayText(text());
    const int state = DrawState();
    TColor captionColour = set.clrText();
    if (state == 2) {
        PaintPressedFace(bitmap, set);
        captionColour = set.clrDownText();
    } else {
        PaintRaisedFace(bitmap, set);
        if (state == 1) {
            captionColour = set.clrMarkBorder();
        }
    }

    // The caption moves one pixel right while pressed, unless an image list is linked.
    const int shift = (state == 2 && !m_images) ? 1 : 0;
    QRect captionRect(1 + shift, 1, w - 1, h - 1);
    {
        // The inner block ends the painter before the canvas writes to the pixels directly, as an
        // image must not be changed behind an active painter.
        QPainter painter(&bitmap);
        if (m_images && m_imageIndex >= 0) {
            m_images->Draw(painter, m_iconX, m_iconY, m_imageIndex);
        }
        painter.setFont(CaptionFont());
        painter.setPen(QColor::fromRgb(GradiRgb(captionColour, pal)));
        if (m_capX < 0) {
            painter.drawText(captionRect,
                             Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, display);
        } else {
            // Fixed placement is plain text output at the text's top-left corner; a "|" splits
            // the caption onto a second line 13 pixels lower.
            const int x = m_capX + shift;
            // This form of drawText takes the baseline, so the ascent turns a top edge into one.
            // With m_capY = 4 and an ascent of 11 the baselines are 15 and, after a bar, 28.
            const int ascent = painter.fontMetrics().ascent();
            const qsizetype bar = display.indexOf(QLatin1Char('|'));
            if (bar >= 0) {
                painter.drawText(x, m_capY + ascent, display.left(bar));
                painter.drawText(x, m_capY + 13 + ascent, display.mid(bar + 1));
            } else {
                painter.drawText(x, m_capY + ascent, display);
            }
            // A caption at fixed coordinates has no box of its own, so the focus frame follows the
            // whole button instead.
            captionRect = QRect(0, 0, w, h);
        }
    }

    TGradiCanvas canvas(bitmap);
    if (m_marked) {
        canvas.Pen = GradiRgb(set.clrMarkBorder(), pal);
        canvas.Brush = GradiRgb(set.clrMarkFace(), pal);
        // A right-angled triangle in the top right corner with legs of 7 units; for w = 80 its
        // corners are (69, 3), (76, 3) and (76, 10).
        canvas.Triangle(QPoint(w - 11, 3), QPoint(w - 4, 3), QPoint(w - 4, 10));
    }
    // Comes after the caption and mark so that they are greyed too, and before the focus frame,
    // which keeps its contrast. White turns into 162 with divisor 170 and 229 with 120; Grayed
    // decides when the button is also disabled.
    if (state == 1 || m_grayed) {
        GrayOut(bitmap, m_grayed ? 170 : 120);
    }
    if (m_drawFocus && hasFocus()) {
        const QRect r = captionRect.adjusted(3, 3, -3, -3);
        // FocusRect leaves out its right and bottom edges, whereas QRect::right() is the last
        // column inside, hence left plus width.
        canvas.FocusRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    }
    image = bitmap;
    return true;
}

void TzqGradiButton::paintEvent(QPaintEvent *) {
    QImage bitmap;
    if (!PaintButton(bitmap)) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, bitmap);
}

void TzqGradiButton::Click() {
    QPointer<TzqGradiButton> self(this);
    // The signal is emitted directly, so the pressed() and released() signals of QAbstractButton
    // do not accompany it.
    emit clicked(false);
    if (!self || m_modalResult == 0) {
        return;
    }
    if (auto *dialog = qobject_cast<QDialog *>(window())) {
        dialog->done(m_modalResult);
    }
}

void TzqGradiButton::PressAndClick() {
    QPointer<TzqGradiButton> self(this);
    // The flag also blocks re-entry: while the handlers run, further shortcuts, window keys and
    // mouse releases do not start a second click.
    m_keyPress = true;
    // An update() would wait for the event loop, and the handlers would run before the pressed
    // face was seen.
    repaint();
    Click();
    if (!self) {
        return;
    }
    m_keyPress = false;
    repaint();
}

// isVisible() is also false when a parent is hidden, so a button on a hidden page does not answer
// keys.
bool TzqGradiButton::CanTakeFocus() const { return isEnabled() && isVisible(); }

// Holds at most one filter, on the present top-level window, and removes the old one first.
// Repeated calls for the same window do nothing, so callers need not check.
void TzqGradiButton::WatchWindow() {
    QWidget *top = window();
    if (top == m_watchedWindow) {
        return;
    }
    if (m_watchedWindow) {
        m_watchedWindow->removeEventFilter(this);
    }
    m_watchedWindow = top;
    if (m_watchedWindow) {
        m_watchedWindow->installEventFilter(this);
    }
}

bool TzqGradiButton::event(QEvent *e) {
    switch (e->type()) {
    case QEvent::Shortcut:
        // The accelerator with Alt arrives as the caption's mnemonic shortcut; it clicks at
        // once instead of the delayed animated click of a plain button.
        if (CanTakeFocus() && !m_mousePress && !m_keyPress) {
            PressAndClick();
        }
        // The shortcut is consumed even when no click was made, which keeps it from the base class
        // and its animated click.
        return true;
    case QEvent::ParentChange:
        WatchWindow();
        break;
    default:
        break;
    }
    return TzqGradiButtonBase::event(e);
}

// Keys that no control of the window took reach the window; Enter, Escape and the accelerator
// character are offered to the button there.
bool TzqGradiButton::eventFilter(QObject *watched, QEvent *e) {
    if (watched != m_watchedWindow || e->type() != QEvent::KeyPress) {
        return TzqGradiButtonBase::eventFilter(watched, e);
    }
    auto *key = static_cast<QKeyEvent *>(e);
    // False lets the key travel on to the window, and the same holds for each key refused below.
    if (!CanTakeFocus() || m_mousePress || m_keyPress) {
        return false;
    }
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ShiftCtrlAlt;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool escape = key->key() == Qt::Key_Escape;
    // Returning true keeps the key from the window as well; a QDialog would otherwise act on Enter
    // or Escape itself. No member is touched after PressAndClick, since a handler may have deleted
    // the button.
    if (modifiers == Qt::NoModifier && ((enter && m_default) || (escape && m_cancel))) {
        PressAndClick();
        return true;
    }
    const QChar accelerator = GradiAccelerator(text());
    // Shift and Alt are allowed with the accelerator, Ctrl is not.
    if (accelerator.isNull() || (modifiers & Qt::ControlModifier)) {
        return false;
    }
    QChar typed;
    // Some key combinations carry no text, and then the key code stands in: Alt+S may arrive with
    // code 0x53, which is "S". Codes from 0x10000 up, such as those of the function keys, are no
    // characters.
    if (!key->text().isEmpty()) {
        typed = key->text().at(0);
    } else if (key->key() > 0 && key->key() < 0x10000) {
        typed = QChar(key->key());
    }
    if (!typed.isNull() && typed.toUpper() == accelerator.toUpper()) {
        PressAndClick();
        return true;
    }
    return false;
}

void TzqGradiButton::changeEvent(QEvent *e) {
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::FontChange) {
        update();
    }
    TzqGradiButtonBase::changeEvent(e);
}

void TzqGradiButton::showEvent(QShowEvent *e) {
    // ParentChange goes only to the widget whose own parent changed. If a container was moved to
    // another window, the button catches up here.
    WatchWindow();
    TzqGradiButtonBase::showEvent(e);
}

void TzqGradiButton::enterEvent(QEnterEvent *e) {
    SetHover(true, TRepaint::AtOnce);
    TzqGradiButtonBase::enterEvent(e);
}

void TzqGradiButton::leaveEvent(QEvent *e) {
    SetHover(false, TRepaint::Later);
    TzqGradiButtonBase::leaveEvent(e);
}

void TzqGradiButton::mousePressEvent(QMouseEvent *e) {
    e->accept();
    QPointer<TzqGradiButton> self(this);
    emit mouseDown(e->button(), e->modifiers(), e->position().toPoint());
    if (!self || e->button() != Qt::LeftButton) {
        return;
    }
    m_mousePress = true;
    // DrawState shows a mouse press only together with hover, so the pressed face must not depend
    // on an enter event having come first.
    m_hover = true;
    repaint();
}

void TzqGradiButton::mouseReleaseEvent(QMouseEvent *e) {
    e->accept();
    QPointer<TzqGradiButton> self(this);
    const bool left = e->button() == Qt::LeftButton;
    // The click runs before the flag is cleared, so its handlers see the pressed face.
    if (left && m_mousePress && !m_keyPress && rect().contains(e->position().toPoint())) {
        Click();
        if (!self) {
            return;
        }
    }
    emit mouseUp(e->button(), e->modifiers(), e->position().toPoint());
    if (!self || !left) {
        return;
    }
    m_mousePress = false;
    repaint();
}

void TzqGradiButton::mouseDoubleClickEvent(QMouseEvent *e) {
    e->accept();
    QPointer<TzqGradiButton> self(this);
    // The second press of a double click is a press like the first and clicks on release.
    emit mouseDown(e->button(), e->modifiers(), e->position().toPoint());
    if (!self || e->button() != Qt::LeftButton || m_keyPress) {
        return;
    }
    m_mousePress = true;
    repaint();
    // Emitted last, so nothing is left to do on a button that the handler deleted.
    emit doubleClicked();
}

// While the mouse holds the button the pointer's leaving and coming back shows at once, so
// the face rises when a release would no longer click.
void TzqGradiButton::mouseMoveEvent(QMouseEvent *e) {
    e->accept();
    if (!m_mousePress) {
        return;
    }
    // Qt keeps sending moves to the widget that was pressed even when the pointer is outside it,
    // so the position decides.
    const bool inside = rect().contains(e->position().toPoint());
    if (inside != m_hover) {
        m_hover = inside;
        repaint();
    }
}

void TzqGradiButton::keyPressEvent(QKeyEvent *e) {
    if (e->key() != Qt::Key_Space) {
        // Ignored keys go on to the parent widgets and so reach the window, where eventFilter
        // looks for Enter, Escape and the accelerator.
        e->ignore();
        return;
    }
    e->accept();
    // Repeats of a held Space find m_keyPress already set and change nothing.
    if (hasFocus() && (e->modifiers() & ShiftCtrlAlt) == Qt::NoModifier && !m_mousePress &&
        !m_keyPress) {
        m_keyPress = true;
        repaint();
    }
}

void TzqGradiButton::keyReleaseEvent(QKeyEvent *e) {
    // Held keys repeat as press and release pairs here; only the real release counts.
    if (e->isAutoRepeat() || !m_keyPress) {
        e->ignore();
        return;
    }
    e->accept();
    QPointer<TzqGradiButton> self(this);
    Click();
    if (!self) {
        return;
    }
    m_keyPress = false;
    repaint();
}

void TzqGradiButton::focusInEvent(QFocusEvent *e) {
    // Focus can switch the colour set as well as the frame, so the whole face is redrawn.
    update();
    QWidget::focusInEvent(e);
}

void TzqGradiButton::focusOutEvent(QFocusEvent *e) {
    // Losing the focus cancels a press in progress: with both flags down, the later release does
    // not click.
    m_keyPress = false;
    m_mousePress = false;
    update();
    QWidget::focusOutEvent(e);
}
