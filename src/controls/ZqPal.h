#pragma once

#include "zqColor.h"

#include <QObject>
#include <array>

// A five-colour palette, brightest to darkest, that panels can link to. It draws nothing and
// knows nothing of the panels that use it.
class TzqPalette : public QObject {
    Q_OBJECT

public:
    explicit TzqPalette(QObject *owner = nullptr);

    // The entry at index 0..4 (brightest to darkest).
    TColor GetColor(int index) const;
    // Stores the colour at index 0..4; other indices are ignored.
    void SetColor(int index, TColor color);

    TColor ABrightestColor() const { return GetColor(0); }
    void SetABrightestColor(TColor color) { SetColor(0, color); }
    TColor BBrightColor() const { return GetColor(1); }
    void SetBBrightColor(TColor color) { SetColor(1, color); }
    TColor CFaceColor() const { return GetColor(2); }
    void SetCFaceColor(TColor color) { SetColor(2, color); }
    TColor DDarkColor() const { return GetColor(3); }
    void SetDDarkColor(TColor color) { SetColor(3, color); }
    TColor EDarkestColor() const { return GetColor(4); }
    void SetEDarkestColor(TColor color) { SetColor(4, color); }

    // Recomputes the three middle entries from the brightest and darkest ones: each channel
    // steps down by a fifth of the difference, so the darkest entry sits two steps below the
    // dark one. The top byte is ignored, so system colours are split as they are stored.
    void DeriveMiddleColors();

private:
    std::array<TColor, 5> m_colors{};
};
