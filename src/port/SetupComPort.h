#pragma once

#include "OtherRateDialog.h"

#include <QDialog>
#include <QMenu>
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

    // The Baud group's context menu (right button on the group, or the menu key or Shift+F10
    // on one of its items): "Other rate…" and "Hardware flow control (RTS/CTS)", shown at the
    // screen point `globalAt`.
    void BaudMenu(const QPoint &globalAt);
    // Opens the other-rate dialog (without waiting for it); the rate it gives is applied on
    // O.K. like an item.
    void ChooseOtherRate();
    TOtherRateDialog *OtherRateDialog() const { return m_otherRateDialog; }
    // A rate not among the items, chosen through "Other rate…" (0: none chosen).
    std::int32_t OtherRate() const { return m_otherRate; }
    void SetOtherRate(std::int32_t rate);
    // Hardware flow control as it goes to the port on O.K.
    bool HardwareFlow() const { return m_hardwareFlow; }
    void SetHardwareFlow(bool on) { m_hardwareFlow = on; }

    TRadioGroup *radComPort = nullptr;
    TRadioGroup *radBaud = nullptr;
    TRadioGroup *radDatabits = nullptr;
    TRadioGroup *radParity = nullptr;
    TRadioGroup *radStopBits = nullptr;
    QPushButton *btnConfirm = nullptr;
    QPushButton *Button1 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void radComPortClick();
    void btnConfirmClick();
    void UpdatePortToolTips(int failedNumber, const QString &reason);
    void OpeningFailed(int number);
    void OpeningDone();

    void ShowBaudRateTip();

    TComPortOwner &m_owner;
    std::int32_t m_otherRate = 0;
    bool m_hardwareFlow = false;
    QPointer<QMenu> m_baudMenu;
    QPointer<TOtherRateDialog> m_otherRateDialog;
    // A port clicked here whose opening goes on (a remote server answering), and the caption
    // from before it, which comes back when the port opens.
    int m_connecting = 0;
    QString m_captionBeforeConnecting;
};
