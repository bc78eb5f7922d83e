#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

// A box for a whole number from a range, with a line under it that says what the box takes and
// a button (O.K.) that is enabled only while the box holds such a number. The box keeps every
// character typed into it: a text that is not a number in the range is refused in words, never
// dropped or rewritten into another number.
class TNumberEntry : public QObject {
    Q_OBJECT

public:
    // What a text in the box comes to: the number it is (none when refused) and the words the
    // line under the box shows.
    struct TVerdict {
        std::optional<std::int64_t> Value;
        QString Words;
    };
    // `unit` follows the range in the words ("bits per second", "ms").
    static TVerdict Check(const QString &text, std::int64_t min, std::int64_t max,
                          const QString &unit);
    // The range as the line under the box shows it while the box holds a good number.
    static QString RangeWords(std::int64_t min, std::int64_t max, const QString &unit);

    // Watches `box` from now on, keeping `hint` and `ok` up to date; all three stay owned by
    // their dialog.
    TNumberEntry(QLineEdit *box, QLabel *hint, QAbstractButton *ok, std::int64_t min,
                 std::int64_t max, QString unit, QObject *parent);

    // The number in the box, or none while it is refused.
    std::optional<std::int64_t> Value() const;
    // Shows the verdict on the box's text now.
    void Update();

private:
    QPointer<QLineEdit> m_box;
    QPointer<QLabel> m_hint;
    QPointer<QAbstractButton> m_ok;
    std::int64_t m_min;
    std::int64_t m_max;
    QString m_unit;
};
