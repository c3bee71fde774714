#include "OdbcAttributes.h"

namespace platform {

OdbcAttributes OdbcAttributes::parse(const QString& text)
{
    OdbcAttributes result;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        while (i < n && (text.at(i) == QLatin1Char(';') || text.at(i).isSpace()))
            ++i;
        if (i >= n)
            break;
        int eq = text.indexOf(QLatin1Char('='), i);
        int semi = text.indexOf(QLatin1Char(';'), i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            int end = semi < 0 ? n : semi;
            result.m_items.append({text.mid(i, end - i).trimmed(), QString()});
            i = end;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        QString value;
        int start = i;
        while (start < n && text.at(start) == QLatin1Char(' '))
            ++start;
        if (start < n && text.at(start) == QLatin1Char('{')) {
            i = start + 1;
            while (i < n) {
                if (text.at(i) == QLatin1Char('}')) {
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('}')) {
                        value += QLatin1Char('}');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text.at(i++);
            }
            int end = text.indexOf(QLatin1Char(';'), i);
            i = end < 0 ? n : end;
        } else {
            int end = text.indexOf(QLatin1Char(';'), i);
            if (end < 0)
                end = n;
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        result.m_items.append({key, value});
    }
    return result;
}

bool OdbcAttributes::contains(const QString& key) const
{
    for (const auto& item : m_items)
        if (item.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString OdbcAttributes::value(const QString& key) const
{
    for (const auto& item : m_items)
        if (item.first.compare(key, Qt::CaseInsensitive) == 0)
            return item.second;
    return QString();
}

void OdbcAttributes::set(const QString& key, const QString& value)
{
    bool done = false;
    for (int i = 0; i < m_items.size();) {
        if (m_items[i].first.compare(key, Qt::CaseInsensitive) == 0) {
            if (done) {
                m_items.removeAt(i);
                continue;
            }
            m_items[i].second = value;
            done = true;
        }
        ++i;
    }
    if (!done)
        m_items.append({key, value});
}

void OdbcAttributes::remove(const QString& key)
{
    for (int i = m_items.size() - 1; i >= 0; --i)
        if (m_items[i].first.compare(key, Qt::CaseInsensitive) == 0)
            m_items.removeAt(i);
}

void OdbcAttributes::merge(const OdbcAttributes& other)
{
    for (const auto& item : other.m_items)
        set(item.first, item.second);
}

QString OdbcAttributes::toString() const
{
    QString out;
    for (const auto& item : m_items) {
        const QString& v = item.second;
        const bool braced = v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('{'))
                            || v.contains(QLatin1Char('}')) || v != v.trimmed();
        out += item.first;
        out += QLatin1Char('=');
        if (braced) {
            QString escaped = v;
            escaped.replace(QLatin1String("}"), QLatin1String("}}"));
            out += QLatin1Char('{') + escaped + QLatin1Char('}');
        } else {
            out += v;
        }
        out += QLatin1Char(';');
    }
    return out;
}

} // namespace platform
