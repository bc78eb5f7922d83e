#pragma once

#include <QDialog>
#include <QPointer>

class QPushButton;
class TComPort;
class TRadioGroup;

// What the port setup dialog needs of the window that owns the port.
class TComPortOwner {
public:
    virtual ~TComPortOwner() = default;
    // Closes, then opens port n; returns whether the port is open now.
    virtual bool OpenPort(int n) = 0;
    virtual void ClosePort() = 0;
    virtual TComPort *ComPort() = 0;
};

// The modal dialog in which the user picks the serial port and its line settings. Clicking a
// port opens it at once; the line settings take effect when the dialog is confirmed.
class TfrmSetupComPort : public QDialog {
    Q_OBJECT

public:
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    explicit TfrmSetupComPort(TComPortOwner &owner, QWidget *parent = nullptr);

    void SelectComPort(int number);
    void SelectBaud(int baud);
    void SelectParity(int parity);
    void SelectDataBits(int index);
    void SelectStopBits(int stopBits);

    void reject() override;

    TRadioGroup *radComPort = nullptr;
    TRadioGroup *radBaud = nullptr;
    TRadioGroup *radDatabits = nullptr;
    TRadioGroup *radParity = nullptr;
    TRadioGroup *radStopBits = nullptr;
    QPushButton *btnConfirm = nullptr;
    QPushButton *Button1 = nullptr;

private:
    void FormCreate();
    void radComPortClick();
    void btnConfirmClick();
    void UpdatePortToolTips(int failedNumber, const QString &reason);
    void OpeningFailed(int number);
    void OpeningDone();

    TComPortOwner &m_owner;
    // A port clicked here whose opening goes on (a remote server answering), and the caption
    // from before it, which comes back when the port opens.
    int m_connecting = 0;
    QString m_captionBeforeConnecting;
};
