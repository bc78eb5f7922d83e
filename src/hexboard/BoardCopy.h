#pragma once

#include <QString>

#include <string_view>

class QMimeData;

// The forms the board's selected bytes are copied in.
enum class TCopyFormat {
    Hex,     // upper-case hexadecimal pairs separated by blanks: 02 41 42 03
    CArray,  // a C initialiser: { 0x02, 0x41, 0x42, 0x03 }
    Escapes, // the send box's own language, which sends the same bytes: {02 41 42 03}
};

// The bytes as text in one of the forms. No bytes give an empty text, except for the C form,
// which gives the empty initialiser "{ }".
QString CopyText(std::string_view bytes, TCopyFormat format);

// What goes on the clipboard: the text in the form asked for, and the raw bytes as
// application/octet-stream. The caller owns the result (the clipboard takes it over).
QMimeData *CopyMimeData(std::string_view bytes, TCopyFormat format);

// The media type under which the raw bytes travel.
inline QString OctetStreamType() { return QStringLiteral("application/octet-stream"); }
