#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

// A file the program keeps was refused or could not be read or written. The text names the
// file and the reason.
class TFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a file the program keeps, of at most `limit` bytes. Only a regular file is read, and a
// link only when it leads to a regular file of the user running the program: a FIFO, a device
// or another user's file is never opened for reading. A missing file gives nothing. Any other
// case throws TFileError whose text starts with `what` and names the file.
std::optional<QByteArray> ReadOwnFile(const QString &fileName, qint64 limit, const QString &what);

// Replaces the contents of a file the program keeps with `bytes`, through a temporary file
// beside it and a rename, so a failure at any point leaves the old file whole; the folder is
// synced after the rename. The rules on top of the rename:
// - a link is written through only when it leads to a regular file of the user running the
//   program (the link stays, its target gets the new contents); any other link, and anything
//   that is not a regular file, is refused and left untouched;
// - a file without any write bit is refused, for the superuser too;
// - the file keeps its owner, group and mode, or gets mode 0600 when `ownerOnly` is set. A
//   user without the right to give a file away (anyone but the superuser) becomes the owner of
//   another user's file it replaces, keeps its group where the user belongs to that group, and
//   keeps its mode; the save does not fail for what cannot be kept.
// Failures throw TFileError whose text starts with `what` and names the file.
void SaveOwnFile(const QString &fileName, const QByteArray &bytes, const QString &what,
                 bool ownerOnly = false);
