/*
 * Builds a dialog with one number box and leaves judging the text to a TNumberEntry, which gets
 * the box, the range line and the OK button. Length() turns its optional value into a plain
 * number, and accept() closes the dialog and emits LengthChosen only when that number is not 0.
 */
#include "BreakLengthDialog.h"

#include "NumberEntry.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TBreakLengthDialog::TBreakLengthDialog(int min, int max, int length, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Send break"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Break &length in milliseconds:"), this);
    layout->addWidget(label);
    edtLength = new QLineEdit(QString::number(length), this);
    edtLength->selectAll();
    label->setBuddy(edtLength);
    layout->addWidget(edtLength);
    labRange = new QLabel(this);
    layout->addWidget(labRange);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // accept is virtual, so this connection reaches the override below.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_entry = new TNumberEntry(edtLength, labRange, buttons->button(QDialogButtonBox::Ok), min, max,
                               QStringLiteral("ms"), this);
    setFocusProxy(edtLength);
    edtLength->setFocus(Qt::OtherFocusReason);
}

// 0 stands for "no value", so `min` has to be above 0 for each accepted length to be told from a
// refused text.
int TBreakLengthDialog::Length() const {
    const std::optional<std::int64_t> length = m_entry->Value();
    return length ? static_cast<int>(*length) : 0;
}

void TBreakLengthDialog::accept() {
    // A text the box does not take keeps the dialog open; the line under the box says why.
    const int length = Length();
    if (length == 0) {
        edtLength->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
    // Emitted after closing, so receivers find the dialog already finished.
    emit LengthChosen(length);
}
