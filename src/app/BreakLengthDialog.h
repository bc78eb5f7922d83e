#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class TNumberEntry;

// The small dialog behind the break submenu's "Other length…": one box for the break's length
// in milliseconds, the line under it saying what it takes (and why a text is refused). O.K. is
// enabled only for a length it takes as typed; LengthChosen carries it.
class TBreakLengthDialog : public QDialog {
    Q_OBJECT

public:
    // `min` and `max` are the lengths the port takes; `length` is shown to start with.
    TBreakLengthDialog(int min, int max, int length, QWidget *parent = nullptr);

    // The length in the box, or 0 while the box does not hold one the port takes.
    int Length() const;

    void accept() override;

    QLineEdit *edtLength = nullptr;
    QLabel *labRange = nullptr;
    QDialogButtonBox *buttons = nullptr;

signals:
    void LengthChosen(int milliseconds);

private:
    TNumberEntry *m_entry = nullptr;
};
