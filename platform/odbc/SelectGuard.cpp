#include "SelectGuard.h"

namespace platform {

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('#');
}

// Skips whitespace and comments from `i`; returns the new position.
int skipBlank(const QString& s, int i)
{
    const int n = s.size();
    for (;;) {
        while (i < n && s.at(i).isSpace())
            ++i;
        if (i + 1 < n && s.at(i) == QLatin1Char('-') && s.at(i + 1) == QLatin1Char('-')) {
            while (i < n && s.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (i + 1 < n && s.at(i) == QLatin1Char('/') && s.at(i + 1) == QLatin1Char('*')) {
            int end = s.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            continue;
        }
        return i;
    }
}

} // namespace

QString selectGuardProblem(const QString& sql)
{
    const int n = sql.size();
    int i = skipBlank(sql, 0);
    while (i < n && sql.at(i) == QLatin1Char('('))
        i = skipBlank(sql, i + 1);
    int wordEnd = i;
    while (wordEnd < n && isWordChar(sql.at(wordEnd)))
        ++wordEnd;
    if (sql.mid(i, wordEnd - i).compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("Only SELECT statements are sent to this database (the connection is "
                              "read-only); refused: %1")
            .arg(sql.simplified().left(80));

    const int semi = sql.indexOf(QLatin1Char(';'));
    if (semi >= 0 && skipBlank(sql, semi + 1) < n)
        return QStringLiteral("Only a single SELECT statement may be sent at a time; this text "
                              "holds more after a \";\".");

    // Words outside quotes: INTO turns a SELECT into a table creation on some servers.
    for (int p = wordEnd; p < n;) {
        const QChar c = sql.at(p);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int q = p + 1;
            while (q < n) {
                if (sql.at(q) == c) {
                    if (q + 1 < n && sql.at(q + 1) == c) {
                        q += 2;
                        continue;
                    }
                    break;
                }
                ++q;
            }
            p = q + 1;
            continue;
        }
        if ((c == QLatin1Char('-') && p + 1 < n && sql.at(p + 1) == QLatin1Char('-'))
            || (c == QLatin1Char('/') && p + 1 < n && sql.at(p + 1) == QLatin1Char('*'))) {
            p = skipBlank(sql, p);
            continue;
        }
        if (isWordChar(c)) {
            int e = p;
            while (e < n && isWordChar(sql.at(e)))
                ++e;
            if (sql.mid(p, e - p).compare(QLatin1String("INTO"), Qt::CaseInsensitive) == 0)
                return QStringLiteral("SELECT ... INTO would write to the database; the connection "
                                      "is read-only.");
            p = e;
            continue;
        }
        ++p;
    }
    return QString();
}

} // namespace platform
