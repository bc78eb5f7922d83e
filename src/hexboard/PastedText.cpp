#include "PastedText.h"

#include <QMimeData>

QString PastedText(const QMimeData *source, int room, bool unixLineEnds) {
    // Asking a field without room for the text would still make the clipboard hand it all over.
    if (source == nullptr || room <= 0 || !source->hasText()) {
        return {};
    }
    const QString all = source->text();
    QString text;
    if (unixLineEnds) {
        // A kept character takes at most two of the text's (CR LF), so twice the room and one
        // more, to see the LF of a CR that ends it, is all that can be kept.
        text = all.left(qsizetype(room) * 2 + 1);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    } else {
        text = all.left(room + 1);
    }
    if (text.size() > room) {
        text.truncate(room);
        if (text.back().isHighSurrogate()) {
            text.chop(1);
        }
    }
    return text;
}
