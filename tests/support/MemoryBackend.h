#pragma once

// An in-memory back end for tests of the Query and the grid: "Provider=Memory;Data Source=NAME"
// reaches the table registered under NAME. Every select returns the whole table in key order.
#include "data/Backend.h"

#include <QString>
#include <memory>

namespace testsupport {

struct MemoryTable {
    QStringList fields;
    std::vector<platform::Row> rows;
    qint64 nextKey = 1;
    bool readOnly = false;
    bool failWrites = false; // writes throw DataError (a full disk, a lost file)
    int fetchCalls = 0;      // how many blocks the cursor handed out
    std::size_t rowsHandedOut = 0;

    void addRow(const std::vector<QVariant>& values);
};

// Creates (or replaces) the table NAME and returns it; registers the provider on first use.
std::shared_ptr<MemoryTable> makeMemoryTable(const QString& name, const QStringList& fields);
QString memoryConnectionString(const QString& name);

} // namespace testsupport
