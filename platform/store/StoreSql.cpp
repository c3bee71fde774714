/*
 * Splits SQL text into tokens and answers questions about statements from those tokens rather than
 * by searching the raw text, so a keyword inside a literal, a quoted name or a comment is not
 * mistaken for syntax. Tokens keep their start and end offsets, which lets the rewriting of CREATE
 * TABLE and the inspection of SELECT point back into the original string. Column widths are stored
 * in the names of check constraints, written by one function and read back by another. The
 * functions share no mutable state; syntax errors surface as DataError, which the SELECT helpers
 * catch and turn into a negative answer.
 */
#include "StoreSql.h"
#include "data/DataError.h"

#include <QRegularExpression>

namespace platform::store {

namespace {

// Characters from 0x80 up count as letters, so unquoted names in other scripts stay one word.
// Digits and $ are accepted only after the first character, by isWordChar.
bool isWordStart(QChar c) { return c.isLetter() || c == QLatin1Char('_') || c.unicode() >= 0x80; }

bool isWordChar(QChar c) { return isWordStart(c) || c.isDigit() || c == QLatin1Char('$'); }

DataError unterminated(const char* what, int at)
{
    // Offsets count from 0, while the message counts from 1.
    return DataError(DataError::Kind::Internal, {},
                     QStringLiteral("The statement has an unterminated %1 starting at character %2.")
                         .arg(QLatin1String(what))
                         .arg(at + 1));
}

// Reads a quoted run starting at `i` (the opening quote); returns one past its end.
// A doubled closing quote stands for itself, except in [brackets].
int skipQuoted(const QString& sql, int i, QChar close, bool doubling, const char* what)
{
    const int start = i;
    ++i;
    while (i < sql.size()) {
        if (sql.at(i) == close) {
            // A doubled quote is stepped over as a pair. In 'it''s' the quotes at offsets 3 and 4
            // are skipped together, the one at 6 closes the run, and 7 is returned. With doubling
            // off, the first closing character ends the run.
            if (doubling && i + 1 < sql.size() && sql.at(i + 1) == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    throw unterminated(what, start);
}

} // namespace

// Undoes the quoting: "a""b" gives a"b, and [a b] gives a b with nothing collapsed inside,
// matching how skipQuoted scanned it. Words and other tokens come back as written.
QString Token::name() const
{
    if (kind != QuotedName || text.size() < 2)
        return text;
    const QChar open = text.at(0);
    const QString inner = text.mid(1, text.size() - 2);
    if (open == QLatin1Char('['))
        return inner;
    const QString one(open == QLatin1Char('"') ? QStringLiteral("\"") : QStringLiteral("`"));
    return QString(inner).replace(one + one, one);
}

// Only unquoted words match, so a column written as "order" in quotes is never taken for the
// keyword.
bool Token::is(const char* keyword) const
{
    return kind == Word && text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

// Blanks and comments produce no token. An unclosed quote throws, and the list ends with a closing
// token that the parsers use as their stop mark, so they can look one token ahead of a real token
// without checking the size.
std::vector<Token> tokenize(const QString& sql)
{
    std::vector<Token> out;
    int i = 0;
    const int n = sql.size();
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const int close = sql.indexOf(QLatin1String("*/"), i + 2);
            i = close < 0 ? n : close + 2;
            continue;
        }
        Token t;
        t.start = i;
        if (c == QLatin1Char('\'')) {
            t.kind = Token::String;
            i = skipQuoted(sql, i, QLatin1Char('\''), true, "text literal");
        } else if (c == QLatin1Char('"')) {
            t.kind = Token::QuotedName;
            i = skipQuoted(sql, i, QLatin1Char('"'), true, "quoted name");
        } else if (c == QLatin1Char('`')) {
            t.kind = Token::QuotedName;
            i = skipQuoted(sql, i, QLatin1Char('`'), true, "quoted name");
        } else if (c == QLatin1Char('[')) {
            t.kind = Token::QuotedName;
            i = skipQuoted(sql, i, QLatin1Char(']'), false, "bracketed name");
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && sql.at(i + 1).isDigit())) {
            t.kind = Token::Number;
            while (i < n && (sql.at(i).isLetterOrNumber() || sql.at(i) == QLatin1Char('.')))
                ++i;
        } else if (isWordStart(c)) {
            t.kind = Token::Word;
            while (i < n && isWordChar(sql.at(i)))
                ++i;
        } else {
            // Anything else becomes a one-character token, so parentheses, commas and dots can be
            // matched singly.
            t.kind = Token::Symbol;
            ++i;
        }
        t.end = i;
        t.text = sql.mid(t.start, t.end - t.start);
        out.push_back(std::move(t));
    }
    Token end;
    // Placed at the end of the text with a zero length, so its offsets remain valid for slicing.
    end.start = end.end = n;
    out.push_back(end);
    return out;
}

// Doubles embedded quotes, so a"b becomes "a""b"; Token::name() reverses this.
QString quoteName(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Records the declared width in the constraint's name: column city with width 20 gives city
// varchar(20). parseWidthConstraint depends on this exact form, so the two must change together.
QString widthConstraintName(const QString& column, int width)
{
    return QStringLiteral("%1 varchar(%2)").arg(column).arg(width);
}

// The first group is greedy, so the last width suffix counts: "a varchar(3) varchar(10)" yields
// column "a varchar(3)" and width 10. The dot also matches line breaks, since a quoted column name
// may contain them. Names of any other form give nullopt.
std::optional<WidthLimit> parseWidthConstraint(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^(.+) varchar\\((\\d+)\\)$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    return WidthLimit{m.captured(1), m.captured(2).toInt()};
}

// Leading comments do not matter because tokenize drops them. An unterminated quote anywhere in
// the statement makes this throw rather than return false.
bool isCreateTable(const QString& sql)
{
    const std::vector<Token> t = tokenize(sql);
    std::size_t i = 0;
    if (!t[i].is("create"))
        return false;
    ++i;
    if (t[i].is("temp") || t[i].is("temporary"))
        ++i;
    return t[i].is("table");
}

namespace {

using TokenRange = std::pair<std::size_t, std::size_t>; // [first, last) into the token list

// These words end the type name. Without them "int not null" would be read as a three-word type. A
// quoted token never matches.
bool isColumnConstraintStart(const Token& t)
{
    static const char* const words[] = {"constraint", "primary", "not",        "null",      "unique", "check",
                                        "default",    "collate", "references", "generated", "as"};
    for (const char* w : words)
        if (t.is(w))
            return true;
    return false;
}

// Tells a table-level entry from a column entry by its first word, so a column with one of these
// names has to be quoted to be read as a column.
bool isTableConstraintStart(const Token& t)
{
    return t.is("constraint") || t.is("primary") || t.is("unique") || t.is("check") || t.is("foreign");
}

struct ColumnDef {
    QString name;
    QString typeWords; // upper case, single blanks
    QString typeText;  // as written, arguments included
    // Numeric arguments of the type in written order; for text types the first is the width.
    std::vector<int> args;
    QStringList restWords; // constraint tokens after the type, as written
    // Lets translateCreateTable notice a key on a column other than the counter.
    bool restHasPrimaryKey = false;
};

// Slices the original text from the first token to the last, so spacing, case and comments between
// them survive. An empty range gives an empty string.
QString textOf(const QString& sql, const std::vector<Token>& t, std::size_t first, std::size_t last)
{
    if (first >= last)
        return QString();
    return sql.mid(t[first].start, t[last - 1].end - t[first].start);
}

// Reads one entry as name, type and remainder. For "price decimal(10, 2) not null" the type words
// are DECIMAL, the arguments 10 and 2, the type text "decimal(10, 2)", and the remainder not,
// null. The range must hold at least one token, which the caller checks.
ColumnDef readColumn(const QString& sql, const std::vector<Token>& t, TokenRange r)
{
    ColumnDef c;
    std::size_t i = r.first;
    c.name = t[i].name();
    ++i;
    const std::size_t typeStart = i;
    QStringList words;
    while (i < r.second && t[i].kind == Token::Word && !isColumnConstraintStart(t[i])) {
        words << t[i].text.toUpper();
        ++i;
    }
    // A parenthesis counts as type arguments only after a type word; on an untyped column it falls
    // into the remainder.
    if (i < r.second && t[i].isSymbol(QLatin1Char('(')) && !words.isEmpty()) {
        ++i;
        while (i < r.second && !t[i].isSymbol(QLatin1Char(')'))) {
            // Non-numeric arguments are skipped, so varchar(max) has no arguments and is later
            // kept as written.
            if (t[i].kind == Token::Number)
                c.args.push_back(t[i].text.toInt());
            ++i;
        }
        if (i < r.second)
            ++i; // ')'
    }
    c.typeWords = words.join(QLatin1Char(' '));
    c.typeText = textOf(sql, t, typeStart, i);
    for (std::size_t k = i; k < r.second; ++k) {
        if (t[k].is("primary") && k + 1 < r.second && t[k + 1].is("key"))
            c.restHasPrimaryKey = true;
        c.restWords << t[k].text;
    }
    return c;
}

// Compares exactly, so it expects the upper-case typeWords rather than the text as written.
bool isCounterType(const QString& type)
{
    return type == QLatin1String("COUNTER") || type == QLatin1String("AUTOINCREMENT")
        || type == QLatin1String("IDENTITY");
}

// Multi-word types match because typeWords joins its words with single blanks, whatever spacing
// the statement used.
bool isBoundedTextType(const QString& type)
{
    static const char* const types[] = {"VARCHAR",
                                        "CHAR",
                                        "TEXT",
                                        "NVARCHAR",
                                        "NCHAR",
                                        "CHARACTER",
                                        "CHARACTER VARYING",
                                        "NATIONAL CHARACTER",
                                        "NATIONAL CHAR",
                                        "NATIONAL CHARACTER VARYING",
                                        "NATIONAL CHAR VARYING",
                                        "VARCHAR2"};
    for (const char* t : types)
        if (type == QLatin1String(t))
            return true;
    return false;
}

// The words of a column's own constraints without its PRIMARY KEY clause (the counter
// column writes its own).
QString withoutPrimaryKey(const QStringList& words)
{
    QStringList out;
    for (int k = 0; k < words.size(); ++k) {
        const QString w = words.at(k).toUpper();
        if (w == QLatin1String("PRIMARY") && k + 1 < words.size()
            && words.at(k + 1).toUpper() == QLatin1String("KEY")) {
            ++k;
            // The sort direction and AUTOINCREMENT belong to the key clause and go with it: not,
            // null, primary, key, asc leaves "not null".
            while (k + 1 < words.size()) {
                const QString next = words.at(k + 1).toUpper();
                if (next != QLatin1String("ASC") && next != QLatin1String("DESC")
                    && next != QLatin1String("AUTOINCREMENT"))
                    break;
                ++k;
            }
            continue;
        }
        out << words.at(k);
    }
    return out.join(QLatin1Char(' '));
}

DataError cannotKeep(const QString& what)
{
    return DataError(DataError::Kind::Internal, {},
                     QStringLiteral("The local store cannot create this table: %1.").arg(what));
}

} // namespace

// Rewrites only what stands between the outer parentheses: counter columns become autoincrementing
// integer keys, and sized text columns become TEXT with a named length check. The text before and
// after, such as the table name or trailing table options, is copied unchanged. Throws DataError
// when the list is malformed or the table cannot be represented.
QString translateCreateTable(const QString& sql)
{
    const std::vector<Token> t = tokenize(sql);
    std::size_t i = 0;
    while (t[i].kind != Token::End && !t[i].isSymbol(QLatin1Char('(')))
        ++i;
    if (t[i].kind == Token::End)
        throw DataError(DataError::Kind::Internal, {},
                        QStringLiteral("The statement \"%1\" lists no columns.").arg(sql.trimmed()));
    const std::size_t open = i;

    // Items between the outer parentheses, split at the commas of depth one.
    std::vector<TokenRange> items;
    // Depth becomes 1 at the opening parenthesis itself. In "(a decimal(10,2), b int)" the comma
    // between 10 and 2 lies at depth 2, so the list splits into two entries, not three.
    int depth = 0;
    std::size_t itemStart = open + 1;
    // Zero means not found, which is unambiguous because the closing parenthesis always comes
    // after the opening one.
    std::size_t close = 0;
    for (i = open; t[i].kind != Token::End; ++i) {
        if (t[i].isSymbol(QLatin1Char('('))) {
            ++depth;
        } else if (t[i].isSymbol(QLatin1Char(')'))) {
            if (--depth == 0) {
                items.emplace_back(itemStart, i);
                close = i;
                break;
            }
        } else if (depth == 1 && t[i].isSymbol(QLatin1Char(','))) {
            items.emplace_back(itemStart, i);
            itemStart = i + 1;
        }
    }
    if (close == 0)
        throw DataError(DataError::Kind::Internal, {},
                        QStringLiteral("The statement \"%1\" has no closing parenthesis.").arg(sql.trimmed()));

    std::vector<ColumnDef> columns;
    std::vector<QString> tableConstraints; // kept as written
    QStringList primaryKey;                // from a table-level "primary key (...)"
    int primaryKeyItem = -1;
    for (const TokenRange& r : items) {
        // Reached for "()" and for a stray comma such as "(a int, )". It must come before the
        // first token is read, since the range holds none.
        if (r.first >= r.second)
            throw DataError(DataError::Kind::Internal, {},
                            QStringLiteral("The statement \"%1\" has an empty column entry.").arg(sql.trimmed()));
        const Token& head = t[r.first];
        if (head.kind == Token::Word && isTableConstraintStart(head)) {
            if (head.is("primary")) {
                for (std::size_t k = r.first; k < r.second; ++k)
                    if (t[k].kind == Token::Word || t[k].kind == Token::QuotedName)
                        if (!t[k].is("primary") && !t[k].is("key") && !t[k].is("asc") && !t[k].is("desc"))
                            primaryKey << t[k].name();
                // Taken before the push below, so it is the index this entry is about to get.
                primaryKeyItem = static_cast<int>(tableConstraints.size());
            }
            tableConstraints.push_back(textOf(sql, t, r.first, r.second));
            continue;
        }
        columns.push_back(readColumn(sql, t, r));
    }

    // Finds the single counter column, or leaves -1. A second one is refused because a table can
    // have only one autoincrementing key.
    int counter = -1;
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        if (!isCounterType(columns[static_cast<std::size_t>(c)].typeWords))
            continue;
        if (counter >= 0)
            throw cannotKeep(QStringLiteral("it has more than one Counter column"));
        counter = c;
    }
    if (counter >= 0) {
        const ColumnDef& cc = columns[static_cast<std::size_t>(counter)];
        bool otherKey = false;
        // A table-level key is acceptable only if it names the counter column alone, in any letter
        // case: with counter id, "primary key (ID)" passes and "primary key (id, x)" is refused.
        if (!primaryKey.isEmpty())
            otherKey = primaryKey.size() != 1 || primaryKey.first().compare(cc.name, Qt::CaseInsensitive) != 0;
        for (int c = 0; c < static_cast<int>(columns.size()); ++c)
            if (c != counter && columns[static_cast<std::size_t>(c)].restHasPrimaryKey)
                otherKey = true;
        if (otherKey)
            throw cannotKeep(QStringLiteral("the Counter column %1 must be the primary key").arg(cc.name));
        // The counter column carries the key itself.
        if (primaryKeyItem >= 0)
            tableConstraints.erase(tableConstraints.begin() + primaryKeyItem);
    }

    QStringList out;
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        const ColumnDef& col = columns[static_cast<std::size_t>(c)];
        QString def = quoteName(col.name);
        QString rest = col.restWords.join(QLatin1Char(' '));
        if (c == counter) {
            def += QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
            // Drops the column's own key clause, which would otherwise repeat the one just
            // written.
            rest = withoutPrimaryKey(col.restWords);
        } else if (isBoundedTextType(col.typeWords) && !col.args.empty()) {
            const int width = col.args.front();
            // A number too large for int also ends here, because toInt() returns 0 for it.
            if (width <= 0)
                throw cannotKeep(QStringLiteral("the column %1 has no room for any text").arg(col.name));
            // SQLite does not enforce declared text lengths, so a check does it. "city
            // varchar(20)" becomes "city" TEXT CONSTRAINT "city varchar(20)" CHECK (length("city")
            // <= 20). A null still passes, since a check fails only when its result is false.
            def += QStringLiteral(" TEXT CONSTRAINT %1 CHECK (length(%2) <= %3)")
                       .arg(quoteName(widthConstraintName(col.name, width)), quoteName(col.name))
                       .arg(width);
        } else if (!col.typeText.isEmpty()) {
            def += QLatin1Char(' ') + col.typeText;
        }
        if (!rest.isEmpty())
            def += QLatin1Char(' ') + rest;
        out << def;
    }
    for (const QString& tc : tableConstraints)
        out << tc;

    return sql.left(t[open].end) + out.join(QStringLiteral(", ")) + sql.mid(t[close].start);
}

// Decides whether a SELECT reads rows of one plain table, without DISTINCT, joins, grouping or set
// operations, and notes the offsets where the select list starts and the ORDER BY ends. Each early
// return hands back the shape before singleTable is set, though selectListStart may already be
// filled in.
SelectShape analyseSelect(const QString& sql)
{
    SelectShape shape;
    std::vector<Token> t;
    try {
        t = tokenize(sql);
    } catch (const DataError&) {
        return shape;
    }
    std::size_t i = 0;
    if (!t[i].is("select"))
        return shape;
    ++i;
    if (t[i].is("distinct"))
        return shape;
    if (t[i].is("all"))
        ++i;
    // The end of SELECT, or of ALL when present: 6 for "select a" and 10 for "select all a".
    shape.selectListStart = t[i - 1].end;

    int depth = 0;
    // Zero serves as not found, since token 0 is SELECT. The depth test passes over a FROM inside
    // a subquery in the select list.
    std::size_t from = 0;
    for (; t[i].kind != Token::End; ++i) {
        if (t[i].isSymbol(QLatin1Char('(')))
            ++depth;
        else if (t[i].isSymbol(QLatin1Char(')')))
            --depth;
        else if (depth == 0 && t[i].is("from")) {
            from = i;
            break;
        }
    }
    if (from == 0)
        return shape;
    i = from + 1;
    if (t[i].kind != Token::Word && t[i].kind != Token::QuotedName)
        return shape;
    QString table = t[i].name();
    ++i;
    if (t[i].isSymbol(QLatin1Char('.'))) {
        // Only the main schema qualifies; a table in any other schema is not reported as a single
        // table.
        if (table.compare(QLatin1String("main"), Qt::CaseInsensitive) != 0)
            return shape;
        ++i;
        if (t[i].kind != Token::Word && t[i].kind != Token::QuotedName)
            return shape;
        table = t[i].name();
        ++i;
    }
    auto endsTableClause = [](const Token& tok) {
        return tok.kind == Token::End || tok.isSymbol(QLatin1Char(';')) || tok.is("where") || tok.is("order")
            || tok.is("limit");
    };
    if (t[i].is("as"))
        i += 2;
    else if ((t[i].kind == Token::Word || t[i].kind == Token::QuotedName) && !endsTableClause(t[i]) && !t[i].is("join")
             && !t[i].is("natural") && !t[i].is("left") && !t[i].is("inner") && !t[i].is("cross") && !t[i].is("group")
             && !t[i].is("indexed") && !t[i].is("not") && !t[i].is("union") && !t[i].is("intersect")
             && !t[i].is("except") && !t[i].is("having") && !t[i].is("window"))
        ++i;
    // A comma, a join or anything else that follows the table ends the analysis here.
    if (!endsTableClause(t[i]))
        return shape;

    // Nothing after the table may group or combine rows.
    depth = 0;
    bool ordered = false;
    int orderByEnd = -1;
    for (; t[i].kind != Token::End; ++i) {
        if (t[i].isSymbol(QLatin1Char('(')))
            ++depth;
        else if (t[i].isSymbol(QLatin1Char(')')))
            --depth;
        else if (depth == 0
                 && (t[i].is("group") || t[i].is("having") || t[i].is("union") || t[i].is("intersect")
                     || t[i].is("except") || t[i].is("window")))
            return shape;
        else if (depth == 0 && t[i].is("order") && t[i + 1].is("by"))
            ordered = true;
        else if (depth == 0 && ordered && orderByEnd < 0 && (t[i].is("limit") || t[i].isSymbol(QLatin1Char(';'))))
            orderByEnd = t[i - 1].end;
    }
    // With neither LIMIT nor a semicolon, the clause runs to the last real token, which leaves
    // trailing blanks and comments out. Without an ORDER BY the value stays -1.
    if (ordered && orderByEnd < 0)
        orderByEnd = t[i - 1].end;
    shape.orderByEnd = orderByEnd;
    shape.singleTable = true;
    shape.table = table;
    return shape;
}

// Returns one entry per select-list item, in order, with an empty string for whatever is not a
// plain column reference. "a, t.b, count(*), c as x" gives a, b, empty, empty. A star makes the
// whole result empty, because the number of columns it stands for is not known from the text.
QStringList writtenColumnNames(const QString& sql)
{
    std::vector<Token> t;
    try {
        t = tokenize(sql);
    } catch (const DataError&) {
        return {};
    }
    std::size_t i = 0;
    if (!t[i].is("select"))
        return {};
    ++i;
    if (t[i].is("distinct") || t[i].is("all"))
        ++i;

    auto endsList = [](const Token& tok) {
        return tok.kind == Token::End || tok.isSymbol(QLatin1Char(';')) || tok.is("from") || tok.is("where")
            || tok.is("group") || tok.is("order") || tok.is("limit") || tok.is("union") || tok.is("intersect")
            || tok.is("except") || tok.is("window") || tok.is("having");
    };
    QStringList names;
    // Points into t, so t must not change while items are being collected.
    std::vector<const Token*> item;
    int depth = 0;
    for (;; ++i) {
        const Token& tok = t[i];
        // Keywords and commas count only at depth zero, so the comma in max(a, b) and the FROM of
        // a subquery do not split or end the list.
        const bool atEnd = depth == 0 && endsList(tok);
        if (atEnd || (depth == 0 && tok.isSymbol(QLatin1Char(',')))) {
            // name, or name.name, or name.name.name
            QString name;
            const std::size_t n = item.size();
            // Names sit at even positions and dots at odd ones, so a plain reference has 1, 3 or 5
            // tokens. An alias breaks the pattern: "c as x" has three tokens, but the middle one
            // is not a dot.
            bool plain = n % 2 == 1 && n <= 5;
            for (std::size_t k = 0; plain && k < n; ++k) {
                const Token& p = *item[k];
                plain = k % 2 == 0 ? (p.kind == Token::Word || p.kind == Token::QuotedName)
                                   : p.isSymbol(QLatin1Char('.'));
            }
            if (plain)
                name = item.back()->name();
            // Catches both * and t.*, while the star in count(*) is not the last token of its
            // item.
            const bool star = n >= 1 && item.back()->isSymbol(QLatin1Char('*'))
                && (n == 1 || item[n - 2]->isSymbol(QLatin1Char('.')));
            if (star)
                return {};
            // The empty name is added too, so that positions in the result keep matching positions
            // in the select list.
            names << name;
            item.clear();
            if (atEnd)
                break;
            continue;
        }
        if (tok.isSymbol(QLatin1Char('(')))
            ++depth;
        else if (tok.isSymbol(QLatin1Char(')')))
            --depth;
        item.push_back(&tok);
    }
    return names;
}

// True when only blanks, comments and semicolons remain from the given offset. Scanning starts
// afresh there, so the offset must not lie inside a literal or comment. An unterminated quote
// counts as real content.
bool onlyTrailingNoise(const QString& sql, int from)
{
    std::vector<Token> t;
    try {
        t = tokenize(sql.mid(from));
    } catch (const DataError&) {
        return false;
    }
    for (const Token& tok : t)
        if (tok.kind != Token::End && !tok.isSymbol(QLatin1Char(';')))
            return false;
    return true;
}

} // namespace platform::store
