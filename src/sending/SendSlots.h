#pragma once

#include "SendText.h"
#include "SlotFile.h"

#include <QString>

#include <functional>
#include <string>

// The nine send slots behind the send box. One slot is current: its file fills the box, and the
// box is saved to it before another slot's file is loaded. A refused save keeps the slot once,
// so the user can make room or copy the text; the next switch goes anyway and keeps the text in
// a recovery file. The box's text is parsed into the bytes to send whenever it changes.
//
// The current slot and the parsed bytes are the window's own members, which this keeps up to
// date; the date fields read the window's clock at each parse.
class TSendSlots {
public:
    // How the slots reach the send box: its text, and filling it with a slot's text.
    struct TBox {
        std::function<QString()> Text;
        std::function<void(const QString &text)> Fill;
    };

    // `folder` ends in '/'; `tag` is the window's tag, part of every slot file's name.
    TSendSlots(QString folder, int tag, TBox box, const TSendClock &clock, int &current,
               std::string &bytes);

    QString FileName(int tag, int slot) const;
    // Fills the box with the current slot's file (empty when there is none) and parses it. A
    // file that cannot be read leaves the box empty, and its failure is thrown after the parse.
    void Load();
    // Saves the box to the current slot when it was edited; returns what the user is to be told
    // beyond that (the other program's version kept beside it), or an empty text. Throws
    // TFileError when the file cannot be written.
    QString Save();
    // Keeps the box's text, which could not be saved, in a recovery file; returns the line of a
    // notice that names it. Throws TFileError when that cannot be written either.
    QString KeepUnsaved();
    // Makes slot n current: saves the box for the old slot and loads the new one; nothing
    // happens when n is current. The first refused save throws and keeps the slot; the next
    // switch keeps the text in a recovery file and goes on. Whatever the user is to be told
    // goes to `tell` before a failure to load is thrown.
    void Select(int n, const std::function<void(const QString &notice)> &tell);
    // The box's text changed: a change the user made marks the slot edited (filling it from a
    // file does not), and the bytes are parsed again.
    void TextChanged();
    // Parses the box's lines, joined without separators, into the bytes to send.
    void Parse();
    TSlotCoding Coding() const { return m_file.Coding(); }

private:
    QString m_folder;
    int m_tag = 0;
    TBox m_box;
    const TSendClock &m_clock;
    int &m_current;
    std::string &m_bytes;
    TSlotFile m_file;
    // The box is being filled from the slot's file.
    bool m_loading = false;
    // The current slot's save was refused on the last switch.
    bool m_saveRefused = false;
};
