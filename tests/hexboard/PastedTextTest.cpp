/*
 * Runs PastedText over a table of texts: a row's text goes into a QMimeData, is cut to the row's
 * room with line ends turned to LF or left alone, and must come back exactly as the kept text.
 * Clipboard data without text and a null pointer follow, and both must give an empty string rather
 * than fail.
 */
#include "PastedText.h"

#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// What a field with some room keeps of a pasted text, at the edges of its room.
TEST(PastedText, KeepsTheStartThatFitsWithWholeCharactersAndLineEnds) {
    struct Case {
        const char *name;
        QString text;
        int room;
        bool unixLineEnds;
        QString kept;
    };
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // Room counts UTF-16 units of the result, not of the source: a, CR LF, b, CR LF, c is 7 units
    // but fits a room of 5 once each CR LF is one LF. The smile needs 2 units, so after "a" a room
    // of 2 has one left and must drop the pair whole.
    const Case cases[] = {
        {"shorter than the room: all of it", QStringLiteral("abc"), 10, true,
         QStringLiteral("abc")},
        {"longer: its start", QStringLiteral("abcdef"), 4, true, QStringLiteral("abcd")},
        {"CR LF is one LF", QStringLiteral("a\r\nb\r\nc"), 5, true, QStringLiteral("a\nb\nc")},
        {"a CR LF across the edge is one LF", QStringLiteral("ab\r\ncd"), 3, true,
         QStringLiteral("ab\n")},
        {"a lone CR is an LF", QStringLiteral("a\rb"), 3, true, QStringLiteral("a\nb")},
        {"a CR that ends the text", QStringLiteral("abc\r"), 4, true, QStringLiteral("abc\n")},
        {"line ends kept as they are", QStringLiteral("a\r\nb"), 3, false, QStringLiteral("a\r\n")},
        {"no half of a pair at the edge", QStringLiteral("a") + smile, 2, true,
         QStringLiteral("a")},
        {"a whole pair that fits", QStringLiteral("a") + smile, 3, true,
         QStringLiteral("a") + smile},
        {"no room", QStringLiteral("abc"), 0, true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setText(c.text);
        EXPECT_EQ(PastedText(&data, c.room, c.unixLineEnds), c.kept);
    }
    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
    EXPECT_TRUE(PastedText(&image, 10, true).isEmpty()) << "no text";
    EXPECT_TRUE(PastedText(nullptr, 10, true).isEmpty()) << "no clipboard data";
}

} // namespace
