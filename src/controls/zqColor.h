#pragma once

#include <QColor>
#include <QPalette>
#include <cstdint>

// A colour as the look controls store it: 0x00BBGGRR (red in the low byte) is a plain colour,
// a negative value names a system colour resolved from the palette only when painting, and
// clNone means no colour at all.
using TColor = std::int32_t;

inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;

// System colours: the high bit set, the low byte picks the role.
inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clWindow = clSystemColor | 5;

// The plain colour for red, green and blue (0..255 each).
constexpr TColor RGBToColor(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// Resolves a plain or system colour to what it shows now. clNone resolves to transparent.
inline QColor ColorToQColor(TColor c, const QPalette &palette = QPalette()) {
    if (c == clNone) {
        return QColor(Qt::transparent);
    }
    if (c < 0) {
        switch (c & 0xFF) {
        case 8:
            return palette.color(QPalette::Active, QPalette::WindowText);
        case 15:
            return palette.color(QPalette::Active, QPalette::Button);
        case 18:
            return palette.color(QPalette::Active, QPalette::ButtonText);
        case 5:
            return palette.color(QPalette::Active, QPalette::Base);
        default:
            return palette.color(QPalette::Active, QPalette::Window);
        }
    }
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
