/*
 * Finds the face and glyph that draw a character and measures glyph advances in whole pixels. The
 * pane's font is asked first, then other families in the order fontconfig ranks them. Work is put
 * off until needed: the ranking is made at the first character the pane's font lacks, a face is
 * opened when its character set first claims a character, and its metrics are read at its first
 * measurement. Glyphs point to fonts held by this object, so they must not outlive it.
 */
#include "TerminalGlyphs.h"

#include <QFontInfo>
#include <QList>
#include <QPointF>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>

namespace {

FcCharSet *CharacterSetOf(void *set) { return static_cast<FcCharSet *>(set); }

} // namespace

TTerminalGlyphs::TTerminalGlyphs(const QFont &font)
    : m_font(font), m_primary(QRawFont::fromFont(font)) {}

TTerminalGlyphs::~TTerminalGlyphs() {
    for (TFace &face : m_faces) {
        if (face.CharacterSet != nullptr) {
            // Releases the reference that FcCharSetCopy took when the face was listed.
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
        // Face is the index in m_faces plus one, which Advance takes off again: m_faces[2] gives
        // 3. Values of 0 or less mean the pane's font there.
        glyph.Face = 1 + face;
        return glyph;
    }
    // No face has it: the pane's font draws its mark for a missing character.
    TGlyph missing;
    missing.Font = &m_primary;
    return missing;
}

int TTerminalGlyphs::HintedAdvance(const QRawFont &font, std::uint32_t index) {
    if (!font.isValid()) {
        return 0;
    }
    const QList<QPointF> advances = font.advancesForGlyphIndexes(QList<quint32>{index});
    return advances.isEmpty() ? 0 : int(std::lround(advances.first().x()));
}

int TTerminalGlyphs::Advance(const TGlyph &glyph) {
    if (glyph.Font == nullptr) {
        return 0;
    }
    if (glyph.Face <= 0 || std::size_t(glyph.Face) > m_faces.size()) {
        // Advances of the pane's font are remembered by glyph index, so each is measured once.
        auto known = m_primaryAdvances.constFind(glyph.Index);
        if (known == m_primaryAdvances.constEnd()) {
            known = m_primaryAdvances.insert(glyph.Index, HintedAdvance(*glyph.Font, glyph.Index));
        }
        return *known;
    }
    TFace &face = m_faces[std::size_t(glyph.Face) - 1];
    if (!face.MetricsRead) {
        ReadMetrics(face);
    }
    if (face.MetricsCount == 0) {
        return HintedAdvance(*glyph.Font, glyph.Index);
    }
    // Glyphs past the last entry share its advance.
    const int entry =
        int(std::min<std::uint32_t>(glyph.Index, std::uint32_t(face.MetricsCount - 1)));
    // An entry is four bytes, the advance in the first two with the high byte first. ReadMetrics
    // has checked that the table holds MetricsCount of them.
    const auto *bytes =
        reinterpret_cast<const unsigned char *>(face.Metrics.constData()) + 4 * entry;
    const int units = (bytes[0] << 8) | bytes[1];
    // At 16 pixels and 2048 units per em, 1229 units give 9.6, rounded to 10.
    return int(std::lround(units * face.PixelsPerUnit));
}

// The advance widths of a face's glyphs, from its "hmtx" table, counted by "hhea" and scaled by
// the units per em of "head". A face without them (or with short ones) is measured glyph by
// glyph instead.
void TTerminalGlyphs::ReadMetrics(TFace &face) {
    // Set before the checks, so a face whose tables are refused is not read again at every call.
    face.MetricsRead = true;
    const QByteArray head = face.Raw.fontTable("head");
    const QByteArray horizontalHeader = face.Raw.fontTable("hhea");
    QByteArray metrics = face.Raw.fontTable("hmtx");
    // The furthest words read below are at bytes 18 and 34, which need 20 and 36 bytes.
    if (head.size() < 20 || horizontalHeader.size() < 36) {
        return;
    }
    auto word = [](const QByteArray &table, int at) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(table.constData()) + at;
        return (bytes[0] << 8) | bytes[1];
    };
    const int unitsPerEm = word(head, 18);
    const int count = word(horizontalHeader, 34);
    if (unitsPerEm == 0 || count == 0 || metrics.size() < 4 * qsizetype(count)) {
        return;
    }
    face.Metrics = std::move(metrics);
    face.MetricsCount = count;
    face.PixelsPerUnit = face.Raw.pixelSize() / unitsPerEm;
}

TTerminalGlyphs::TGlyph TTerminalGlyphs::GlyphIn(const QRawFont &font, char32_t c) const {
    TGlyph glyph;
    glyph.Font = &font;
    const QString text = QString::fromUcs4(&c, 1);
    // One character can be two UTF-16 units, so there is room for two indexes. count goes in as
    // that room and comes back as the number of glyphs.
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
    // Set first, so a failure below is not retried; the list then stays empty and Find ends at the
    // pane's font.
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
    // Both substitutions must come before the sort: they apply the configuration's rules and fill
    // in defaults that matching relies on.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The third argument keeps faces that add no new characters, so the ranking is not trimmed by
    // coverage.
    FcFontSet *sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (sorted == nullptr) {
        return;
    }
    for (int i = 0; i < sorted->nfont; ++i) {
        FcChar8 *name = nullptr;
        FcCharSet *characters = nullptr;
        // The name and the set belong to the pattern and go with the font set, so they are copied
        // before it is destroyed.
        if (FcPatternGetString(sorted->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch ||
            FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch) {
            continue;
        }
        const QString faceFamily = QString::fromUtf8(reinterpret_cast<const char *>(name));
        // The pane's own family was already asked in Find.
        if (faceFamily.compare(primaryFamily, Qt::CaseInsensitive) == 0) {
            continue;
        }
        bool known = false;
        for (const TFace &face : m_faces) {
            known = known || face.Family == faceFamily;
        }
        if (known) {
            continue;
        }
        TFace face;
        face.Family = faceFamily;
        face.CharacterSet = FcCharSetCopy(characters);
        m_faces.push_back(std::move(face));
    }
    FcFontSetDestroy(sorted);
}

// Returns an index in m_faces, or -1. The listed character set is checked first, so a face is
// opened only when it claims the character.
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
            // Set even if opening fails, so each face is opened at most once.
            face.Tried = true;
            // The stand-in is asked for by family, in the pane's size and rendering, so the
            // font database applies the system's settings for that face.
            QFont standIn(face.Family);
            // QFontInfo gives the size in pixels even when the pane's font was set in points.
            standIn.setPixelSize(QFontInfo(m_font).pixelSize());
            standIn.setStyleStrategy(
                QFont::StyleStrategy(m_font.styleStrategy() | QFont::NoFontMerging));
            standIn.setHintingPreference(m_font.hintingPreference());
            face.Raw = QRawFont::fromFont(standIn);
        }
        // The font database may have given another family than the one asked for.
        if (face.Raw.isValid() && face.Raw.supportsCharacter(uint(c))) {
            return int(i);
        }
    }
    return -1;
}
