#include "ConnectionString.h"

namespace platform {

ConnectionString::ConnectionString(const QString& text)
    : m_text(text)
{
    // key=value pairs separated by ';'; a value starting with '"' runs to the closing '"'
    // (a doubled "" inside stands for one quote), so its ';' do not split it.
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && (text.at(i) == QLatin1Char(';') || text.at(i).isSpace()))
            ++i;
        if (i >= n)
            break;
        int eq = text.indexOf(QLatin1Char('='), i);
        int semi = text.indexOf(QLatin1Char(';'), i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // A bare word without '=': keep it as a key with an empty value.
            int end = semi < 0 ? n : semi;
            m_pairs.append({text.mid(i, end - i).trimmed(), QString()});
            i = end;
            continue;
        }
        QString key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text.at(i) == QLatin1Char(' '))
            ++i;
        QString value;
        if (i < n && (text.at(i) == QLatin1Char('"') || text.at(i) == QLatin1Char('\''))) {
            const QChar quote = text.at(i);
            ++i;
            while (i < n) {
                if (text.at(i) == quote) {
                    if (i + 1 < n && text.at(i + 1) == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text.at(i++);
            }
            // Anything up to the next ';' after the closing quote is ignored.
            int end = text.indexOf(QLatin1Char(';'), i);
            i = end < 0 ? n : end;
        } else {
            int end = text.indexOf(QLatin1Char(';'), i);
            if (end < 0)
                end = n;
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        m_pairs.append({key, value});
    }
}

QString ConnectionString::value(const QString& key) const
{
    for (const auto& p : m_pairs)
        if (p.first.compare(key, Qt::CaseInsensitive) == 0)
            return p.second;
    return QString();
}

bool ConnectionString::contains(const QString& key) const
{
    for (const auto& p : m_pairs)
        if (p.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

ConnectionString::Kind ConnectionString::kind() const
{
    const QString provider = value(QStringLiteral("Provider")).trimmed();
    if (provider.startsWith(QLatin1String("Microsoft.Jet.OLEDB"), Qt::CaseInsensitive)) {
        const QString ext = value(QStringLiteral("Extended Properties"));
        if (ext.contains(QLatin1String("Excel"), Qt::CaseInsensitive))
            return Kind::Workbook;
        return Kind::Store;
    }
    if (provider.startsWith(QLatin1String("MSDASQL"), Qt::CaseInsensitive))
        return Kind::Odbc;
    return Kind::Unknown;
}

} // namespace platform
