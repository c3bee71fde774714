#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

// The exported workbook: the title in row 1, the field names in row 2, then one row per
// record with every value as prefixed text (a typed apostrophe's meaning), so leading zeros
// and long digit strings survive. .xlsx when the name ends so, else .xls; rows past a
// sheet's limit continue on a further sheet. Nothing reaches the chosen name before save();
// a book dropped unsaved leaves no file. Failures throw std::exception with the reason.
class ExportBook {
public:
    ExportBook();
    ~ExportBook();
    ExportBook(const ExportBook&) = delete;
    ExportBook& operator=(const ExportBook&) = delete;

    void create(const QString& fileName);
    void putTitle(const QString& title);
    void putFieldNames(const QStringList& names);
    // One record: each value as its text form, a null as an empty text.
    void putRow(const std::vector<QVariant>& values);
    void save();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
