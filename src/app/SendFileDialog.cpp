/*
 * Builds two dialogs that only collect a choice; neither opens the file nor starts a transfer. In
 * the send dialog, the handlers are connected once the controls exist, and from then on each
 * toggle or edit of the wait text runs UpdateEnabled, which greys out what does not apply and asks
 * Problem whether O.K. may be pressed. Choice then reads the controls as they stand, so it must be
 * called while the dialog still exists. The receive dialog has no invalid state and just maps its
 * checked button to a protocol.
 */
#include "SendFileDialog.h"

#include "SendText.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>


namespace {

// The range is set before the value because a spin box clamps its value to the current range: with
// the default upper bound of 99, a start value of 5000 would end up as 99.
QSpinBox *MakeSpin(int most, int value, QWidget *parent) {
    auto *spin = new QSpinBox(parent);
    spin->setRange(0, most);
    spin->setValue(value);
    spin->setSuffix(QStringLiteral(" ms"));
    return spin;
}

} // namespace

// The C locale keeps the text the same whatever the user's locale is. From 1024 on a rounded size
// in binary units follows, so 1536 adds " (1.5 KiB)"; below that it would only repeat the byte
// count.
QString TSendFileDialog::SizeText(qint64 size) {
    const QLocale c = QLocale::c();
    QString text = QStringLiteral("%1 bytes").arg(c.toString(size));
    if (size >= 1024) {
        text += QStringLiteral(" (%1)").arg(c.formattedDataSize(size, 1, QLocale::DataSizeIecFormat));
    }
    return text;
}

// The file at path is not opened; path and size are only displayed. Every control is a child of
// the dialog or of one of its group boxes, so Qt frees them with it.
TSendFileDialog::TSendFileDialog(const QString &path, qint64 size, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Send file"));
    auto *layout = new QVBoxLayout(this);
    // The label shows rich text, so the name and folder are escaped; otherwise a "<" or "&" in a
    // file name would be read as markup. The three values go into one arg call, so a "%2" inside a
    // file name is not taken for a placeholder.
    auto *file = new QLabel(QStringLiteral("<b>%1</b><br>%2<br>%3")
                                .arg(QFileInfo(path).fileName().toHtmlEscaped(),
                                     QDir::toNativeSeparators(QFileInfo(path).absolutePath())
                                         .toHtmlEscaped(),
                                     SizeText(size)),
                            this);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file);

    auto *how = new QGroupBox(QStringLiteral("How"), this);
    auto *howLayout = new QGridLayout(how);
    // Radio buttons exclude each other among those with the same parent. These five belong to this
    // box and the four pacing buttons to the next one, so one of each set stays checked
    // independently of the other.
    m_raw = new QRadioButton(QStringLiteral("&Raw (the file's bytes as they are)"), how);
    m_xmodem = new QRadioButton(QStringLiteral("&XMODEM"), how);
    m_xmodem1k = new QRadioButton(QStringLiteral("XMODEM-&1K"), how);
    m_ymodem = new QRadioButton(QStringLiteral("&YMODEM"), how);
    m_zmodem = new QRadioButton(QStringLiteral("&ZMODEM"), how);
    m_raw->setChecked(true);
    howLayout->addWidget(m_raw, 0, 0, 1, 2);
    howLayout->addWidget(m_xmodem, 1, 0);
    howLayout->addWidget(m_xmodem1k, 1, 1);
    howLayout->addWidget(m_ymodem, 2, 0);
    howLayout->addWidget(m_zmodem, 2, 1);
    layout->addWidget(how);

    auto *pacing = new QGroupBox(QStringLiteral("Raw pacing"), this);
    auto *pacingLayout = new QGridLayout(pacing);
    m_flatOut = new QRadioButton(QStringLiteral("As &fast as the line takes it"), pacing);
    m_perByte = new QRadioButton(QStringLiteral("Pause after each &byte"), pacing);
    m_perLine = new QRadioButton(QStringLiteral("Pause after each &line"), pacing);
    m_wait = new QRadioButton(QStringLiteral("&Wait after each line for"), pacing);
    m_flatOut->setChecked(true);
    m_byteDelay = MakeSpin(1000, 10, pacing);
    m_lineDelay = MakeSpin(10000, 100, pacing);
    // The start text is not empty, so picking the wait button does not block O.K. at once.
    m_waitText = new QLineEdit(QStringLiteral("> "), pacing);
    m_waitText->setToolTip(QStringLiteral(
        "The text the device sends when it is ready, in the send box's language: "
        "^M for a control character, ~0D or {0D 0A} for bytes"));
    m_timeout = MakeSpin(600000, 5000, pacing);
    // MakeSpin starts its range at 0; raising the minimum gives 100 to 600000 ms, so a wait can't
    // be given a zero timeout.
    m_timeout->setMinimum(100);
    m_timeout->setPrefix(QStringLiteral("at most "));
    pacingLayout->addWidget(m_flatOut, 0, 0, 1, 2);
    pacingLayout->addWidget(m_perByte, 1, 0);
    pacingLayout->addWidget(m_byteDelay, 1, 1);
    pacingLayout->addWidget(m_perLine, 2, 0);
    pacingLayout->addWidget(m_lineDelay, 2, 1);
    pacingLayout->addWidget(m_wait, 3, 0);
    pacingLayout->addWidget(m_waitText, 3, 1);
    pacingLayout->addWidget(m_timeout, 4, 1);
    layout->addWidget(pacing);

    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("&O.K."), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    // QDialog::accept is virtual, so this connection ends in the override below and its check of
    // Problem.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected only now because UpdateEnabled touches controls from the whole dialog, m_ok
    // included; a toggle during construction would have met null pointers. Changing a choice
    // toggles two buttons, so the slot runs twice, which is harmless as it only recomputes the
    // state.
    for (QRadioButton *button :
         {m_raw, m_xmodem, m_xmodem1k, m_ymodem, m_zmodem, m_flatOut, m_perByte, m_perLine, m_wait}) {
        connect(button, &QRadioButton::toggled, this, &TSendFileDialog::UpdateEnabled);
    }
    connect(m_waitText, &QLineEdit::textChanged, this, &TSendFileDialog::UpdateEnabled);
    // The setChecked calls above ran before the connections, so the first state has to be worked
    // out by hand.
    UpdateEnabled();
}

// There is no default label, so a compiler that checks switches over enums can point out a value
// added later. At run time such a value would get the ZMODEM button.
QRadioButton *TSendFileDialog::ProtocolButton(TFileProtocol protocol) const {
    switch (protocol) {
    case TFileProtocol::Xmodem:
        return m_xmodem;
    case TFileProtocol::Xmodem1K:
        return m_xmodem1k;
    case TFileProtocol::Ymodem:
        return m_ymodem;
    case TFileProtocol::Zmodem:
        break;
    }
    return m_zmodem;
}

// Built like ProtocolButton; a mode without a case of its own would get the wait button.
QRadioButton *TSendFileDialog::PacingButton(TRawPacing::TMode mode) const {
    switch (mode) {
    case TRawPacing::TMode::FlatOut:
        return m_flatOut;
    case TRawPacing::TMode::ByteDelay:
        return m_perByte;
    case TRawPacing::TMode::LineDelay:
        return m_perLine;
    case TRawPacing::TMode::WaitForText:
        break;
    }
    return m_wait;
}

// Recomputes everything from the radio buttons and keeps no state. Disabling leaves checks and
// values alone, so going from raw to a protocol and back brings the earlier pacing back.
void TSendFileDialog::UpdateEnabled() {
    const bool raw = m_raw->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{m_flatOut, m_perByte, m_perLine, m_wait}) {
        w->setEnabled(raw);
    }
    m_byteDelay->setEnabled(raw && m_perByte->isChecked());
    m_lineDelay->setEnabled(raw && m_perLine->isChecked());
    m_waitText->setEnabled(raw && m_wait->isChecked());
    m_timeout->setEnabled(raw && m_wait->isChecked());
    const QString problem = Problem();
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    m_ok->setEnabled(problem.isEmpty());
}

// Tests the parsed text, since that is what Choice hands on as the prompt. An empty wait text
// matters only while both raw and wait are checked: with XMODEM picked, the same empty box is no
// problem.
QString TSendFileDialog::Problem() const {
    if (m_raw->isChecked() && m_wait->isChecked() &&
        ParseSendText(m_waitText->text().toStdString()).empty()) {
        return QStringLiteral("Give the text to wait for.");
    }
    return QString();
}

// Does not check Problem. With a protocol it returns before the pacing is read, so Pacing keeps
// its initial values even if a pacing button is still checked behind the disabled box.
TSendFileChoice TSendFileDialog::Choice() const {
    TSendFileChoice choice;
    if (!m_raw->isChecked()) {
        for (const TFileProtocol protocol : {TFileProtocol::Xmodem, TFileProtocol::Xmodem1K,
                                             TFileProtocol::Ymodem, TFileProtocol::Zmodem}) {
            if (ProtocolButton(protocol)->isChecked()) {
                choice.Protocol = protocol;
            }
        }
        return choice;
    }
    using TMode = TRawPacing::TMode;
    // Flat out has no branch: Pacing stays as TRawPacing initialises it, and this relies on that
    // default meaning no pause.
    if (m_perByte->isChecked()) {
        choice.Pacing.Mode = TMode::ByteDelay;
        choice.Pacing.DelayMs = m_byteDelay->value();
    } else if (m_perLine->isChecked()) {
        choice.Pacing.Mode = TMode::LineDelay;
        choice.Pacing.DelayMs = m_lineDelay->value();
    } else if (m_wait->isChecked()) {
        choice.Pacing.Mode = TMode::WaitForText;
        // The text as the device sends it; date fields make no sense here but do no harm.
        choice.Pacing.Prompt = ParseSendText(m_waitText->text().toStdString());
        choice.Pacing.TimeoutMs = m_timeout->value();
    }
    return choice;
}

// The disabled O.K. button already stops a click; this also covers a direct call of accept. On a
// problem the dialog stays open and accepted is not emitted.
void TSendFileDialog::accept() {
    if (!Problem().isEmpty()) {
        return;
    }
    QDialog::accept();
}

// One button is checked from the start and exclusivity keeps it so, hence O.K. needs no check
// here.
TReceiveFileDialog::TReceiveFileDialog(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Receive file"));
    auto *layout = new QVBoxLayout(this);
    auto *how = new QGroupBox(QStringLiteral("Protocol"), this);
    auto *howLayout = new QVBoxLayout(how);
    m_xmodem = new QRadioButton(QStringLiteral("&XMODEM (into a file you name next)"), how);
    m_ymodem = new QRadioButton(QStringLiteral("&YMODEM (into a folder you pick next)"), how);
    m_zmodem = new QRadioButton(QStringLiteral("&ZMODEM (into a folder you pick next)"), how);
    m_zmodem->setChecked(true);
    howLayout->addWidget(m_xmodem);
    howLayout->addWidget(m_ymodem);
    howLayout->addWidget(m_zmodem);
    layout->addWidget(how);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("&O.K."), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// ZMODEM is the answer whenever neither of the other two is checked.
TFileProtocol TReceiveFileDialog::Protocol() const {
    return m_xmodem->isChecked() ? TFileProtocol::Xmodem
           : m_ymodem->isChecked() ? TFileProtocol::Ymodem
                                   : TFileProtocol::Zmodem;
}

// A protocol this dialog does not offer, such as XMODEM-1K, gets the ZMODEM button.
QRadioButton *TReceiveFileDialog::ProtocolButton(TFileProtocol protocol) const {
    return protocol == TFileProtocol::Xmodem ? m_xmodem
           : protocol == TFileProtocol::Ymodem ? m_ymodem
                                               : m_zmodem;
}
