#include "NumberEntry.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

namespace {

// More digits than this cannot be in any range the boxes use; they are too big without being
// read as a number (which would overflow).
constexpr qsizetype MaxDigits = 18;

} // namespace

QString TNumberEntry::RangeWords(std::int64_t min, std::int64_t max, const QString &unit) {
    return QStringLiteral("%1 to %2 %3").arg(min).arg(max).arg(unit);
}

TNumberEntry::TVerdict TNumberEntry::Check(const QString &text, std::int64_t min, std::int64_t max,
                                           const QString &unit) {
    const QString range = RangeWords(min, max, unit);
    // Blanks around the digits change no number; anything else between them does, so it is
    // refused rather than skipped.
    const QString digits = text.trimmed();
    if (digits.isEmpty()) {
        return {std::nullopt, QStringLiteral("Type a number: ") + range};
    }
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return {std::nullopt, QStringLiteral("Digits only: ") + range};
        }
    }
    qsizetype first = 0;
    while (first + 1 < digits.size() && digits[first] == QLatin1Char('0')) {
        ++first;
    }
    if (digits.size() - first > MaxDigits) {
        return {std::nullopt, QStringLiteral("Too large: ") + range};
    }
    const std::int64_t value = digits.mid(first).toLongLong();
    if (value < min) {
        return {std::nullopt, QStringLiteral("Too small: ") + range};
    }
    if (value > max) {
        return {std::nullopt, QStringLiteral("Too large: ") + range};
    }
    return {value, range};
}

TNumberEntry::TNumberEntry(QLineEdit *box, QLabel *hint, QAbstractButton *ok, std::int64_t min,
                           std::int64_t max, QString unit, QObject *parent)
    : QObject(parent), m_box(box), m_hint(hint), m_ok(ok), m_min(min), m_max(max),
      m_unit(std::move(unit)) {
    connect(box, &QLineEdit::textChanged, this, &TNumberEntry::Update);
    Update();
}

std::optional<std::int64_t> TNumberEntry::Value() const {
    if (!m_box) {
        return std::nullopt;
    }
    return Check(m_box->text(), m_min, m_max, m_unit).Value;
}

void TNumberEntry::Update() {
    if (!m_box) {
        return;
    }
    const TVerdict verdict = Check(m_box->text(), m_min, m_max, m_unit);
    if (m_hint) {
        m_hint->setText(verdict.Words);
    }
    // A screen reader reads the same words with the box.
    m_box->setAccessibleDescription(verdict.Words);
    if (m_ok) {
        m_ok->setEnabled(verdict.Value.has_value());
    }
}
