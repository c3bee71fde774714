#pragma once

// The store's two tables: created where missing, and their code columns widened where an
// earlier version made them narrower than the codes the window takes (MaxCodeDigits).

#include <QString>

namespace platform {
class Connection;
class Query;
} // namespace platform

namespace unitrecoder {

// The longest unit name the store keeps, in characters.
constexpr int MaxUnitNameLength = 26;

// The statements that create the tables, codes as wide as MaxCodeDigits.
QString createBudgetTable();
QString createReplacementTable();

// Creates a missing table through `runner` (the table test on `catalog`).
void createMissingTables(platform::Connection& catalog, platform::Query& runner);

// Widens code columns narrower than MaxCodeDigits (earlier versions made them 10 wide): in one
// write transaction each such table is copied into a wider one, rows and ids kept, and takes
// its place. Meanwhile the store file as it was is kept beside it (storePath + ".widening",
// with its write-ahead log), removed once the change is committed or rolled back. Returns
// whether anything was widened. Throws DataError, the store unchanged.
bool widenCodeColumns(const QString& storePath, const QString& connectionString);

// The width of a text column of a table as the store limits it; -1 when unlimited or absent.
int storedColumnWidth(const QString& connectionString, const QString& table, const QString& column);

} // namespace unitrecoder
