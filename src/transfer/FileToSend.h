#pragma once

#include <QString>

// The largest file that is sent: 4 GiB.
constexpr qint64 LargestFileToSend = qint64(4) << 30;

// Why the file at `path` cannot be sent, as a sentence for a box, or an empty text when it can:
// it must exist, be a regular file (not a folder, pipe, socket or device, which could block or
// never end), be readable and hold at most LargestFileToSend bytes. `size` gets its size.
QString RefusalToSend(const QString &path, qint64 &size);

// What identifies a file's content for the length of a send: its size, its modification time
// and which file it is. Taken from the open file at the start and again at the end, so that a
// file changed (or replaced) while it was sent is told apart from one sent as it stood.
struct TSourceFacts {
    qint64 Size = -1;
    qint64 ModifiedNs = 0;
    quint64 Device = 0;
    quint64 Inode = 0;
};

// The facts of the open file `fd`; Size stays -1 when they cannot be read.
TSourceFacts SourceFacts(int fd);
// The facts of the file at `path` (links followed, as the send followed them).
TSourceFacts SourceFacts(const QString &path);
// How the file changed between `before` and the facts of `fd` and `path` now, as a clause for
// the end message ("it changed during the send: …"), or an empty text when it did not.
QString SourceChange(const TSourceFacts &before, int fd, const QString &path);
