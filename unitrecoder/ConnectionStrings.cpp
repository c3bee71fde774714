#include "ConnectionStrings.h"

namespace unitrecoder {

QString connectionValue(const QString& value)
{
    const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"'))
        && !value.startsWith(QLatin1Char('\'')) && value.trimmed() == value;
    if (plain)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString storeCreateString(const QString& path, const QString& password)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Jet OLEDB:Database Password=")
               .arg(connectionValue(path))
        + connectionValue(password);
}

QString storeOpenString(const QString& path, const QString& password)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=ReadWrite;"
                          "Persist Security Info=false;Jet OLEDB:Database Password=")
               .arg(connectionValue(path))
        + connectionValue(password);
}

QString workbookString(const QString& path, const QString& password)
{
    QString s = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + connectionValue(path)
        + QStringLiteral(";Extended Properties=Excel 8.0;") + QStringLiteral("Persist Security Info=False");
    if (!password.isEmpty())
        s += QStringLiteral(";Password=") + connectionValue(password);
    return s;
}

QString bracketedName(const QString& name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + escaped + QLatin1Char(']');
}

} // namespace unitrecoder
