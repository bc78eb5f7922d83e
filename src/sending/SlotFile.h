#pragma once

#include "SendItems.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// The current slot's file as the send box holds it: how its text is coded, the file's bytes as
// they were read, whether the user changed the text since, and whether the file is to be left
// alone (it could not be read, and the user has not put a text of their own in its place).
class TSlotFile {
public:
    // Reads the slot file and returns the text for the box. A file that cannot be read gives an
    // empty text (no other slot's text stands under its number), is left alone until edited,
    // and its failure comes back in `failure`.
    QString Load(const QString &fileName, std::exception_ptr &failure);
    // The box's text changed by the user.
    void Edited(const QString &text);
    // The bytes to write for the box's `text`, or nothing when the file is left alone. Unedited,
    // an 8-bit file is written back exactly as it was read.
    std::optional<QByteArray> BytesToSave(const QString &text) const;
    TSlotCoding Coding() const { return m_coding; }

private:
    TSlotCoding m_coding = TSlotCoding::Utf8;
    QByteArray m_stored;
    bool m_edited = false;
    bool m_leftAlone = false;
};

// The folder of the slot files for a program in exeFolder: beside it when that folder is the
// user's own and writable, else the per-user data folder. Ends in '/'.
QString SlotFolderFor(const QString &exeFolder);
