#pragma once

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <cstdint>
#include <vector>

// Finds the face that draws a character in the terminal pane: the pane's own font when it has
// the character, otherwise the first face fontconfig ranks for that font which has it. Faces
// are loaded once, when a character first needs them, and kept while this object lives.
//
// Laying out text would ask the font database for every script the received bytes touch and
// load a whole set of stand-in faces for each; binary noise read as UTF-8 touches nearly every
// script there is. Here a character costs a look through the ranked faces' character sets,
// and drawing it needs no layout at all.
class TTerminalGlyphs {
public:
    struct TGlyph {
        // The face to draw with; the pane's own font when no face has the character, which
        // then draws its glyph 0 (the mark for a missing character).
        const QRawFont *Font = nullptr;
        std::uint32_t Index = 0;
        // Which face: 0 for the pane's own font, 1 and up for the stand-ins. With Index it names
        // the picture, which many characters may share (all that no face has, for one).
        int Face = 0;
    };

    explicit TTerminalGlyphs(const QFont &font);
    ~TTerminalGlyphs();
    TTerminalGlyphs(const TTerminalGlyphs &) = delete;
    TTerminalGlyphs &operator=(const TTerminalGlyphs &) = delete;

    TGlyph Find(char32_t c);
    // The glyph's horizontal advance in whole pixels, for centring it in its cell. The pane's
    // own font gives its hinted advance, as laying out text would; a stand-in face gives the
    // advance its metrics table holds, which needs no glyph loaded (a stand-in's glyphs are
    // mostly seen once each) and differs from the hinted one by a pixel at most.
    int Advance(const TGlyph &glyph);

private:
    struct TFace {
        QString Family;
        void *CharacterSet = nullptr; // an FcCharSet, owned
        bool Tried = false;           // whether the face was loaded (or found unusable)
        QRawFont Raw;
        // The horizontal metrics table and what scales it; read when first needed.
        bool MetricsRead = false;
        QByteArray Metrics;
        int MetricsCount = 0;
        double PixelsPerUnit = 0;
    };

    static int HintedAdvance(const QRawFont &font, std::uint32_t index);
    static void ReadMetrics(TFace &face);

    void ListFallbacks();
    // The index of the first stand-in face that has the character, -1 when none has.
    int FallbackFor(char32_t c);
    TGlyph GlyphIn(const QRawFont &font, char32_t c) const;

    QFont m_font;
    QRawFont m_primary;
    bool m_listed = false;
    std::vector<TFace> m_faces;
    // The pane's own font has a few thousand glyphs at most; each advance is measured once.
    QHash<std::uint32_t, int> m_primaryAdvances;
};
