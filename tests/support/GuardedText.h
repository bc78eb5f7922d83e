#pragma once

#include <QMimeData>
#include <QString>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// A text for a paste whose start can be read freely and whose rest is watched: the rest lies in
// pages mapped without access, and the first read of it is caught, noted and then let through
// (the pages are opened and read as NUL characters). A field that looks at more of a paste than
// it can keep reads the rest; one that looks only at the start it keeps leaves it untouched.
// The text is handed out without a copy (QString::fromRawData). One at a time.
class TGuardedText {
public:
    // The text begins with start and is total characters long; the start is rounded up to whole
    // pages, whose extra characters are NUL and not watched.
    TGuardedText(const QString &start, qsizetype total) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t startBytes = std::size_t(start.size()) * sizeof(QChar);
        m_openBytes = (startBytes + page - 1) / page * page;
        m_size = (std::size_t(total) * sizeof(QChar) + page - 1) / page * page;
        void *memory = mmap(nullptr, m_size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) {
            return;
        }
        m_memory = static_cast<char *>(memory);
        std::memcpy(m_memory, start.constData(), startBytes);
        mprotect(m_memory + m_openBytes, m_size - m_openBytes, PROT_NONE);
        m_text = QString::fromRawData(reinterpret_cast<const QChar *>(m_memory), total);
        Watched() = this;
        struct sigaction action {};
        action.sa_sigaction = &OnFault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &m_previous);
    }
    ~TGuardedText() {
        sigaction(SIGSEGV, &m_previous, nullptr);
        Watched() = nullptr;
        if (m_memory != nullptr) {
            munmap(m_memory, m_size);
        }
    }
    TGuardedText(const TGuardedText &) = delete;
    TGuardedText &operator=(const TGuardedText &) = delete;

    bool Mapped() const { return m_memory != nullptr; }
    const QString &Text() const { return m_text; }
    // Whether anything read the watched rest of the text.
    bool RestRead() const { return m_restRead != 0; }

    // Mime data that hands out the text as text/plain, as a clipboard does; it must not outlive
    // this object.
    QMimeData *MimeData() const { return new Source(m_text); }

private:
    class Source : public QMimeData {
    public:
        explicit Source(const QString &text) : m_text(text) {}
        QStringList formats() const override { return {QStringLiteral("text/plain")}; }
        bool hasFormat(const QString &format) const override {
            return format == QLatin1String("text/plain");
        }

    protected:
        QVariant retrieveData(const QString &format, QMetaType) const override {
            return format == QLatin1String("text/plain") ? QVariant(m_text) : QVariant();
        }

    private:
        QString m_text;
    };

    static TGuardedText *&Watched() {
        static TGuardedText *watched = nullptr;
        return watched;
    }
    static void OnFault(int signal, siginfo_t *info, void *context) {
        TGuardedText *text = Watched();
        char *address = static_cast<char *>(info->si_addr);
        if (text != nullptr && address >= text->m_memory + text->m_openBytes &&
            address < text->m_memory + text->m_size) {
            text->m_restRead = 1;
            // The faulting read is tried again and now succeeds.
            mprotect(text->m_memory + text->m_openBytes, text->m_size - text->m_openBytes,
                     PROT_READ | PROT_WRITE);
            return;
        }
        // Not ours: the fault takes its ordinary course.
        const struct sigaction &previous = text != nullptr ? text->m_previous : Default();
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
        std::signal(SIGSEGV, SIG_DFL);
    }
    static const struct sigaction &Default() {
        static struct sigaction none {};
        return none;
    }

    char *m_memory = nullptr;
    std::size_t m_size = 0;
    std::size_t m_openBytes = 0;
    QString m_text;
    volatile std::sig_atomic_t m_restRead = 0;
    struct sigaction m_previous {};
};
