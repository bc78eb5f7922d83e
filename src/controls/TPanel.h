#pragma once

#include "zqColor.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPainter;

// How a child control is placed inside a TPanel. alNone keeps the child's own geometry (moved
// or stretched only by its anchors); the others stack the child against an edge of what is left
// of the panel's client rectangle, or fill the rest of it.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Horizontal placement of a panel's caption.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// The look of a panel's bevel.
enum TBevelCut { bvNone, bvLowered, bvRaised };

// A container panel with a colour, a caption, an outer bevel and a border, which places its
// child controls by their align values and anchors. Subclasses replace Paint() to draw
// themselves differently; PaintPanel() is the plain panel's own painting.
class TPanel : public QWidget {
    Q_OBJECT

public:
    explicit TPanel(QWidget *parent = nullptr);
    ~TPanel() override;

    TColor Color() const { return m_color; }
    void SetColor(TColor value);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &value);

    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment value);

    TBevelCut BevelOuter() const { return m_bevelOuter; }
    void SetBevelOuter(TBevelCut value);

    int BevelWidth() const { return m_bevelWidth; }
    // Values below 1 are ignored: a bevel is at least one pixel wide.
    void SetBevelWidth(int value);

    int BorderWidth() const { return m_borderWidth; }
    // Negative values are ignored.
    void SetBorderWidth(int value);

    // The colour captions are written in; the typeface itself is the widget's font().
    TColor FontColor() const { return m_fontColor; }
    void SetFontColor(TColor value);

    // Gives a child control its align value and places it at once when its parent is a TPanel.
    // The value stays with the control, so it may also be set before the control is parented.
    static void SetAlign(QWidget *control, TAlign align);
    static TAlign Align(const QWidget *control);

    // Anchors of an alNone child: an edge in `anchors` keeps its distance to the same edge of
    // the parent panel as the panel is resized; left and right (or top and bottom) together
    // stretch the child. The distances are those the control has when this is called, so call
    // it after giving the control its place in a panel of its designed size. Left|Top is the
    // default and needs no call.
    static void SetAnchors(QWidget *control, Qt::Edges anchors);
    static Qt::Edges Anchors(const QWidget *control);

    // The rectangle aligned children share: the panel inset by the outer bevel (when it has
    // one) and by the border.
    QRect AlignRect() const;

    // Places every aligned and anchored child now: alTop children from the top down and
    // alBottom children from the bottom up, each group in creation order, then alLeft, alRight
    // and finally alClient in what is left. Explicitly hidden children take no room.
    void AlignControls();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The whole painting of this class; the plain panel paints itself with PaintPanel().
    virtual void Paint(QPainter &painter);

    // The plain panel's painting: outer bevel, a frame of BorderWidth in Color, the
    // background in Color and the caption, vertically centred and placed by Alignment.
    void PaintPanel(QPainter &painter);

    // A straight horizontal or vertical line from `from` up to but not including `to`. A width
    // above 1 is centred on the path and given round ends; smaller widths draw one pixel.
    static void DrawLine(QPainter &painter, QPoint from, QPoint to, int width, const QColor &color);

    QColor Resolve(TColor color) const { return ColorToQColor(color, palette()); }

private:
    // A child in the order it joined the panel, with its align value and whether it has
    // anchors other than the default, read from the child once and again only when the child's
    // values change: placing the children runs for every child added or resized, and reading a
    // control's values by name each time cost more than the placing itself.
    struct TChild {
        QPointer<QWidget> Control;
        TAlign Align = alNone;
        bool Anchored = false;
    };

    void PaintBevel(QPainter &painter, QRect &rect, TBevelCut cut, int width) const;
    void PlaceAnchored(QWidget *control);
    TChild *FindChild(const QObject *control);
    static void ReadChildValues(TChild &child);

    TColor m_color = clBtnFace;
    QString m_caption;
    TAlignment m_alignment = taCenter;
    TBevelCut m_bevelOuter = bvRaised;
    int m_bevelWidth = 1;
    int m_borderWidth = 0;
    TColor m_fontColor = clWindowText;
    // Child widgets in the order they joined the panel; QObject's own child list is reordered
    // by raise() and lower(), which must not change the stacking of aligned children.
    QList<TChild> m_order;
    bool m_aligning = false;
};
