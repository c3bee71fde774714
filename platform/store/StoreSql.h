#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The statement text the store accepts and rewrites, kept free of the database so it
// can be tested on its own.
namespace platform::store {

struct Token {
    enum Kind { Word, QuotedName, String, Number, Symbol, End } kind = End;
    QString text;  // as written
    int start = 0; // offset in the statement
    int end = 0;   // one past the last character

    // An identifier: a bare word or a quoted name, without its quotes.
    QString name() const;
    bool is(const char* keyword) const; // a bare word, ASCII case ignored
    bool isSymbol(QChar c) const { return kind == Symbol && text.size() == 1 && text.at(0) == c; }
};

// Splits a statement into tokens; comments and white space are dropped. Bare words may
// hold Chinese characters (anything past ASCII), as in the programs' table and column names.
// Quoted names: "x", [x], `x`. Throws DataError for an unterminated quote or comment.
std::vector<Token> tokenize(const QString& sql);

// A name as a double-quoted identifier in which no character can end the quoting.
QString quoteName(const QString& name);

// The name of the CHECK constraint that bounds a text column, and its reading back from
// the database's "CHECK constraint failed: <name>" message.
QString widthConstraintName(const QString& column, int width);
struct WidthLimit {
    QString column;
    int width = 0;
};
std::optional<WidthLimit> parseWidthConstraint(const QString& name);

// True for "Create table ..." (the statements that need translating).
bool isCreateTable(const QString& sql);

// Translates the database-catalog form of "Create table" (Counter, varchar(n),
// "primary key (id)") into the store's own: a Counter column that is the key becomes the
// auto-numbered row id; varchar(n) becomes text bounded to n characters by a named CHECK.
// Column and table names keep their spelling. Throws DataError for what it cannot keep
// the meaning of.
QString translateCreateTable(const QString& sql);

// What the store needs to know of a select to key its rows and write them back.
struct SelectShape {
    bool singleTable = false; // one table, no join, grouping, distinct or compound
    QString table;            // its name (unquoted) when singleTable
    int selectListStart = -1; // offset just after the SELECT keyword
    int orderByEnd = -1;      // offset just after the ORDER BY clause's last term; -1 when none
};
SelectShape analyseSelect(const QString& sql);

// The name each item of a select's list has as written: a column named bare or behind a
// table name gives that name in the spelling of the statement ("id", not the table's "ID");
// other items give an empty entry (the database names them). Empty when the list holds a
// "*", whose columns only the database knows.
QStringList writtenColumnNames(const QString& sql);

// True when nothing but white space, comments and ';' follows offset `from`.
bool onlyTrailingNoise(const QString& sql, int from);

} // namespace platform::store
