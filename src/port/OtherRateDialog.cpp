#include "OtherRateDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QIntValidator>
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
    auto *label =
        new QLabel(QStringLiteral("&Baud rate (%1 to %2):").arg(MinRate).arg(MaxRate), this);
    layout->addWidget(label);
    cboRate = new QComboBox(this);
    cboRate->setEditable(true);
    // The box's list stays as it is: a typed rate is taken, not added to it.
    cboRate->setInsertPolicy(QComboBox::NoInsert);
    for (const std::int32_t listed : ListedRates()) {
        cboRate->addItem(QString::number(listed));
    }
    cboRate->setValidator(new QIntValidator(MinRate, MaxRate, cboRate));
    cboRate->setEditText(QString::number(rate > 0 ? rate : ListedRates().first()));
    cboRate->lineEdit()->selectAll();
    label->setBuddy(cboRate);
    layout->addWidget(cboRate);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setFocusProxy(cboRate);
    cboRate->setFocus(Qt::OtherFocusReason);
}

std::int32_t TOtherRateDialog::Rate() const {
    bool ok = false;
    const int rate = cboRate->currentText().trimmed().toInt(&ok);
    return ok && rate >= MinRate && rate <= MaxRate ? rate : 0;
}

void TOtherRateDialog::accept() {
    // A rate out of range (a number still being typed) keeps the dialog open.
    if (Rate() == 0) {
        QApplication::beep();
        cboRate->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}
