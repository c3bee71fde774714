#pragma once

// Values as gnumeric gives them, compared with ours by the reading tests of both formats.

#include <QDate>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>

namespace wbtest {

// Our ISO date text back to a serial, computed here with QDate so the check does not lean
// on the engine's own calendar code.
inline bool serialFromIso(const QString& text, bool date1904, double& serial)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^(?:(\d{4})-(\d{2})-(\d{2}))?(?: ?(\d{2}):(\d{2}):(\d{2}))?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch() || text.isEmpty())
        return false;
    double days = 0;
    if (!m.captured(1).isEmpty()) {
        const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
        if (!date1904 && y == 1900 && mo == 1 && d == 0)
            days = 0;
        else if (!date1904 && y == 1900 && mo == 2 && d == 29)
            days = 60;
        else {
            const QDate date(y, mo, d);
            if (!date.isValid())
                return false;
            if (date1904) {
                days = QDate(1904, 1, 1).daysTo(date);
            } else {
                days = QDate(1899, 12, 30).daysTo(date);
                if (date < QDate(1900, 3, 1))
                    days -= 1; // the 1900 system counts a 29 February
            }
        }
    }
    if (!m.captured(4).isEmpty())
        days += (m.captured(4).toInt() * 3600 + m.captured(5).toInt() * 60 + m.captured(6).toInt()) / 86400.0;
    serial = days;
    return true;
}

// Numbers: we print 15 significant digits (General), gnumeric the shortest exact form; equal
// within the last bits.
inline bool sameNumber(double a, double b)
{
    if (a == b)
        return true;
    return std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b)) + 1e-300;
}

} // namespace wbtest
