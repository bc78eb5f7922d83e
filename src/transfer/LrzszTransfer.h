#pragma once

#include "IncomingNames.h"
#include "ReceiveFolder.h"
#include "Transfer.h"
#include "XmodemBlocks.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

enum class TFileProtocol { Xmodem, Xmodem1K, Ymodem, Zmodem };

// A file sent or received with XMODEM, YMODEM or ZMODEM by lrzsz's programs (sx, sb, sz and
// rx, rb, rz). The program's standard input and output are one end of a socket pair joined to
// the port: what it writes is read only as the port has room (so a sender that streams is held
// back by the line, not by this program's memory), what the line brings is written to it. Its
// standard error tells the progress and, at the end, why it failed.
class TLrzszTransfer : public TTransfer {
    Q_OBJECT

public:
    enum class TWay { Send, Receive };
    // Sending: `path` is the file. Receiving with XMODEM: the file to write (the protocol
    // carries no name); with YMODEM and ZMODEM: the folder the files go into.
    TLrzszTransfer(TFileProtocol protocol, TWay way, QString path, TTransferLink link,
                   QObject *parent = nullptr);
    ~TLrzszTransfer() override;

    void Start() override;
    void Cancel() override;
    void Received(const char *data, std::size_t size) override;
    void Pump() override;
    void LineGone(const QString &reason) override;
    QStringList FileLines() const override;

    // The program and its arguments.
    QString Program() const;
    QStringList Arguments() const;
    // The Debian package that holds the programs.
    static QString Package() { return QStringLiteral("lrzsz"); }
    // Where the program is, or an empty text when it is not installed (searched on PATH).
    static QString FindProgram(const QString &name);

    // Reads a progress report of the programs ("Bytes Sent:   1024/ 300000 ...",
    // "Bytes received: 2048/ 4096 ...", "Xmodem sectors/kbytes sent:  16/ 2k"): the bytes moved
    // and the size (-1 when not told). Sectors are 128 bytes; the last may be padding.
    struct TProgress {
        qint64 Moved = 0;
        qint64 Total = -1;
    };
    static std::optional<TProgress> ParseProgress(const QString &line);

    // Once the far end has answered, a silence of this long ends the transfer as failed (the
    // programs' own time-outs and retries can take minutes). 30 s: three of XMODEM's block
    // time-outs.
    void SetSilenceLimit(int ms) { m_silenceLimitMs = ms; }
    static constexpr int DefaultSilenceLimitMs = 30000;

    // How long the program has after the interrupt before it is killed.
    static constexpr int CancelGraceMs = 50;

private:
    void ReadErrors();
    void WriteToProgram();
    void SendOwnCancel();
    void ProcessEnded(int exitCode, QProcess::ExitStatus status);
    void EndProcess();
    QString FailureReason(int exitCode) const;
    void SettleFiles(bool whole);

    TFileProtocol m_protocol;
    TWay m_way;
    QString m_path;
    QProcess *m_process = nullptr;
    // Our end of the program's standard input and output, and its watchers.
    int m_socket = -1;
    QSocketNotifier *m_readable = nullptr;
    QSocketNotifier *m_writable = nullptr;
    QByteArray m_toProgram;   // line bytes the program has not taken yet
    QByteArray m_fromProgram; // read from the program, waiting for room in the port's queue
    QTimer *m_killTimer = nullptr;
    QTimer *m_silence = nullptr;
    int m_silenceLimitMs = DefaultSilenceLimitMs;
    std::unique_ptr<TIncomingNames> m_names;
    std::unique_ptr<TXmodemBlocks> m_blocks;  // XMODEM and YMODEM receives: counts what comes
    std::unique_ptr<TReceiveFolder> m_folder; // receives: where the files go
    QByteArray m_errors;                      // standard error not yet split into lines
    QString m_lastMessage;                    // the last line that was not a progress report
    bool m_cancelled = false;
    bool m_stopping = false; // interrupted: its output is dropped, our cancel follows its end
    QString m_failure;       // a failure found here (a refused name, the line gone)
};
