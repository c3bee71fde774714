#pragma once

#include <QString>
#include <QStringList>

// Where an export goes: the save dialog's start, its file types, and the file the choice names.
namespace schemaviewer::exportchoice {

// The save dialog's types, the default (.xls) first.
QStringList filters();
// The extension of each filter, in the same order: ".xls", ".xlsx".
QString extensionOf(int filter);

// The user's documents folder, or the home folder where there is none: never the program's
// folder or a hidden one.
QString startFolder();

// The table's name as a file name with the default extension ("EMP.xls"); characters a file
// name cannot hold on Windows become "_". Without a table, "oracle导出数据表.xls".
QString presetName(const QString& table);

// The file to write for a name accepted with `filter` chosen: a name that already ends in
// .xls or .xlsx (any case) is kept, its extension deciding the format; any other name gets the
// chosen filter's extension ("工资" with "*.xlsx" becomes "工资.xlsx"), so the name and the
// content never disagree.
QString targetFile(const QString& accepted, int filter);

} // namespace schemaviewer::exportchoice
