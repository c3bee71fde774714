#pragma once

// Values as gnumeric gives them, compared with ours by the reading tests of both formats: one
// comparison, so a rule learnt on one format holds for the other.

#include "Ssconvert.h"

#include "workbook/CellText.h"
#include "workbook/Workbook.h"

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

// gnumeric computes some formulas again instead of showing the result saved in the file:
// volatile functions, functions it does not have (an error or a blank), formulas saved without
// a result. We show the saved result, as the spreadsheet does when it opens the file.
inline bool gnumericRecalculated(const workbook::Cell* ours, const testsupport::SsCell& theirs)
{
    static const QRegularExpression
        volatileCall(QStringLiteral(R"(\b(NOW|TODAY|RAND|RANDBETWEEN|INFO|CELL|OFFSET|INDIRECT)\s*\()"),
                     QRegularExpression::CaseInsensitiveOption);
    if (!theirs.formula)
        return false;
    if (volatileCall.match(theirs.expression).hasMatch())
        return true;
    const QString v = theirs.csvValue;
    if (v.isEmpty() || v.startsWith(QLatin1Char('#')) || v == QLatin1String("Unimplemented"))
        return true;
    // Members of an array formula saved without results have no cell of their own in the file.
    if (!ours && theirs.expression.isEmpty())
        return true;
    return ours && ours->formula && ours->kind == workbook::CellKind::Empty;
}

// gnumeric leaves the escapes of the .xlsx format ("_x000D_" for a carriage return) as they are
// written; Excel, and we, read them as the characters they stand for.
inline QString resolveXlsxEscapes(const QString& s)
{
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    int from = 0;
    for (auto it = escape.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        out += s.mid(from, m.capturedStart() - from);
        out += QChar(static_cast<char16_t>(m.captured(1).toUInt(nullptr, 16)));
        from = m.capturedEnd();
    }
    return out + s.mid(from);
}

enum class Format { Xls, Xlsx };

// Compares one cell of ours with gnumeric's reading of the same address: an empty string when
// they agree, else a description.
inline QString compareCell(const workbook::Workbook& book, const workbook::Cell* ours,
                           const testsupport::SsCell* theirs, Format format)
{
    using workbook::CellKind;
    const QString ourText = ours ? QString::fromStdString(book.text(*ours)) : QString();
    if (theirs && gnumericRecalculated(ours, *theirs))
        return QString();
    if (!theirs)
        return ourText.isEmpty() ? QString() : QStringLiteral("we read \"%1\", ssconvert nothing").arg(ourText);
    const bool formula = theirs->formula;
    const QString value = formula ? theirs->csvValue : theirs->value;
    if (!ours)
        return value.isEmpty() ? QString() : QStringLiteral("ssconvert reads \"%1\", we nothing").arg(value);

    switch (ours->kind) {
    case CellKind::Number: {
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (ok && sameNumber(ourText.toDouble(), v))
            return QString();
        break;
    }
    case CellKind::Date: {
        // We print ISO text where gnumeric keeps the serial: compared as serials. A date format
        // gnumeric does not take for one leaves the number, which reads as ours in General.
        bool ok = false;
        const double v = value.toDouble(&ok);
        double serial = 0;
        if (ok && serialFromIso(ourText, book.date1904, serial) && std::fabs(serial - v) <= 0.5 / 86400 + 1e-9)
            return QString();
        if (ok && ourText == QString::fromStdString(workbook::formatGeneral(v)))
            return QString();
        break;
    }
    case CellKind::Text:
    case CellKind::Boolean:
    case CellKind::Error:
    case CellKind::Empty:
        if (ourText == value)
            return QString();
        if (format == Format::Xlsx) {
            if (ourText == resolveXlsxEscapes(value))
                return QString();
            // gnumeric shows an error it does not know with quotes around it (#"#SPILL!").
            if (theirs->valueType == 50 && value == QStringLiteral("#\"%1\"").arg(ourText))
                return QString();
        }
        break;
    }
    return QStringLiteral("we read \"%1\" (kind %2), ssconvert \"%3\" (type %4%5)")
        .arg(ourText)
        .arg(static_cast<int>(ours->kind))
        .arg(value)
        .arg(theirs->valueType)
        .arg(formula ? QStringLiteral(", formula ") + theirs->expression : QString());
}

} // namespace wbtest
