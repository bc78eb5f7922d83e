#pragma once

#include "LrzszTransfer.h"
#include "RawSend.h"

#include <QDialog>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// How a file is to go: raw with a pacing, or by one of the protocols.
struct TSendFileChoice {
    std::optional<TFileProtocol> Protocol; // none: raw
    TRawPacing Pacing;
};

// Asks how a file is sent: names the file and its size, offers raw (with its pacing) and the
// four protocols. O.K. (the default button) starts, Cancel or Escape sends nothing. The wait
// text is written in the send box's escape language.
class TSendFileDialog : public QDialog {
    Q_OBJECT

public:
    TSendFileDialog(const QString &path, qint64 size, QWidget *parent = nullptr);

    // The choice as the controls stand.
    TSendFileChoice Choice() const;
    // Whether the choice can be taken (a wait needs a text); the text of what is missing else.
    QString Problem() const;

    QRadioButton *RawButton() const { return m_raw; }
    QRadioButton *ProtocolButton(TFileProtocol protocol) const;
    QRadioButton *PacingButton(TRawPacing::TMode mode) const;
    QSpinBox *ByteDelay() const { return m_byteDelay; }
    QSpinBox *LineDelay() const { return m_lineDelay; }
    QLineEdit *WaitText() const { return m_waitText; }
    QSpinBox *WaitTimeout() const { return m_timeout; }
    QPushButton *OkButton() const { return m_ok; }

    // "1,048,576 bytes (1.0 MiB)"
    static QString SizeText(qint64 size);

    void accept() override;

private:
    void UpdateEnabled();

    QRadioButton *m_raw = nullptr;
    QRadioButton *m_xmodem = nullptr;
    QRadioButton *m_xmodem1k = nullptr;
    QRadioButton *m_ymodem = nullptr;
    QRadioButton *m_zmodem = nullptr;
    QRadioButton *m_flatOut = nullptr;
    QRadioButton *m_perByte = nullptr;
    QRadioButton *m_perLine = nullptr;
    QRadioButton *m_wait = nullptr;
    QSpinBox *m_byteDelay = nullptr;
    QSpinBox *m_lineDelay = nullptr;
    QLineEdit *m_waitText = nullptr;
    QSpinBox *m_timeout = nullptr;
    QLabel *m_problem = nullptr;
    QPushButton *m_ok = nullptr;
};

// Asks which protocol a file is received with.
class TReceiveFileDialog : public QDialog {
    Q_OBJECT

public:
    explicit TReceiveFileDialog(QWidget *parent = nullptr);
    TFileProtocol Protocol() const;
    QRadioButton *ProtocolButton(TFileProtocol protocol) const;

private:
    QRadioButton *m_xmodem = nullptr;
    QRadioButton *m_ymodem = nullptr;
    QRadioButton *m_zmodem = nullptr;
};
