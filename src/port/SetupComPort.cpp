#include "SetupComPort.h"

#include "ComPort.h"
#include "ErrorBox.h"
#include "OtherRateDialog.h"
#include "PortMap.h"
#include "RadioGroup.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <utility>

namespace {

// An item's text read as a number; `fallback` when it is not one.
int ItemNumber(const QString &text, int fallback) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

TfrmSetupComPort::TfrmSetupComPort(TComPortOwner &owner, QWidget *parent)
    : QDialog(parent), m_owner(owner) {
    setFixedSize(254, 443);
    // The window's small sans face: "115200" and the other items fit their columns in it.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    radComPort = new TRadioGroup(QStringLiteral("Com Port"), 5, this);
    radComPort->setGeometry(5, 5, 246, 141);
    radBaud = new TRadioGroup(QStringLiteral("Baud"), 4, this);
    radBaud->setGeometry(5, 152, 246, 91);
    radBaud->SetItems(
        {"150", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"});
    radDatabits = new TRadioGroup(QStringLiteral("Data bits"), 4, this);
    radDatabits->setGeometry(5, 247, 246, 46);
    radDatabits->SetItems({"5 bit", "6 bit", "7 bit", "8 bit"});
    radParity = new TRadioGroup(QStringLiteral("Parity"), 3, this);
    radParity->setGeometry(5, 297, 246, 61);
    radParity->SetItems({"none", "odd", "even", "mark", "space"});
    radStopBits = new TRadioGroup(QStringLiteral("Stop bits"), 3, this);
    radStopBits->setGeometry(5, 362, 246, 46);
    radStopBits->SetItems({"1", "1.5", "2"});

    btnConfirm = new QPushButton(QStringLiteral("&O.K."), this);
    btnConfirm->setGeometry(90, 412, 75, 25);
    btnConfirm->setAutoDefault(false);
    Button1 = new QPushButton(QStringLiteral("&Cancel"), this);
    Button1->setGeometry(170, 412, 75, 25);
    Button1->setAutoDefault(false);

    connect(radComPort, &TRadioGroup::Click, this, &TfrmSetupComPort::radComPortClick);
    // The Baud group's menu: the right button anywhere on it, and the menu key or Shift+F10 on
    // the item with the focus (the items pass the context-menu event on to the group).
    radBaud->installEventFilter(this);
    // Picking an item replaces a rate chosen through "Other rate…".
    connect(radBaud, &TRadioGroup::Click, this, [this] {
        m_otherRate = 0;
        ShowBaudRateTip();
    });
    connect(btnConfirm, &QPushButton::clicked, this, &TfrmSetupComPort::btnConfirmClick);
    connect(Button1, &QPushButton::clicked, this, &TfrmSetupComPort::reject);
    TComPort *port = m_owner.ComPort();
    connect(port, &TComPort::OpenChanged, this, [this](bool open) {
        if (open) {
            OpeningDone();
        }
    });
    connect(port, &TComPort::OpenFailed, this, [this] {
        if (m_connecting > 0) {
            OpeningFailed(std::exchange(m_connecting, 0));
        }
    });

    FormCreate();
}

void TfrmSetupComPort::FormCreate() {
    setWindowTitle(QStringLiteral("Serial port"));
    for (int i = 1; i <= 25; ++i) {
        radComPort->AddItem(QString::number(i));
    }
    UpdatePortToolTips(0, QString());

    // Keyboard order: port, baud, parity, data bits, stop bits, O.K., Cancel. Only each
    // group's selected item takes the Tab focus, so the chain may list every item.
    QList<QWidget *> chain;
    for (TRadioGroup *group : {radComPort, radBaud, radParity, radDatabits, radStopBits}) {
        for (int i = 0; i < group->Count(); ++i) {
            chain.append(group->Button(i));
        }
    }
    chain.append(btnConfirm);
    chain.append(Button1);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }

    TComPort *port = m_owner.ComPort();
    SelectComPort(port->ComNumber());
    SelectBaud(port->Baud());
    m_hardwareFlow = port->HardwareFlow();
    ShowBaudRateTip();
    SelectParity(port->Parity());
    SelectDataBits(port->DataBits() - ItemNumber(radDatabits->Item(0).left(1), 0));
    SelectStopBits(port->StopBits());
    radComPort->FocusItem();
}

void TfrmSetupComPort::SelectComPort(int number) {
    for (int i = 0; i < radComPort->Count(); ++i) {
        if (ItemNumber(radComPort->Item(i), -1) == number) {
            radComPort->SetItemIndex(i);
            return;
        }
    }
}

void TfrmSetupComPort::SelectBaud(int baud) {
    for (int i = 0; i < radBaud->Count(); ++i) {
        if (ItemNumber(radBaud->Item(i), -1) == baud) {
            radBaud->SetItemIndex(i);
            return;
        }
    }
}

void TfrmSetupComPort::SelectParity(int parity) { radParity->SetItemIndex(parity); }

void TfrmSetupComPort::SelectDataBits(int index) { radDatabits->SetItemIndex(index); }

void TfrmSetupComPort::SelectStopBits(int stopBits) {
    switch (stopBits) {
    case StopBitsOne:
        radStopBits->SetItemIndex(0);
        break;
    case StopBitsOneAndHalf:
        radStopBits->SetItemIndex(1);
        break;
    case StopBitsTwo:
        radStopBits->SetItemIndex(2);
        break;
    default:
        break;
    }
}

void TfrmSetupComPort::radComPortClick() {
    if (m_connecting > 0) {
        // Another choice ends the wait for the port clicked before.
        setWindowTitle(m_captionBeforeConnecting);
        m_connecting = 0;
    }
    if (radComPort->ItemIndex() < 0) {
        m_owner.ClosePort();
        return;
    }
    const int number = ItemNumber(radComPort->Item(radComPort->ItemIndex()), 0);
    if (m_owner.OpenPort(number)) {
        return;
    }
    if (m_owner.ComPort()->Opening()) {
        // The outcome comes later; the dialog stays usable meanwhile.
        m_connecting = number;
        m_captionBeforeConnecting = windowTitle();
        setWindowTitle(QStringLiteral("Connecting to port %1…").arg(number));
        return;
    }
    OpeningFailed(number);
}

void TfrmSetupComPort::OpeningFailed(int number) {
    setWindowTitle(QStringLiteral(" Other use ") + QString::number(number) +
                   QStringLiteral("com port!!"));
    UpdatePortToolTips(number, m_owner.ComPort()->LastOpenError());
    radComPort->SetItemIndex(-1);
    m_owner.ClosePort();
}

void TfrmSetupComPort::OpeningDone() {
    // A successful opening changes nothing in the dialog: the caption is what it was before.
    if (m_connecting > 0) {
        setWindowTitle(m_captionBeforeConnecting);
        m_connecting = 0;
    }
}

void TfrmSetupComPort::btnConfirmClick() {
    TComPort *port = m_owner.ComPort();
    TLineSettings line = port->LineSettings();
    if (radBaud->ItemIndex() >= 0) {
        line.Baud = ItemNumber(radBaud->Item(radBaud->ItemIndex()), 0);
    } else if (m_otherRate > 0) {
        line.Baud = m_otherRate;
    }
    line.HardwareFlow = m_hardwareFlow;
    if (radParity->ItemIndex() >= 0) {
        line.Parity = static_cast<TParity>(radParity->ItemIndex());
    }
    if (radDatabits->ItemIndex() >= 0) {
        line.DataBits = static_cast<std::uint16_t>(5 + radDatabits->ItemIndex());
    }
    if (radStopBits->ItemIndex() >= 0) {
        static constexpr TStopBits stopBits[] = {StopBitsOne, StopBitsOneAndHalf, StopBitsTwo};
        line.StopBits = stopBits[radStopBits->ItemIndex()];
    }
    // One change: the port's thread programs what differs once the queued bytes have gone out.
    // A value the device then refuses reaches the error box from the main window, with the
    // settings before it still in force; a port still connecting takes them when it opens.
    try {
        port->SetLineSettings(line);
    } catch (const std::exception &failure) {
        // A value no line can carry leaves the dialog open, so the user can pick another.
        ShowErrorBox(failure, this);
        return;
    }
    done(mrOk);
}

void TfrmSetupComPort::reject() {
    // Cancel gives up a port still connecting; a port that is open stays open.
    if (m_connecting > 0 && m_owner.ComPort()->Opening()) {
        m_connecting = 0;
        m_owner.ClosePort();
    }
    done(mrCancel);
}

void TfrmSetupComPort::UpdatePortToolTips(int failedNumber, const QString &reason) {
    // Read afresh, so that a device plugged in since the last showing appears now.
    const TPortMapSource source = ReadPortMap();
    for (int i = 0; i < radComPort->Count(); ++i) {
        const int number = i + 1;
        const std::optional<TPortEntry> entry =
            PortMapEntry(source.Map, static_cast<std::uint16_t>(number));
        QString tip;
        if (entry) {
            tip = entry->Description.isEmpty() ? entry->Device : entry->Description;
        } else {
            tip = QStringLiteral("No device for port %1").arg(number);
        }
        radComPort->SetItemDimmed(i, !entry || !PortEntryPresent(*entry));
        if (!source.Problem.isEmpty()) {
            tip += QStringLiteral("\n") + source.Problem;
        }
        if (number == failedNumber && !reason.isEmpty()) {
            tip += QStringLiteral("\n") + reason;
            // Only where joining the device's group would let the user in (a device of mode
            // 000, or one the user owns, is not helped by any group).
            const QString group = entry && reason.contains(QStringLiteral("Permission denied"))
                                      ? GroupGrantingAccess(entry->Device)
                                      : QString();
            if (!group.isEmpty()) {
                tip += QStringLiteral("\nTo use it you must be a member of the group that owns "
                                      "the device (%1), usually dialout.")
                           .arg(group);
            }
        }
        radComPort->Button(i)->setToolTip(tip);
    }
}

void TfrmSetupComPort::BaudMenu(const QPoint &globalAt) {
    if (m_baudMenu) {
        m_baudMenu->close();
    }
    // Shown without a loop of its own; it frees itself when closed.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("&Other rate\u2026"), this, &TfrmSetupComPort::ChooseOtherRate);
    QAction *flow = menu->addAction(QStringLiteral("&Hardware flow control (RTS/CTS)"));
    flow->setCheckable(true);
    flow->setChecked(m_hardwareFlow);
    connect(flow, &QAction::toggled, this, [this](bool on) { m_hardwareFlow = on; });
    m_baudMenu = menu;
    menu->popup(globalAt);
}

bool TfrmSetupComPort::eventFilter(QObject *watched, QEvent *event) {
    if (watched == radBaud && event->type() == QEvent::ContextMenu) {
        auto *context = static_cast<QContextMenuEvent *>(event);
        QPoint at = context->globalPos();
        // From the keyboard the menu opens below the item with the focus.
        if (context->reason() == QContextMenuEvent::Keyboard) {
            QWidget *focused = focusWidget();
            if (focused && radBaud->isAncestorOf(focused)) {
                at = focused->mapToGlobal(QPoint(0, focused->height()));
            }
        }
        BaudMenu(at);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmSetupComPort::ChooseOtherRate() {
    if (m_otherRateDialog) {
        m_otherRateDialog->raise();
        m_otherRateDialog->activateWindow();
        return;
    }
    const std::int32_t shown = m_otherRate > 0            ? m_otherRate
                               : radBaud->ItemIndex() < 0 ? m_owner.ComPort()->Baud()
                                                          : 0;
    auto *dialog = new TOtherRateDialog(shown, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { SetOtherRate(dialog->Rate()); });
    m_otherRateDialog = dialog;
    // Window-modal, without a loop of its own: the port's results still reach this dialog.
    dialog->open();
}

void TfrmSetupComPort::SetOtherRate(std::int32_t rate) {
    // A rate that is one of the items selects that item; any other clears the selection, as a
    // rate in force that is not listed does.
    for (int i = 0; i < radBaud->Count(); ++i) {
        if (ItemNumber(radBaud->Item(i), -1) == rate) {
            radBaud->SetItemIndex(i);
            return;
        }
    }
    radBaud->SetItemIndex(-1);
    m_otherRate = rate;
    ShowBaudRateTip();
}

void TfrmSetupComPort::ShowBaudRateTip() {
    // The group looks as ever; a rate that no item shows is named in its tool tip.
    const std::int32_t rate = m_otherRate > 0 ? m_otherRate : m_owner.ComPort()->Baud();
    radBaud->setToolTip(
        radBaud->ItemIndex() < 0
            ? QStringLiteral("%1 baud (another rate: right button or the menu key)").arg(rate)
            : QStringLiteral("Other rates and hardware flow control: right "
                             "button or the menu key"));
}
