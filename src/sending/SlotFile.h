#pragma once

#include "SendItems.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// The current slot's file as the send box holds it: how its text is coded, the file's bytes as
// they were read, and whether the user changed the text since. The file belongs to the user as
// much as to the program: it is written only when the box was edited since it was loaded, so an
// unedited slot never overwrites what another program (an editor) put there meanwhile, and a
// file that could not be read is left alone until the user puts a text of their own in its place.
class TSlotFile {
public:
    // Reads the slot file and returns the text for the box. A file that cannot be read gives an
    // empty text (no other slot's text stands under its number), and its failure comes back in
    // `failure`.
    QString Load(const QString &fileName, std::exception_ptr &failure);
    // The box's text changed by the user.
    void Edited(const QString &text);
    // Whether the box holds a text that the file does not.
    bool Edited() const { return m_edited; }
    // The bytes to write for the box's `text`, or nothing when it was not edited since the load.
    std::optional<QByteArray> BytesToSave(const QString &text) const;
    TSlotCoding Coding() const { return m_coding; }

    // What a save did.
    struct TSaved {
        bool Written = false;
        // Where the version another program wrote since the load was kept, or empty.
        QString Conflict;
    };
    // Writes the box's `text` to the slot file when it was edited since the load. When the file
    // also changed on disk since then, the version on disk is kept first, beside it, under the
    // first free name of NAME.conflict, NAME.conflict.2, ...; both are the user's work (a file
    // that could not be read at the load is replaced: the user put their text in its place).
    // Throws
    // TFileError (the slot file and the reason) when the file, or the file on disk that differs,
    // cannot be written or read; the slot file is then as it was.
    TSaved Save(const QString &fileName, const QString &text);

private:
    TSlotCoding m_coding = TSlotCoding::Utf8;
    QByteArray m_stored;
    bool m_existed = false;
    bool m_loadFailed = false;
    bool m_edited = false;
};

// Keeps a slot's text that could not be saved in the per-user state folder
// ($XDG_STATE_HOME/quendal, ~/.local/state/quendal when it is not set), in a new file named after
// the slot file and the time; returns its path. Throws TFileError when it cannot be written.
QString KeepUnsavedSlot(const QString &slotFileName, const QByteArray &stored);

// The folder of the slot files for a program in exeFolder: beside it when that folder is the
// user's own and writable, else the per-user data folder. Ends in '/'.
QString SlotFolderFor(const QString &exeFolder);
