/*
 * Turns a sheet description into a workbook file in two steps. makeWorkbook builds the gnumeric
 * XML in memory and saves it beside the target path, then testsupport::ssconvertWrite converts it.
 * The type of each C++ literal picks the Value constructor and with it the cell type, so "001002"
 * becomes a text cell and 1001 a number cell.
 */
#pragma once

// Small workbooks for the tests, written by gnumeric (ssconvert) from a sheet description,
// so that texts stay texts ("001234") and numbers stay numbers.

#include "Ssconvert.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

namespace wbtest {

struct Value {
    enum Type { Text, Number } type = Text;
    QString text;
    Value(const char* t)
        : type(Text)
        , text(QString::fromUtf8(t))
    {
    }
    Value(const QString& t)
        : type(Text)
        , text(t)
    {
    }
    // 17 significant digits bring any double back exactly when the text is parsed; 0.1 is written
    // as 0.10000000000000001.
    Value(double n)
        : type(Number)
        , text(QString::number(n, 'g', 17))
    {
    }
    // Without an int overload, an int literal would be ambiguous between double and long long, and
    // a plain 0 would fit const char* too.
    Value(int n)
        : type(Number)
        , text(QString::number(n))
    {
    }
    Value(long long n)
        : type(Number)
        , text(QString::number(n))
    {
    }
};

struct SheetSpec {
    QString name;
    QVector<QVector<Value>> rows;
};

inline QString xmlEscape(QString s)
{
    // The ampersand goes first: done later, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    return s.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

// Writes the sheets as a gnumeric file and converts it to .xls at `xlsPath`.
// Returns an empty string on success, else the error.
inline QString makeWorkbook(const QString& xlsPath, const QVector<SheetSpec>& sheets)
{
    QString xml
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<gnm:Workbook xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\">\n<gnm:SheetNameIndex>\n");
    for (const SheetSpec& s : sheets)
        xml += QStringLiteral("<gnm:SheetName>%1</gnm:SheetName>\n").arg(xmlEscape(s.name));
    xml += QStringLiteral("</gnm:SheetNameIndex>\n<gnm:Sheets>\n");
    for (const SheetSpec& s : sheets) {
        int maxCol = 0;
        for (const auto& r : s.rows)
            maxCol = qMax(maxCol, static_cast<int>(r.size()) - 1);
        xml += QStringLiteral("<gnm:Sheet><gnm:Name>%1</gnm:Name><gnm:MaxCol>%2</gnm:MaxCol><gnm:MaxRow>%3</gnm:MaxRow>"
                              "<gnm:Cells>\n")
                   .arg(xmlEscape(s.name))
                   .arg(maxCol)
                   .arg(qMax(0, static_cast<int>(s.rows.size()) - 1));
        for (int r = 0; r < s.rows.size(); ++r) {
            for (int c = 0; c < s.rows[r].size(); ++c) {
                const Value& v = s.rows[r][c];
                // An empty text writes no cell but still uses up its column, so "" in a row is a
                // gap.
                if (v.type == Value::Text && v.text.isEmpty())
                    continue;
                // The cell's text is filled in last, so a "%1" inside it is not taken for a
                // placeholder.
                xml += QStringLiteral("<gnm:Cell Row=\"%1\" Col=\"%2\" ValueType=\"%3\">%4</gnm:Cell>\n")
                           .arg(r)
                           .arg(c)
                           .arg(v.type == Value::Text ? 60 : 40)
                           .arg(xmlEscape(v.text));
            }
        }
        xml += QStringLiteral("</gnm:Cells></gnm:Sheet>\n");
    }
    xml += QStringLiteral("</gnm:Sheets>\n</gnm:Workbook>\n");
    const QString src = xlsPath + QStringLiteral(".gnumeric");
    QFile f(src);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(src);
    f.write(xml.toUtf8());
    // Closing flushes the buffered XML to disk before the converter reads it.
    f.close();
    const QString err = testsupport::ssconvertWrite(src, xlsPath);
    QFile::remove(src);
    return err;
}

} // namespace wbtest
