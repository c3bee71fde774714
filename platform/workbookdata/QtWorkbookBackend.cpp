// The workbook as a database: the back end behind the Excel connection string.
//
// Table list: the worksheets in tab order, under their plain names (no "$" suffix; a name
// given back with one is still found). "select * from [name]" yields one record per row
// below the sheet's heading row, fields named by the headings, every value as text and an
// empty cell as null. The one statement that changes the file is the code rewrite:
// "update [sheet] set [column] = ? where [column] = ?" with the new and the old code. A
// workbook protected with a password opens with the string's "Password".
#include "QtWorkbookBackend.h"
#include "data/Backend.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"

#include "workbook/CellText.h"
#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace platform {

namespace {

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// A small reader of the statements the callers send: keywords without case, identifiers
// bracketed (a ']' inside written as "]]") or bare.
class Tokens {
public:
    explicit Tokens(const QString& sql)
        : m_s(sql)
    {
    }

    void skipBlanks()
    {
        while (m_i < m_s.size() && m_s[m_i].isSpace())
            ++m_i;
    }
    bool keyword(const QString& word)
    {
        skipBlanks();
        if (m_s.mid(m_i, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        const int after = m_i + word.size();
        if (after < m_s.size() && (m_s[after].isLetterOrNumber() || m_s[after] == QLatin1Char('_')))
            return false;
        m_i = after;
        return true;
    }
    bool symbol(QChar c)
    {
        skipBlanks();
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool identifier(QString& out)
    {
        skipBlanks();
        out.clear();
        if (m_i >= m_s.size())
            return false;
        if (m_s[m_i] == QLatin1Char('[')) {
            for (int j = m_i + 1; j < m_s.size(); ++j) {
                if (m_s[j] != QLatin1Char(']')) {
                    out += m_s[j];
                    continue;
                }
                if (j + 1 < m_s.size() && m_s[j + 1] == QLatin1Char(']')) {
                    out += QLatin1Char(']');
                    ++j;
                    continue;
                }
                m_i = j + 1;
                return true;
            }
            return false; // no closing bracket
        }
        int j = m_i;
        while (j < m_s.size() && !m_s[j].isSpace() && m_s[j] != QLatin1Char('=') && m_s[j] != QLatin1Char(';')
               && m_s[j] != QLatin1Char('[') && m_s[j] != QLatin1Char(']') && m_s[j] != QLatin1Char(','))
            ++j;
        if (j == m_i)
            return false;
        out = m_s.mid(m_i, j - m_i);
        m_i = j;
        return true;
    }
    bool atEnd()
    {
        symbol(QLatin1Char(';'));
        skipBlanks();
        return m_i >= m_s.size();
    }

private:
    QString m_s;
    int m_i = 0;
};

DataError unsupported(const QString& sql)
{
    return DataError(DataError::Kind::Internal, {},
                     QStringLiteral("The workbook provider does not support this statement: %1").arg(sql.simplified()));
}

class SheetCursor : public ResultCursor {
public:
    SheetCursor(std::shared_ptr<const workbook::Workbook> book, std::size_t sheet)
        : m_book(std::move(book))
        , m_sheet(m_book->sheets[sheet])
        , m_table(workbook::tableOf(*m_book, m_sheet))
    {
        for (const std::string& name : m_table.fieldNames)
            m_fields << fromStd(name);
        m_row = m_table.firstRecordRow;
        const auto& cells = m_sheet.cells;
        while (m_cell < cells.size() && cells[m_cell].row < m_row)
            ++m_cell;
    }

    QStringList fieldNames() const override { return m_fields; }

    // The sheet is held whole: rows are read by position, and a row costs only its cells.
    bool readsByPosition() const override { return true; }
    std::size_t rowCount() const override { return m_table.empty ? 0 : m_table.recordCount; }
    QVariant valueAt(std::size_t row, int column) const override
    {
        if (m_table.empty || row >= m_table.recordCount || column < 0 || column >= m_fields.size())
            return QVariant();
        const workbook::Cell* c = m_sheet.find(static_cast<std::uint32_t>(m_table.firstRecordRow + row),
                                               static_cast<std::uint16_t>(m_table.firstCol + column));
        if (!c || !m_book->hasValue(*c))
            return QVariant();
        if (c->kind == workbook::CellKind::Text) {
            const std::string_view text = m_book->strings[c->text];
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        return fromStd(m_book->text(*c));
    }

    bool fetch(std::size_t maxRows, std::vector<Row>& out) override
    {
        const auto& cells = m_sheet.cells;
        const std::uint32_t end = m_table.firstRecordRow + m_table.recordCount;
        const std::size_t width = m_table.fieldNames.size();
        for (std::size_t n = 0; n < maxRows && !m_table.empty && m_row < end; ++n, ++m_row) {
            Row row;
            row.key = m_row;
            row.values.resize(width);
            for (; m_cell < cells.size() && cells[m_cell].row == m_row; ++m_cell) {
                const workbook::Cell& c = cells[m_cell];
                if (c.col < m_table.firstCol || c.col >= m_table.firstCol + width)
                    continue;
                const std::string text = m_book->text(c);
                if (!text.empty())
                    row.values[c.col - m_table.firstCol] = fromStd(text);
            }
            out.push_back(std::move(row));
        }
        return !m_table.empty && m_row < end;
    }

private:
    std::shared_ptr<const workbook::Workbook> m_book;
    const workbook::Sheet& m_sheet;
    workbook::SheetTable m_table;
    QStringList m_fields;
    std::uint32_t m_row = 0;
    std::size_t m_cell = 0;
};

class WorkbookSession : public Session {
public:
    // "Password" opens a workbook protected with a password of its own (Excel's default one
    // needs none); the rewrite of such a workbook is refused all the same.
    explicit WorkbookSession(const ConnectionString& cs)
        : m_path(cs.value(QStringLiteral("Data Source")))
        , m_password(cs.value(QStringLiteral("Password")).toStdString())
    {
        if (m_path.isEmpty())
            throw DataError(DataError::Kind::Internal, {},
                            QStringLiteral("The connection string names no workbook file (Data Source is empty)."));
        load();
    }

    QStringList tableNames() override
    {
        QStringList names;
        for (const workbook::Sheet& s : book().sheets)
            names << fromStd(s.name);
        return names;
    }

    std::unique_ptr<ResultCursor> select(const QString& sql, const Params& params) override
    {
        (void)params;
        Tokens t(sql);
        QString table;
        if (!(t.keyword(QStringLiteral("select")) && t.symbol(QLatin1Char('*')) && t.keyword(QStringLiteral("from"))
              && t.identifier(table) && t.atEnd()))
            throw unsupported(sql);
        // Each select sees the file as it is now, as a new query on the file would.
        load();
        return std::make_unique<SheetCursor>(m_book, sheetIndex(table));
    }

    qint64 execute(const QString& sql, const Params& params) override
    {
        Tokens t(sql);
        QString table, setColumn, whereColumn;
        if (!(t.keyword(QStringLiteral("update")) && t.identifier(table) && t.keyword(QStringLiteral("set"))
              && t.identifier(setColumn) && t.symbol(QLatin1Char('=')) && t.symbol(QLatin1Char('?'))
              && t.keyword(QStringLiteral("where")) && t.identifier(whereColumn) && t.symbol(QLatin1Char('='))
              && t.symbol(QLatin1Char('?')) && t.atEnd())
            || setColumn.compare(whereColumn, Qt::CaseInsensitive) != 0)
            throw unsupported(sql);
        if (params.size() != 2)
            throw DataError(DataError::Kind::Internal, {},
                            QStringLiteral("The update needs two values (the new code and the old code); %1 given.")
                                .arg(params.size()));
        workbook::RewriteRequest request;
        request.path = m_path.toStdString();
        request.sheet = book().sheets[sheetIndex(table)].name;
        request.heading = setColumn.toStdString();
        request.replacements = {{codeText(params[1]), codeText(params[0])}};
        try {
            const workbook::RewriteResult result = workbook::rewriteWorkbook(request);
            m_book.reset();
            return static_cast<qint64>(result.changedPerReplacement.empty() ? 0 : result.changedPerReplacement[0]);
        } catch (const workbook::WorkbookError& e) {
            m_book.reset();
            throw failure(e);
        }
    }

private:
    void load()
    {
        try {
            m_book = std::make_shared<const workbook::Workbook>(
                workbook::readWorkbookFile(m_path.toStdString(), m_password));
        } catch (const workbook::WorkbookError& e) {
            throw failure(e);
        }
    }

    // The engine's error, kept behind the data layer's for the window's words.
    DataError failure(const workbook::WorkbookError& e) const
    {
        return DataError::fromWorkbook(QDir::toNativeSeparators(m_path), fromStd(e.what()), std::make_exception_ptr(e));
    }

    const workbook::Workbook& book()
    {
        if (!m_book)
            load();
        return *m_book;
    }

    std::size_t sheetIndex(QString name)
    {
        const workbook::Workbook& b = book();
        int i = b.sheetIndex(name.toStdString());
        // Jet names sheets "Name$"; that form is understood too.
        if (i < 0 && name.endsWith(QLatin1Char('$')))
            i = b.sheetIndex(name.left(name.size() - 1).toStdString());
        if (i < 0)
            throw failure(workbook::WorkbookError(
                workbook::WorkbookError::Kind::NoSuchSheet,
                QStringLiteral("The workbook \"%1\" has no sheet named \"%2\".").arg(m_path, name).toStdString()));
        return static_cast<std::size_t>(i);
    }

    // A code parameter: numbers as General shows them, texts as given.
    static std::string codeText(const QVariant& v)
    {
        if (!v.isValid() || v.isNull())
            throw DataError(DataError::Kind::Internal, {}, QStringLiteral("A code of the update is empty."));
        switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            return workbook::formatGeneral(v.toDouble());
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return v.toString().toStdString();
        default:
            return v.toString().trimmed().toStdString();
        }
    }

    QString m_path;
    std::string m_password; // UTF-8; empty: none given
    std::shared_ptr<const workbook::Workbook> m_book;
};

} // namespace

std::unique_ptr<Session> openWorkbookSession(const ConnectionString& cs)
{
    return std::make_unique<WorkbookSession>(cs);
}

namespace {
[[maybe_unused]] const bool registered = registerBackend(ConnectionString::Kind::Workbook, openWorkbookSession);
} // namespace

} // namespace platform
