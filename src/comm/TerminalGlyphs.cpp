/*
 * Finds a font face and glyph index for a character, trying the pane's own font first and then the
 * faces fontconfig ranks as fallbacks. The fallback list is built when the first character missing
 * from the primary font is asked for, and a face is loaded only once its character set claims a
 * wanted character. Results point to m_primary or into m_faces, so they are good only while this
 * object lives and m_faces is not changed.
 */
#include "TerminalGlyphs.h"

#include <QFontInfo>
#include <QList>
#include <QPointF>

#include <fontconfig/fontconfig.h>

#include <cmath>

namespace {

FcCharSet *CharacterSetOf(void *set) { return static_cast<FcCharSet *>(set); }

} // namespace

TTerminalGlyphs::TTerminalGlyphs(const QFont &font)
    : m_font(font), m_primary(QRawFont::fromFont(font)) {}

// Each face holds the character set reference taken with FcCharSetCopy in ListFallbacks; it is
// given back here.
TTerminalGlyphs::~TTerminalGlyphs() {
    for (TFace &face : m_faces) {
        if (face.CharacterSet != nullptr) {
            FcCharSetDestroy(CharacterSetOf(face.CharacterSet));
        }
    }
}

TTerminalGlyphs::TGlyph TTerminalGlyphs::Find(char32_t c) {
    if (m_primary.isValid() && m_primary.supportsCharacter(uint(c))) {
        return GlyphIn(m_primary, c);
    }
    if (const int face = FallbackFor(c); face >= 0) {
        TGlyph glyph = GlyphIn(m_faces[std::size_t(face)].Raw, c);
        // Fallbacks are numbered from 1, so entry 0 of m_faces is reported as Face 1 and is not
        // mistaken for the primary font.
        glyph.Face = 1 + face;
        return glyph;
    }
    // No face has it: the pane's font draws its mark for a missing character.
    TGlyph missing;
    missing.Font = &m_primary;
    return missing;
}

// Rounds to whole pixels, 8.4 to 8 and 8.5 to 9; a glyph without a valid font has no width.
int TTerminalGlyphs::Advance(const TGlyph &glyph) {
    if (glyph.Font == nullptr || !glyph.Font->isValid()) {
        return 0;
    }
    const QList<QPointF> advances =
        glyph.Font->advancesForGlyphIndexes(QList<quint32>{glyph.Index});
    return advances.isEmpty() ? 0 : int(std::lround(advances.first().x()));
}

TTerminalGlyphs::TGlyph TTerminalGlyphs::GlyphIn(const QRawFont &font, char32_t c) const {
    TGlyph glyph;
    glyph.Font = &font;
    const QString text = QString::fromUcs4(&c, 1);
    // A character above U+FFFF takes two UTF-16 units, hence the room for two; the first index is
    // the one used.
    quint32 indexes[2] = {0, 0};
    int count = 2;
    if (font.glyphIndexesForChars(text.constData(), int(text.size()), indexes, &count) &&
        count >= 1) {
        glyph.Index = indexes[0];
    }
    return glyph;
}

// The faces fontconfig ranks for the pane's font, best first, one per family; asked once.
void TTerminalGlyphs::ListFallbacks() {
    // Set ahead of the early returns, so a failed listing is not repeated for every missing
    // character.
    m_listed = true;
    const QString primaryFamily =
        m_primary.isValid() ? m_primary.familyName() : QFontInfo(m_font).family();
    FcPattern *pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return;
    }
    const QByteArray family = primaryFamily.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.constData()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(QFontInfo(m_font).pixelSize()));
    // FcFontSort expects a pattern that has been through both substitutions, which add the
    // configured rules and the default values.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet *sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (sorted == nullptr) {
        return;
    }
    for (int i = 0; i < sorted->nfont; ++i) {
        FcChar8 *name = nullptr;
        FcCharSet *characters = nullptr;
        if (FcPatternGetString(sorted->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch ||
            FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch) {
            continue;
        }
        const QString faceFamily = QString::fromUtf8(reinterpret_cast<const char *>(name));
        // Find has already tried the primary font, so its family would be a wasted entry.
        if (faceFamily.compare(primaryFamily, Qt::CaseInsensitive) == 0) {
            continue;
        }
        // One family can appear several times, once per style; the first, best ranked entry stands
        // for it.
        bool known = false;
        for (const TFace &face : m_faces) {
            known = known || face.Family == faceFamily;
        }
        if (known) {
            continue;
        }
        TFace face;
        face.Family = faceFamily;
        // The set belongs to the pattern and would go with FcFontSetDestroy below, so the face
        // takes its own reference.
        face.CharacterSet = FcCharSetCopy(characters);
        m_faces.push_back(std::move(face));
    }
    FcFontSetDestroy(sorted);
}

// Returns the index of the first usable face in rank order, or -1. Tried makes each face load at
// most once, even when the loaded font turns out not to have the character.
int TTerminalGlyphs::FallbackFor(char32_t c) {
    if (!m_listed) {
        ListFallbacks();
    }
    for (std::size_t i = 0; i < m_faces.size(); ++i) {
        TFace &face = m_faces[i];
        if (!FcCharSetHasChar(CharacterSetOf(face.CharacterSet), FcChar32(c))) {
            continue;
        }
        if (!face.Tried) {
            face.Tried = true;
            // The stand-in is asked for by family, in the pane's size and rendering, so the
            // font database applies the system's settings for that face.
            QFont standIn(face.Family);
            standIn.setPixelSize(QFontInfo(m_font).pixelSize());
            standIn.setStyleStrategy(
                QFont::StyleStrategy(m_font.styleStrategy() | QFont::NoFontMerging));
            standIn.setHintingPreference(m_font.hintingPreference());
            face.Raw = QRawFont::fromFont(standIn);
            ++m_loadedFallbacks;
        }
        // The font database may have given another family than the one asked for.
        if (face.Raw.isValid() && face.Raw.supportsCharacter(uint(c))) {
            return int(i);
        }
    }
    return -1;
}
