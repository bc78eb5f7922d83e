#include "ZqPal.h"

TzqPalette::TzqPalette(QObject *owner) : QObject(owner) {}

TColor TzqPalette::GetColor(int index) const {
    if (index < 0 || index >= static_cast<int>(m_colors.size())) {
        return clBlack;
    }
    return m_colors[static_cast<std::size_t>(index)];
}

void TzqPalette::SetColor(int index, TColor color) {
    if (index < 0 || index >= static_cast<int>(m_colors.size())) {
        return;
    }
    m_colors[static_cast<std::size_t>(index)] = color;
}

void TzqPalette::DeriveMiddleColors() {
    const TColor bright = m_colors[0];
    const TColor dark = m_colors[4];
    int channel[3] = {};
    int step[3] = {};
    for (int i = 0; i < 3; ++i) {
        channel[i] = (bright >> (8 * i)) & 0xFF;
        const int darkChannel = (dark >> (8 * i)) & 0xFF;
        // C++ integer division truncates toward zero, which is the rounding wanted for
        // negative steps too (a dark entry brighter than the bright one).
        step[i] = (channel[i] - darkChannel) / 5;
    }
    for (int n = 1; n <= 3; ++n) {
        const int r = channel[0] - n * step[0];
        const int g = channel[1] - n * step[1];
        const int b = channel[2] - n * step[2];
        m_colors[static_cast<std::size_t>(n)] = r + g * 256 + b * 65536;
    }
}
