#include "Catalog.h"

#include "data/Connection.h"
#include "data/ConnectionString.h"

#include <QStringList>

const QString NoSheetName = QStringLiteral("Nulsheet_Nulsheet");

bool HasTable(platform::Connection& connection, const QString& name)
{
    return platform::tableListHas(connection.tableNames(), name);
}

QString SheetNameAt(platform::Connection& connection, int position)
{
    if (position < 1)
        return NoSheetName;
    const QStringList tables = connection.tableNames();
    return position <= tables.size() ? tables.at(position - 1) : NoSheetName;
}
