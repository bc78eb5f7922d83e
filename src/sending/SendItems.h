#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

// The file that keeps one slot's send text: folder (ending in '/') + "SendItem" + the decimal
// tag + the decimal slot + ".txt". Tag 0 and slot 1 give "SendItem01.txt".
std::string SendItemFileName(const std::string &folder, int tag, int slot);

// The largest slot file that is loaded. Far beyond any text typed by hand (the send box takes
// 3996 characters), and small enough to show at once.
constexpr qint64 SendItemFileLimit = 1 << 20;

// How a slot's text is kept as bytes: UTF-8 when the file was valid UTF-8 (or new), otherwise
// Latin-1, each character standing for one byte of the file.
enum class TSlotCoding { Utf8, Latin1 };

// A slot's text as the send box shows it (every line break a '\n'), how it is coded, the
// file's bytes as they were read, and whether there was a file.
struct TSlotText {
    QString Text;
    TSlotCoding Coding = TSlotCoding::Utf8;
    QByteArray Stored;
    bool Exists = false;
};

// The text of a slot file's bytes. Carriage returns, line feeds and carriage return/line feed
// pairs each become one '\n'.
TSlotText DecodeSlotFile(const QByteArray &stored);

// The file's bytes for a text: each line break stored as "\r\n", no header and no final line
// break added.
QByteArray EncodeSlotFile(const QString &text, TSlotCoding coding);

// The bytes of a text in a coding, as the parser sees them (line breaks kept).
QByteArray SlotTextBytes(const QString &text, TSlotCoding coding);

// The coding a slot keeps after its text changed: a Latin-1 slot becomes UTF-8 once it holds a
// character that Latin-1 has no byte for.
TSlotCoding CodingAfterEdit(const QString &text, TSlotCoding coding);

// Reads a slot file. A missing file is an empty slot and no failure. Only the user's own
// regular files of at most SendItemFileLimit bytes are read; anything else throws TFileError
// naming the file and the reason.
TSlotText ReadSendItemFile(const QString &fileName);

// Writes a slot file's bytes (see SaveOwnFile for the rules), throwing TFileError naming the file
// and the reason on failure.
void WriteSendItemFile(const QString &fileName, const QByteArray &stored);

// The send text of a multi-line text: its lines joined without separators.
std::string JoinSendLines(std::string_view text);
