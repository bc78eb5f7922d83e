/*
 * Converts slot files between stored bytes and the text of the box. Decoding picks the coding and
 * reduces line breaks to '\n'; encoding takes that coding as an argument and expands the breaks
 * again, so the coding has to travel with the text, or bytes above 0x7F would change on saving.
 */
#include "SendItems.h"

#include "OwnFiles.h"

#include <QStringDecoder>

std::string SendItemFileName(const std::string &folder, int tag, int slot) {
    // Tag and slot run together without a separator, so a one-digit slot is what keeps names
    // distinct: tag 1, slot 12 and tag 11, slot 2 would both give "SendItem112.txt".
    return folder + "SendItem" + std::to_string(tag) + std::to_string(slot) + ".txt";
}

TSlotText DecodeSlotFile(const QByteArray &stored) {
    TSlotText slot;
    slot.Stored = stored;
    slot.Exists = true;
    // Stateless makes a sequence cut off at the end an error; ConvertInitialBom keeps a leading
    // byte order mark in the text, so saving writes it back.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    // Decoding runs on the conversion to QString, which therefore has to come before hasError().
    QString text = utf8.decode(stored);
    if (utf8.hasError()) {
        // Text written with an 8-bit code page: each byte stays the byte it was.
        slot.Coding = TSlotCoding::Latin1;
        text = QString::fromLatin1(stored);
    }
    slot.Text.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            slot.Text += QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
        } else {
            slot.Text += c;
        }
    }
    return slot;
}

QByteArray SlotTextBytes(const QString &text, TSlotCoding coding) {
    return coding == TSlotCoding::Latin1 ? text.toLatin1() : text.toUtf8();
}

QByteArray EncodeSlotFile(const QString &text, TSlotCoding coding) {
    const QByteArray bytes = SlotTextBytes(text, coding);
    QByteArray stored;
    stored.reserve(bytes.size() + bytes.size() / 8 + 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\r' || c == '\n') {
            stored += "\r\n";
            if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n') {
                ++i;
            }
        } else {
            stored += c;
        }
    }
    return stored;
}

TSlotCoding CodingAfterEdit(const QString &text, TSlotCoding coding) {
    if (coding == TSlotCoding::Latin1) {
        for (const QChar c : text) {
            // U+20AC turns the slot to UTF-8, while U+00FF still fits one byte. Surrogate halves
            // lie above 0xFF too.
            if (c.unicode() > 0xFF) {
                return TSlotCoding::Utf8;
            }
        }
    }
    return coding;
}

TSlotText ReadSendItemFile(const QString &fileName) {
    const std::optional<QByteArray> stored =
        ReadOwnFile(fileName, SendItemFileLimit, QStringLiteral("Cannot read the slot file"));
    return stored ? DecodeSlotFile(*stored) : TSlotText{};
}

void WriteSendItemFile(const QString &fileName, const QByteArray &stored) {
    SaveOwnFile(fileName, stored, QStringLiteral("Cannot save the slot file"));
}

std::string JoinSendLines(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (const char c : text) {
        if (c != '\n' && c != '\r') {
            joined += c;
        }
    }
    return joined;
}
