#pragma once

#include "PortTap.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One line of a capture's .log file after the first, as ParseCaptureLog reads it back.
struct TCaptureLine {
    bool IsEvent = false;
    // The local date and time written on the line, as milliseconds since 1970-01-01 00:00 of
    // the same calendar (no zone is involved: it is the text's fields, counted).
    std::int64_t LocalMs = 0;
    TPortTap::TDirection Direction = TPortTap::TDirection::Received; // data lines
    QByteArray Bytes;                                                // data lines, 1..16 bytes
    std::optional<double> GapMs;                                     // data lines after a gap
    QString EventWord; // event lines: opened, settings changed, closed, lost, back, note
    QString EventText;
};

struct TCaptureLog {
    std::int64_t StartedLocalMs = 0; // as TCaptureLine::LocalMs
    QString State;                   // the text after the start time on the first line
    std::vector<TCaptureLine> Lines;
};

// Reads a capture's .log file (the layout is described with TCapture). Every line must be whole
// and well formed: the hex field and the text field of a data line must agree byte for byte.
// On the first line that is not, sets `problem` to a text naming the line and what is wrong and
// returns the lines before it; otherwise clears `problem`.
TCaptureLog ParseCaptureLog(const QByteArray &text, QString *problem);
