#include "OtherRateDialog.h"

#include "NumberEntry.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QList<std::int32_t> &TOtherRateDialog::ListedRates() {
    static const QList<std::int32_t> rates = {230400,  460800,  500000,  576000,  921600,
                                              1000000, 1152000, 1500000, 2000000, 2500000,
                                              3000000, 3500000, 4000000};
    return rates;
}

TOtherRateDialog::TOtherRateDialog(std::int32_t rate, QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Other rate"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("&Baud rate:"), this);
    layout->addWidget(label);
    cboRate = new QComboBox(this);
    cboRate->setEditable(true);
    // The box's list stays as it is: a typed rate is taken, not added to it.
    cboRate->setInsertPolicy(QComboBox::NoInsert);
    for (const std::int32_t listed : ListedRates()) {
        cboRate->addItem(QString::number(listed));
    }
    // The listed rates are offered by the box's list (Alt+Down); the box does not complete what
    // is typed, since Enter would then take the completed rate (250000 would become 2500000).
    cboRate->setCompleter(nullptr);
    cboRate->setEditText(QString::number(rate > 0 ? rate : ListedRates().first()));
    cboRate->lineEdit()->selectAll();
    label->setBuddy(cboRate);
    layout->addWidget(cboRate);
    labRange = new QLabel(this);
    layout->addWidget(labRange);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_entry = new TNumberEntry(cboRate->lineEdit(), labRange, buttons->button(QDialogButtonBox::Ok),
                               MinRate, MaxRate, QStringLiteral("bits per second"), this);
    setFocusProxy(cboRate);
    cboRate->setFocus(Qt::OtherFocusReason);
}

std::int32_t TOtherRateDialog::Rate() const {
    const std::optional<std::int64_t> rate = m_entry->Value();
    return rate ? static_cast<std::int32_t>(*rate) : 0;
}

void TOtherRateDialog::accept() {
    // A text the box does not take keeps the dialog open; the line under the box says why.
    if (Rate() == 0) {
        QApplication::beep();
        cboRate->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}
