#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace testsupport {

// What gnumeric's ssconvert makes of a spreadsheet file: an independent reader used as the
// oracle for our reader and writer.
struct SsCell {
    // Gnumeric's value types: 20 boolean, 30 integer, 40 float, 50 error, 60 string;
    // 0 for a formula cell (its cached value is then taken from the CSV export).
    int valueType = 0;
    bool formula = false;
    QString value;      // XML value text (raw number, string, TRUE/FALSE, #N/A ...)
    QString format;     // the cell's number format when it has one ("yyyy-mm-dd", ...)
    QString csvValue;   // the same cell in the raw CSV export (formula results included)
    QString expression; // formula cells: the formula ("=SUM(A1:A3)"); empty for members of an array
};

struct SsSheet {
    QString name;
    // gnumeric lists chart sheets as sheets without cells, grid or headers.
    bool looksLikeChart = false;
    // Key: (row, col), 0-based.
    QMap<QPair<int, int>, SsCell> cells;
};

struct SsWorkbook {
    bool ok = false;
    QString error; // ssconvert's complaint when ok is false
    bool date1904 = false;
    QVector<SsSheet> sheets; // in tab order, as gnumeric lists them
};

// Runs `ssconvert -T Gnumeric_XmlIO:sax:0` and the raw UTF-8 CSV export on `path` in a
// temporary folder (generous timeout) and parses both.
SsWorkbook ssconvertRead(const QString& path, int timeoutMs = 120000);
// The same with gnumeric's importer named ("Gnumeric_Excel:xlsx"), for a file whose type it
// does not recognise by itself.
SsWorkbook ssconvertReadWith(const QString& path, const QString& importer, int timeoutMs = 120000);

// Converts a CSV file to a workbook file with ssconvert (the output type is chosen from
// the extension: ".xls" is Excel 97-2003). Returns an empty string on success, else the error.
QString ssconvertWrite(const QString& csvPath, const QString& outPath, int timeoutMs = 120000);

} // namespace testsupport
