#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class TNumberEntry;

// The small dialog behind the Baud group's "Other rate…": one editable box that lists the
// standard rates above the dialog's own items and takes any rate from MinRate to MaxRate typed
// into it, exactly as typed. The line under the box says what it takes (and why a text is
// refused); O.K. is enabled only for a rate it takes. Enter confirms, Escape cancels; the
// keyboard focus starts in the box.
class TOtherRateDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr std::int32_t MinRate = 50;
    static constexpr std::int32_t MaxRate = 4000000;
    // The rates the box lists, in order.
    static const QList<std::int32_t> &ListedRates();

    // `rate` is shown in the box to start with (0 shows the first listed rate).
    explicit TOtherRateDialog(std::int32_t rate, QWidget *parent = nullptr);

    // The rate in the box, or 0 when the box does not hold one from MinRate to MaxRate.
    std::int32_t Rate() const;

    void accept() override;

    QComboBox *cboRate = nullptr;
    QLabel *labRange = nullptr;
    QDialogButtonBox *buttons = nullptr;

private:
    TNumberEntry *m_entry = nullptr;
};
