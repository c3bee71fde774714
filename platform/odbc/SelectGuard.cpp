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
    return QStringLiteral("只能向此数据库发送 SELECT 查询语句（连接为只读），已拒绝：%1")
        .arg(sql.simplified().left(80));
}

QString ambiguous(const QString& what)
{
    return QStringLiteral("查询语句中有%1，不同数据库对它的读法不一，为安全起见不予发送。").arg(what);
}

QString unterminated(const QString& what) { return QStringLiteral("查询语句中的%1没有结束，不予发送。").arg(what); }

// From the quote at `i`, past the closing one (a doubled quote stands for itself). Sets
// `problem` and returns -1 when the quoting is left open or, for literals, when a backslash
// stands before a quote: an escape to some servers, to others the end of the text.
int pastQuoted(const QString& s, int i, QChar quote, bool literal, QString& problem)
{
    const int n = s.size();
    for (int j = i + 1; j < n; ++j) {
        const QChar c = s.at(j);
        if (literal && c == QLatin1Char('\\') && j + 1 < n && s.at(j + 1) == quote) {
            problem = ambiguous(QStringLiteral("引号前带反斜杠（\\'）的字符串"));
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
    problem = unterminated(literal ? QStringLiteral("字符串（'）") : QStringLiteral("带引号的名称（\"）"));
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
            return QStringLiteral("查询语句中含有空字符（NUL），不予发送。");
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
                return unterminated(QStringLiteral("注释（/*）"));
            if (inner >= 0 && inner < end)
                return ambiguous(QStringLiteral("注释里又开始的注释（/* /*）"));
            i = end + 2;
            continue;
        }

        // Anything else belongs to a statement.
        if (ended)
            return QStringLiteral("一次只能发送一条 SELECT 语句；\";\" 之后还有别的语句，不予发送。");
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
            return ambiguous(QStringLiteral("以 $ 开始的引用（$$ 或 $标记$）"));
        if (isWordChar(c)) {
            int e = i;
            while (e < n && isWordChar(sql.at(e)))
                ++e;
            const QString word = sql.mid(i, e - i);
            if (word.compare(QLatin1String("INTO"), Qt::CaseInsensitive) == 0)
                return QStringLiteral("SELECT … INTO 会写入数据库，而此连接是只读的，不予发送。");
            if (at(sql, e, '\'')
                && (word.compare(QLatin1String("Q"), Qt::CaseInsensitive) == 0
                    || word.compare(QLatin1String("NQ"), Qt::CaseInsensitive) == 0))
                return ambiguous(QStringLiteral("Oracle 的 q'…' 引用"));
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
