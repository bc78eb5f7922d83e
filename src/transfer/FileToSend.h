#pragma once

#include <QString>

// The largest file that is sent: 4 GiB.
constexpr qint64 LargestFileToSend = qint64(4) << 30;

// Why the file at `path` cannot be sent, as a sentence for a box, or an empty text when it can:
// it must exist, be a regular file (not a folder, pipe, socket or device, which could block or
// never end), be readable and hold at most LargestFileToSend bytes. `size` gets its size.
QString RefusalToSend(const QString &path, qint64 &size);
