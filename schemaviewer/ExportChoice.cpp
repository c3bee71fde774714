#include "ExportChoice.h"

#include <QDir>
#include <QStandardPaths>

namespace schemaviewer::exportchoice {

QStringList filters()
{
    return {QStringLiteral("Excel 97-2003 工作簿 (*.xls)"), QStringLiteral("Excel 工作簿 (*.xlsx)")};
}

QString extensionOf(int filter) { return filter == 1 ? QStringLiteral(".xlsx") : QStringLiteral(".xls"); }

QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists())
        return documents;
    return QDir::homePath();
}

QString presetName(const QString& table)
{
    QString name = table.trimmed();
    if (name.isEmpty())
        return QStringLiteral("oracle导出数据表.xls");
    for (QChar& c : name)
        if (c < QChar(0x20) || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    // Windows drops trailing dots and blanks from a file name.
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    if (name.isEmpty())
        return QStringLiteral("oracle导出数据表.xls");
    return name + extensionOf(0);
}

QString targetFile(const QString& accepted, int filter)
{
    if (accepted.isEmpty())
        return accepted;
    if (accepted.endsWith(QStringLiteral(".xls"), Qt::CaseInsensitive)
        || accepted.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        return accepted;
    return accepted + extensionOf(filter);
}

} // namespace schemaviewer::exportchoice
