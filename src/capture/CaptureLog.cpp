/*
 * Turns the text of a capture log back into a start time, a state text and one entry per data or
 * event line. ParseCaptureLog walks the text line by line: the first line must be the header, and
 * each later one needs a valid time before it goes to ReadEvent or ReadData. Those two return an
 * empty string on success and otherwise the reason, which stops the walk. The check is strict, so
 * a line that departs from the layout is reported rather than guessed at.
 */
#include "CaptureLog.h"

#include <QDateTime>

#include <array>

namespace {

constexpr int TimeWidth = 23; // YYYY-MM-DD HH:MM:SS.mmm
// Sixteen bytes of two digits with 15 blanks between them: 16 * 3 - 1.
constexpr int HexWidth = 47;
const QByteArray HeaderStart = "# Quendal capture, started ";

// Gives -1 when a character is not a digit or the line ends too early, so a caller needs no length
// check of its own. Signs and blanks are refused too.
int Digits(const QByteArray &line, int at, int count) {
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        if (i >= line.size() || line[i] < '0' || line[i] > '9') {
            return -1;
        }
        value = value * 10 + (line[i] - '0');
    }
    return value;
}

// The result counts milliseconds from 1970-01-01 00:00 on the local clock, with no time zone
// applied: 1970-01-02 00:00:01.500 gives 86401500. It must not be taken for UTC.
std::optional<std::int64_t> ReadTime(const QByteArray &line, int at) {
    if (line.size() < at + TimeWidth) {
        return std::nullopt;
    }
    const QByteArray t = line.mid(at, TimeWidth);
    if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':' ||
        t[19] != '.') {
        return std::nullopt;
    }
    const int fields[] = {Digits(t, 0, 4),  Digits(t, 5, 2),  Digits(t, 8, 2), Digits(t, 11, 2),
                          Digits(t, 14, 2), Digits(t, 17, 2), Digits(t, 20, 3)};
    for (int field : fields) {
        if (field < 0) {
            return std::nullopt;
        }
    }
    const QDate date(fields[0], fields[1], fields[2]);
    // 60 seconds is a leap second, which local time may show.
    if (!date.isValid() || fields[3] > 23 || fields[4] > 59 || fields[5] > 60) {
        return std::nullopt;
    }
    const std::int64_t days = QDate(1970, 1, 1).daysTo(date);
    return ((days * 24 + fields[3]) * 60 + fields[4]) * 60000LL + fields[5] * 1000LL + fields[6];
}

// Lower-case digits give -1 as well, since the layout has upper case only.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The rest of a data line after "<time> ": "RX <hex> |<text>|" and an optional gap.
QString ReadData(const QByteArray &line, int at, TCaptureLine &out) {
    const QByteArray direction = line.mid(at, 3);
    if (direction == "RX ") {
        out.Direction = TPortTap::TDirection::Received;
    } else if (direction == "TX ") {
        out.Direction = TPortTap::TDirection::Sent;
    } else {
        return QStringLiteral("neither RX, TX nor -- after the time");
    }
    at += 3;
    // The 2 is for the " |" after the field. Past this check every index into hex below is in
    // range.
    if (line.size() < at + HexWidth + 2) {
        return QStringLiteral("the hex field is cut short");
    }
    const QByteArray hex = line.mid(at, HexWidth);
    int count = 0;
    // Byte n starts at column 3n, so a blank there ends the bytes.
    while (count < 16 && hex[count * 3] != ' ') {
        if (count > 0 && hex[count * 3 - 1] != ' ') {
            return QStringLiteral("the hex bytes are not separated by one blank");
        }
        const int high = HexDigit(hex[count * 3]);
        const int low = HexDigit(hex[count * 3 + 1]);
        if (high < 0 || low < 0) {
            return QStringLiteral("\"%1\" is not a byte in upper-case hex")
                .arg(QString::fromLatin1(hex.mid(count * 3, 2)));
        }
        out.Bytes.append(char(high * 16 + low));
        ++count;
        if (count * 3 - 1 == HexWidth) {
            break;
        }
    }
    if (count == 0) {
        return QStringLiteral("the hex field holds no byte");
    }
    // Starts at the column right after the last byte: with 3 bytes, columns 8 to 46 must be blank.
    // With 16 bytes there is nothing left to check.
    for (int i = count * 3 - 1; i < HexWidth; ++i) {
        if (hex[i] != ' ') {
            return QStringLiteral("the hex field holds more than its bytes");
        }
    }
    at += HexWidth;
    if (line.mid(at, 2) != " |") {
        return QStringLiteral("the text field does not follow the hex field");
    }
    at += 2;
    // The closing bar is looked for by count, not by search, because a '|' among the bytes is
    // shown as itself.
    if (line.size() < at + count + 1 || line[at + count] != '|') {
        return QStringLiteral("the text field does not hold %1 characters").arg(count);
    }
    // The text repeats the bytes, so it serves as a cross-check: 41 must show as 'A' and 02 as
    // '.'.
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(out.Bytes[i]);
        const char shown = (b >= 0x20 && b <= 0x7E) ? char(b) : '.';
        if (line[at + i] != shown) {
            return QStringLiteral("the text field does not match byte %1").arg(i + 1);
        }
    }
    at += count + 1;
    if (at == line.size()) {
        return {};
    }
    // " +<milliseconds>.<three digits> ms"
    const QByteArray gap = line.mid(at);
    const int dot = gap.indexOf('.');
    const bool wellFormed = gap.startsWith(" +") && gap.endsWith(" ms") && dot > 2 &&
                            gap.size() == dot + 4 + 3 && Digits(gap, 2, dot - 2) >= 0 &&
                            Digits(gap, dot + 1, 3) >= 0;
    bool ok = false;
    // Dropping the 2 characters in front and the 3 behind leaves "12.345".
    const double ms = wellFormed ? gap.mid(2, gap.size() - 5).toDouble(&ok) : 0;
    if (!ok) {
        return QStringLiteral("\"%1\" after the text field is not a gap")
            .arg(QString::fromUtf8(gap));
    }
    out.GapMs = ms;
    return {};
}

QString ReadEvent(const QByteArray &line, int at, TCaptureLine &out) {
    static const std::array<const char *, 6> Words = {
        "opened", "settings changed", "closed", "lost", "back", "note"};
    // The first ": " ends the word, so the event's text may hold more of them.
    const int colon = line.indexOf(": ", at);
    const QByteArray word = colon < 0 ? QByteArray() : line.mid(at, colon - at);
    for (const char *known : Words) {
        if (word == known) {
            out.IsEvent = true;
            out.EventWord = QString::fromLatin1(word);
            out.EventText = QString::fromUtf8(line.mid(colon + 2));
            return {};
        }
    }
    return QStringLiteral("\"%1\" is not an event").arg(QString::fromUtf8(line.mid(at)));
}

} // namespace

// On a problem the returned log still holds the lines read before it. `problem` may be null;
// otherwise it is always set, to an empty string on success.
TCaptureLog ParseCaptureLog(const QByteArray &text, QString *problem) {
    TCaptureLog log;
    QString why;
    int number = 0;
    qsizetype start = 0;
    while (why.isEmpty() && start < text.size()) {
        ++number;
        const qsizetype end = text.indexOf('\n', start);
        // A last line without its line break counts as incomplete, even if its content would
        // parse.
        if (end < 0) {
            why = QStringLiteral("the line does not end");
            break;
        }
        const QByteArray line = text.mid(start, end - start);
        start = end + 1;
        if (number == 1) {
            const auto time = line.startsWith(HeaderStart) ? ReadTime(line, int(HeaderStart.size()))
                                                           : std::nullopt;
            const int after = int(HeaderStart.size()) + TimeWidth;
            if (!time || line.mid(after, 2) != "; ") {
                why = QStringLiteral("it is not the first line of a capture");
                break;
            }
            log.StartedLocalMs = *time;
            log.State = QString::fromUtf8(line.mid(after + 2));
            continue;
        }
        // Made anew for each line and stored only on success, so bytes gathered before an error
        // never reach the log.
        TCaptureLine parsed;
        const auto time = ReadTime(line, 0);
        if (!time || line.size() < TimeWidth + 1 || line[TimeWidth] != ' ') {
            why = QStringLiteral("it does not start with a date and time");
            break;
        }
        parsed.LocalMs = *time;
        why = line.mid(TimeWidth + 1, 3) == "-- " ? ReadEvent(line, TimeWidth + 4, parsed)
                                                  : ReadData(line, TimeWidth + 1, parsed);
        if (why.isEmpty()) {
            log.Lines.push_back(std::move(parsed));
        }
    }
    if (why.isEmpty() && number == 0) {
        why = QStringLiteral("the capture log is empty");
    }
    // `why` goes in with the last arg() because it may quote the log, and a "%1" in it would
    // otherwise be replaced. An empty text has no line to name, so its reason stands alone.
    if (problem != nullptr) {
        *problem = why.isEmpty() ? QString() : QStringLiteral("line %1: %2").arg(number).arg(why);
        if (number == 0) {
            *problem = why;
        }
    }
    return log;
}
