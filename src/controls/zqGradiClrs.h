#pragma once

#include "zqColor.h"

#include <QObject>
#include <QPointer>
#include <array>

// One set of colours for the gradient controls. Controls do not own colours; they point to a
// set and read it each time they paint, so a colour changed here shows at each control's next
// paint. A set may name a set to use instead while the pointer is over a control
// (ColorsMouseIn) and one to use while a gradient button has the focus (ColorsFocus). Those
// links are weak: freeing a linked set clears every link to it.
class TzqGradiColors : public QObject {
    Q_OBJECT

public:
    static constexpr int ColorCount = 11;
    static constexpr int MarkCount = 5;
    static constexpr std::array<TColor, ColorCount> DefaultColors = {
        15662335, 14020596, 16777215, 10141643, 5789784, 6336511, 30186, 0, 0, 16382457, 0};
    static constexpr std::array<int, MarkCount> DefaultMarks = {-1, -1, -1, -1, 2};

    explicit TzqGradiColors(QObject *owner = nullptr);

    // The colours by index, in the order clrBegin .. clrDownText.
    TColor Color(int index) const;
    void SetColor(int index, TColor value);

    // The mark geometry by index, in the order MarkLeft .. MarkRound. No control reads these;
    // they are kept with the set.
    int Mark(int index) const;
    void SetMark(int index, int value);

    TColor clrBegin() const { return Color(0); }
    void setClrBegin(TColor value) { SetColor(0, value); }
    TColor clrEnd() const { return Color(1); }
    void setClrEnd(TColor value) { SetColor(1, value); }
    TColor clrOutBright() const { return Color(2); }
    void setClrOutBright(TColor value) { SetColor(2, value); }
    TColor clrOutShadow() const { return Color(3); }
    void setClrOutShadow(TColor value) { SetColor(3, value); }
    TColor clrOutBorder() const { return Color(4); }
    void setClrOutBorder(TColor value) { SetColor(4, value); }
    TColor clrMarkFace() const { return Color(5); }
    void setClrMarkFace(TColor value) { SetColor(5, value); }
    TColor clrMarkBorder() const { return Color(6); }
    void setClrMarkBorder(TColor value) { SetColor(6, value); }
    TColor clrText() const { return Color(7); }
    void setClrText(TColor value) { SetColor(7, value); }
    TColor clrDefault() const { return Color(8); }
    void setClrDefault(TColor value) { SetColor(8, value); }
    TColor clrDown() const { return Color(9); }
    void setClrDown(TColor value) { SetColor(9, value); }
    TColor clrDownText() const { return Color(10); }
    void setClrDownText(TColor value) { SetColor(10, value); }

    int MarkLeft() const { return Mark(0); }
    void setMarkLeft(int value) { SetMark(0, value); }
    int MarkTop() const { return Mark(1); }
    void setMarkTop(int value) { SetMark(1, value); }
    int MarkRight() const { return Mark(2); }
    void setMarkRight(int value) { SetMark(2, value); }
    int MarkBottom() const { return Mark(3); }
    void setMarkBottom(int value) { SetMark(3, value); }
    int MarkRound() const { return Mark(4); }
    void setMarkRound(int value) { SetMark(4, value); }

    TzqGradiColors *ColorsMouseIn() const { return m_colorsMouseIn; }
    void setColorsMouseIn(TzqGradiColors *colors) { m_colorsMouseIn = colors; }
    TzqGradiColors *ColorsFocus() const { return m_colorsFocus; }
    void setColorsFocus(TzqGradiColors *colors) { m_colorsFocus = colors; }

    // The set a control paints with when this set is its own: the focus set first (only when
    // the control uses focus at all and has it), then that set's mouse-in set while hovered.
    // Links are followed one step each and never further.
    const TzqGradiColors *Resolve(bool focused, bool hover) const;

private:
    std::array<TColor, ColorCount> m_colors = DefaultColors;
    std::array<int, MarkCount> m_marks = DefaultMarks;
    QPointer<TzqGradiColors> m_colorsMouseIn;
    QPointer<TzqGradiColors> m_colorsFocus;
};
