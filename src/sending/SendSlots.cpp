/*
 * Moves text between the send box, the current slot's file and the bytes to send. Select saves
 * under the old slot number, changes the number and loads. Load and TextChanged both end in Parse,
 * which uses the coding m_file holds, so m_file is brought up to date first.
 */
#include "SendSlots.h"

#include <QDir>

#include <exception>
#include <utility>

TSendSlots::TSendSlots(QString folder, int tag, TBox box, const TSendClock &clock, int &current,
                       std::string &bytes)
    : m_folder(std::move(folder)), m_tag(tag), m_box(std::move(box)), m_clock(clock),
      m_current(current), m_bytes(bytes) {}

QString TSendSlots::FileName(int tag, int slot) const {
    return QString::fromStdString(::SendItemFileName(m_folder.toStdString(), tag, slot));
}

void TSendSlots::Load() {
    std::exception_ptr failure;
    const QString text = m_file.Load(FileName(m_tag, m_current), failure);
    // A TextChanged raised by Fill then parses without calling Edited.
    m_loading = true;
    m_box.Fill(text);
    m_loading = false;
    // Needed even if Fill raises no change, as when the box already held the same text.
    Parse();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QString TSendSlots::Save() {
    const QString fileName = FileName(m_tag, m_current);
    const TSlotFile::TSaved saved = m_file.Save(fileName, m_box.Text());
    if (saved.Conflict.isEmpty()) {
        return {};
    }
    // Both names go in with one arg call, so a "%2" inside the first path is not replaced.
    return QStringLiteral("The slot file \"%1\" was changed by another program while its text "
                          "was in the send box. The send box was saved; the other program's "
                          "version is kept in \"%2\".")
        .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(saved.Conflict));
}

QString TSendSlots::KeepUnsaved() {
    const QString recovery =
        KeepUnsavedSlot(FileName(m_tag, m_current), EncodeSlotFile(m_box.Text(), m_file.Coding()));
    return QStringLiteral("\nThe text of the send box is kept in \"%1\".")
        .arg(QDir::toNativeSeparators(recovery));
}

void TSendSlots::Select(int n, const std::function<void(const QString &notice)> &tell) {
    if (n == m_current) {
        return;
    }
    QString notice;
    try {
        notice = Save();
    } catch (const std::exception &failure) {
        // The first refusal leaves m_current as it was. On the second, a throw from KeepUnsaved
        // also keeps the slot, with the flag still set.
        if (!m_saveRefused) {
            m_saveRefused = true;
            throw;
        }
        notice = QString::fromLocal8Bit(failure.what()) + KeepUnsaved();
    }
    m_saveRefused = false;
    // Has to follow the save, because Save and KeepUnsaved build the file name from m_current.
    m_current = n;
    // A failure to load comes after the notice: both are told.
    std::exception_ptr loadFailure;
    try {
        Load();
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (!notice.isEmpty()) {
        tell(notice);
    }
    if (loadFailure) {
        std::rethrow_exception(loadFailure);
    }
}

void TSendSlots::TextChanged() {
    if (!m_loading) {
        m_file.Edited(m_box.Text());
    }
    Parse();
}

void TSendSlots::Parse() {
    // U+00E9 becomes the single byte E9 in a Latin-1 slot and C3 A9 in a UTF-8 one.
    const QByteArray text = SlotTextBytes(m_box.Text(), m_file.Coding());
    const std::string joined =
        JoinSendLines(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (joined.empty()) {
        m_bytes.clear();
        return;
    }
    ParseSendText(joined.data(), joined.size(), m_clock, m_bytes);
}
