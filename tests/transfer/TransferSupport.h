#pragma once

#include "ComPort.h"
#include "PortTransfer.h"
#include "PtyPair.h"
#include "Transfer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

// Runs the event loop until `done` holds or the time is up; returns whether it held.
bool WaitFor(const std::function<bool()> &done,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Random bytes in which every value occurs.
QByteArray MixedBytes(std::size_t count, unsigned seed);
// Writes `bytes` into a new file; returns its path.
QString WriteFile(const QString &path, const QByteArray &bytes);
QByteArray ReadWholeFile(const QString &path);

// A port open on the slave side of a pseudo-terminal pair, with a transfer joined to it as the
// window joins one; the test is the far end on the master side.
class TransferFixture {
public:
    TransferFixture();
    ~TransferFixture();

    PtyPair &Pty() { return m_pty; }
    TComPort &Port() { return *m_port; }
    QString Folder() const { return m_folder.path(); }
    QString InFolder(const QString &name) const { return m_folder.filePath(name); }

    // Everything the transfer queued, in order.
    const QByteArray &Shown() const { return m_shown; }
    TTransferLink Link();
    // Joins the transfer to the port and records its end.
    void Watch(TTransfer *transfer);
    bool Ended() const { return m_end.has_value(); }
    TTransfer::TEnd End() const { return *m_end; }
    const QString &Reason() const { return m_reason; }
    // Milliseconds from Watch to the end.
    qint64 EndedAfterMs() const { return m_endedAfter; }

private:
    PtyPair m_pty;
    ScopedPortList m_ports;
    QTemporaryDir m_folder;
    std::unique_ptr<TComPort> m_port;
    std::unique_ptr<TTransferBinding> m_binding;
    QByteArray m_shown;
    std::optional<TTransfer::TEnd> m_end;
    QString m_reason;
    qint64 m_endedAfter = -1;
    std::chrono::steady_clock::time_point m_watched;
};

// A program of lrzsz run as the far end of the line. Its standard input and output are a
// socket that a thread joins to the master side, as a device's UART would be joined: the
// program cannot reach the pseudo-terminal's settings (which it would change and flush, since
// the pair shares them with the port under test).
class FarSide {
public:
    FarSide(int masterFd, const QString &program, const QStringList &arguments,
            const QString &folder);
    ~FarSide();
    // Whether it ended (collected without waiting) and how.
    bool Ended();
    int ExitStatus() const { return m_status; }
    void Kill();
    pid_t Pid() const { return m_pid; }
    // What it wrote to its standard error.
    QByteArray Errors() const;

private:
    void Relay();

    pid_t m_pid = -1;
    int m_status = -1;
    QString m_errors;
    int m_master = -1;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_relay;
};

// Whether lrzsz's programs are installed (the protocol tests need them).
bool HaveLrzsz();
