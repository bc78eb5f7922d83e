#pragma once

#include "FileToSend.h"
#include "Transfer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <string>

class QTimer;

// How a raw send is paced.
struct TRawPacing {
    enum class TMode {
        FlatOut,     // as fast as the line takes it: the port's output queue is kept full
        ByteDelay,   // a pause after each byte
        LineDelay,   // a pause after each line
        WaitForText, // after each line, until the device sends Prompt (or TimeoutMs passes)
    };
    TMode Mode = TMode::FlatOut;
    int DelayMs = 0;
    std::string Prompt;
    int TimeoutMs = 5000;
};

// A file's bytes as they are, from its first byte to its last. A line ends after a line feed,
// or after a carriage return that no line feed follows.
class TRawSend : public TTransfer {
    Q_OBJECT

public:
    TRawSend(QString path, TRawPacing pacing, TTransferLink link, QObject *parent = nullptr);

    void Start() override;
    void Cancel() override;
    void Received(const char *data, std::size_t size) override;
    void Pump() override;
    // The bytes handed to the device: what still waits in the port's queue is not counted, so
    // a slow line's progress and time left are those of the line.
    qint64 Moved() const override;

    // Where the next line of `data` ends (the count of bytes up to and including its end), or
    // 0 when `data` holds no whole line; `more` tells whether bytes follow `data` in the file
    // (a carriage return at the end of `data` may be followed by a line feed).
    static std::size_t LineLength(const char *data, std::size_t size, bool more);

private:
    enum class TPhase { Sending, Pausing, Waiting, Draining };

    void Step();
    // Makes sure the buffer holds unsent bytes; false at the end of the file (or a failure,
    // which ends the transfer).
    bool Fill();
    void WriteOut(std::size_t count);
    void Advance(std::size_t count); // count bytes of the buffer went to the line
    void PauseUntil(qint64 dueNs);
    void Finish();

    QString m_path;
    TRawPacing m_pacing;
    QFile m_file;
    TSourceFacts m_startFacts; // the file as it was when the send began
    QByteArray m_buffer;
    qsizetype m_at = 0;
    bool m_atEnd = false;
    TPhase m_phase = TPhase::Sending;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_since;
    // The time the current pause ends, counted from m_since: pauses are laid end to end from
    // their due times, so a late timer does not make the next pause start late.
    qint64 m_dueNs = 0;
    // The tail of what came while waiting for the prompt.
    std::string m_heard;
    qint64 m_lines = 0;
};
