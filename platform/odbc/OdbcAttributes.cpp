#include "OdbcAttributes.h"

#include "data/ConnectionString.h"

namespace platform {

OdbcAttributes OdbcAttributes::parse(const QString& text)
{
    OdbcAttributes result;
    result.m_items = splitKeyValuePairs(text, ValueQuoting::OdbcBraces);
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
        const bool braced = v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('{')) || v.contains(QLatin1Char('}'))
            || v != v.trimmed();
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
