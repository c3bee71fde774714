#include "SelectGuard.h"

namespace platform {

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('#');
}

bool at(const QString& s, int i, char c) { return i >= 0 && i < s.size() && s.at(i) == QLatin1Char(c); }

QString notASelect(const QString& sql)
{
    return QStringLiteral("Only SELECT statements are sent to this database (the connection is read-only); refused: %1")
        .arg(sql.simplified().left(80));
}

QString ambiguous(const QString& what)
{
    return QStringLiteral("The statement holds %1, which the servers read differently; it is not sent.").arg(what);
}

QString unterminated(const QString& what) { return QStringLiteral("The statement leaves %1 open; it is not sent.").arg(what); }

// From the quote at `i`, past the closing one (a doubled quote stands for itself). Sets
// `problem` and returns -1 when the quoting is left open or, for literals, when a backslash
// stands before a quote: an escape to some servers, to others the end of the text.
int pastQuoted(const QString& s, int i, QChar quote, bool literal, QString& problem)
{
    const int n = s.size();
    for (int j = i + 1; j < n; ++j) {
        const QChar c = s.at(j);
        if (literal && c == QLatin1Char('\\') && j + 1 < n && s.at(j + 1) == quote) {
            problem = ambiguous(QStringLiteral("a literal with a backslash before a quote (\\')"));
            return -1;
        }
        if (c == quote) {
            if (j + 1 < n && s.at(j + 1) == quote) {
                ++j;
                continue;
            }
            return j + 1;
        }
    }
    problem = unterminated(literal ? QStringLiteral("a literal (')") : QStringLiteral("a quoted name (\")"));
    return -1;
}

} // namespace

QString selectGuardProblem(const QString& sql)
{
    const int n = sql.size();
    bool seenSelect = false;
    bool ended = false; // a ';' has been read outside quotes and comments
    for (int i = 0; i < n;) {
        const QChar c = sql.at(i);
        if (c.unicode() == 0)
            return QStringLiteral("The statement holds a NUL character; it is not sent.");
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('-') && at(sql, i + 1, '-')) {
            // To the end of the line; a CR ends it too, as it does for some servers.
            while (i < n && sql.at(i) != QLatin1Char('\n') && sql.at(i) != QLatin1Char('\r'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && at(sql, i + 1, '*')) {
            const int end = sql.indexOf(QLatin1String("*/"), i + 2);
            const int inner = sql.indexOf(QLatin1String("/*"), i + 2);
            if (end < 0)
                return unterminated(QStringLiteral("a comment (/*)"));
            if (inner >= 0 && inner < end)
                return ambiguous(QStringLiteral("a comment opened inside a comment (/* /*)"));
            i = end + 2;
            continue;
        }

        // Anything else belongs to a statement.
        if (ended)
            return QStringLiteral("Only one SELECT statement is sent at a time, and more follows \";\"; it is not sent.");
        if (c == QLatin1Char(';')) {
            if (!seenSelect)
                return notASelect(sql);
            ended = true;
            ++i;
            continue;
        }
        if (!seenSelect) {
            if (c == QLatin1Char('(')) {
                ++i;
                continue;
            }
            int e = i;
            while (e < n && isWordChar(sql.at(e)))
                ++e;
            if (sql.mid(i, e - i).compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0)
                return notASelect(sql);
            seenSelect = true;
            i = e;
            continue;
        }

        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            QString problem;
            i = pastQuoted(sql, i, c, c == QLatin1Char('\''), problem);
            if (i < 0)
                return problem;
            continue;
        }
        if (c == QLatin1Char('$') && !(i + 1 < n && sql.at(i + 1).isDigit()))
            return ambiguous(QStringLiteral("dollar quoting ($$ or $tag$)"));
        if (isWordChar(c)) {
            int e = i;
            while (e < n && isWordChar(sql.at(e)))
                ++e;
            const QString word = sql.mid(i, e - i);
            if (word.compare(QLatin1String("INTO"), Qt::CaseInsensitive) == 0)
                return QStringLiteral("SELECT ... INTO writes to the database, and this connection is read-only; it is not sent.");
            if (at(sql, e, '\'')
                && (word.compare(QLatin1String("Q"), Qt::CaseInsensitive) == 0
                    || word.compare(QLatin1String("NQ"), Qt::CaseInsensitive) == 0))
                return ambiguous(QStringLiteral("Oracle's q'...' quoting"));
            i = e;
            continue;
        }
        ++i;
    }
    if (!seenSelect)
        return notASelect(sql);
    return QString();
}

} // namespace platform
