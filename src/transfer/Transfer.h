#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <string_view>

// What a transfer needs of the open port. Write queues bytes (the caller shows them as sent
// bytes too) and is only given what FreeSpace said there is room for.
struct TTransferLink {
    std::function<int()> FreeSpace;
    std::function<bool()> OutputEmpty; // nothing of ours is still queued for the line
    std::function<void(std::string_view bytes)> Write; // all of bytes; fits FreeSpace
    // As much of bytes as the port's bulk queue takes, regardless of FreeSpace; returns how
    // much that was. Pump comes when the queue has room again.
    std::function<std::size_t(std::string_view bytes)> WriteSome;
    std::function<std::size_t()> Queued; // bytes taken and still waiting in the port's queue
    std::function<void()> Discard;       // throws away what is queued and not on the line yet
};

// One file going over the line, or coming from it. Runs on the thread that made it, driven by
// its timers, the port's notices (Pump, Received) and, for the protocols, a process. It ends
// once, with Finished; after that it does nothing more.
class TTransfer : public QObject {
    Q_OBJECT

public:
    enum class TEnd { Done, Cancelled, Failed };

    explicit TTransfer(TTransferLink link, QObject *parent = nullptr);

    // Begins; a failure found at once is told by Finished after the caller's handler returns.
    virtual void Start() = 0;
    // Stops: nothing more is sent, what waits for the line is thrown away, and the far end is
    // told where the protocol has a way.
    virtual void Cancel() = 0;
    // Bytes that came from the line.
    virtual void Received(const char *data, std::size_t size) { (void)data, (void)size; }
    // The port made room in its output queue.
    virtual void Pump() {}
    // The line went away or the port closed: the transfer fails, nothing is sent again.
    virtual void LineGone(const QString &reason);

    bool Running() const { return m_running; }
    // The file's name as shown, its bytes moved so far and its size (-1 while not known).
    QString Name() const { return m_name; }
    virtual qint64 Moved() const { return m_moved; }
    qint64 Total() const { return m_total; }
    // Something the user should know about a transfer that ended as done (the file sent changed
    // while it went, say), or an empty text.
    QString Warning() const { return m_warning; }
    // The files of a receive, one line each: name, size, and what became of it.
    virtual QStringList FileLines() const { return {}; }
    // Milliseconds since the start.
    qint64 Elapsed() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

signals:
    void Progress();
    void Finished(TTransfer::TEnd end, const QString &reason);

protected:
    // Ends the transfer (once); `reason` says why for a failure.
    void End(TEnd end, const QString &reason = QString());
    // Ends with a failure after the current handler returns.
    void FailSoon(const QString &reason);
    void Begin();

    TTransferLink m_link;
    QString m_name;
    qint64 m_moved = 0;
    qint64 m_total = -1;
    QString m_warning;

private:
    bool m_running = false;
    bool m_ended = false;
    QElapsedTimer m_clock;
};
