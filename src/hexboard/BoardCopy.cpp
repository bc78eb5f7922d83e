/*
 * Writes bytes as hexadecimal text in a chosen form and packs that text with the raw bytes for the
 * clipboard. CopyMimeData gets its text from CopyText, which picks the brackets, prefix and
 * separator and leaves the digits to Pairs.
 */
#include "BoardCopy.h"

#include <QByteArray>
#include <QMimeData>

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Every byte as two digits, each pair after the first preceded by `between`, the whole between
// `before` and `after`, and each pair preceded by `prefix`.
QString Pairs(std::string_view bytes, const char *before, const char *prefix, const char *between,
              const char *after) {
    QByteArray text(before);
    const QByteArray pairPrefix(prefix);
    const QByteArray separator(between);
    text.reserve(text.size() +
                 qsizetype(bytes.size()) * (2 + pairPrefix.size() + separator.size()) + 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        // Without the cast a byte of 0x80 or more would be negative where char is signed, and
        // value >> 4 would index before HexDigits.
        const auto value = static_cast<unsigned char>(bytes[i]);
        text += pairPrefix;
        text += HexDigits[value >> 4];
        text += HexDigits[value & 0x0F];
    }
    text += after;
    return QString::fromLatin1(text);
}

} // namespace

QString CopyText(std::string_view bytes, TCopyFormat format) {
    switch (format) {
    case TCopyFormat::CArray:
        return bytes.empty() ? QStringLiteral("{ }") : Pairs(bytes, "{ ", "0x", ", ", " }");
    case TCopyFormat::Escapes:
        return bytes.empty() ? QString() : Pairs(bytes, "{", "", " ", "}");
    case TCopyFormat::Hex:
        break;
    }
    // No bytes give an empty text here, as the loop in Pairs never runs.
    return Pairs(bytes, "", "", " ", "");
}

QMimeData *CopyMimeData(std::string_view bytes, TCopyFormat format) {
    auto *data = new QMimeData;
    data->setText(CopyText(bytes, format));
    // The array copies the bytes, so the result does not depend on the view's lifetime.
    data->setData(OctetStreamType(), QByteArray(bytes.data(), qsizetype(bytes.size())));
    return data;
}
