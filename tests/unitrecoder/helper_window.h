#pragma once

// What the unitrecoder window tests share: a working folder of their own per test (the store is
// "ysdw.mdb" in the working folder), the window shown and active on the offscreen platform,
// scripted answers to every dialog, typing and clicking, and workbooks made by ssconvert.

#include "Unit1.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "grid/DataGrid.h"
#include "prompts/Prompts.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace urtest {

using Rows = std::vector<QStringList>;

// The caption of the question that shows what a rewrite will change.
inline const QString PreviewCaption = QStringLiteral("替换前确认");

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString storePath() const { return path(QStringLiteral("ysdw.mdb")); }

    // Creates the store with these rows (before any window reads it).
    void seedStore(const Rows& units, const Rows& replacements = {});
    // Creates the window (which opens or creates the store) and makes it the active window.
    std::unique_ptr<TForm1> openWindow();

    std::unique_ptr<platform::ScriptedPrompts> prompts;

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
    QVariantMap m_setAside; // Windows: the program's registry settings while the test runs
};

// A child of the window by its component name; fails the test when it is missing.
template <class T> T* child(QWidget& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no component " << name;
    return found;
}

// Text of every row of a query, the named fields in order.
Rows queryRows(const QString& connectionString, const QString& sql, const QStringList& fields);
// The store's rows, read through a connection of their own.
Rows budgetUnits(const QString& storePath);
Rows replacements(const QString& storePath);
// Rows appended to the store's tables through a connection of their own.
void addBudgetUnits(const QString& storePath, const Rows& codeAndName);
void addReplacements(const QString& storePath, const Rows& oldCodeOldNameNewCodeNewName);

// What a grid shows: its column titles, and the text of its cells row by row.
QStringList gridHeadings(const platform::DataGrid* grid);
Rows gridRows(const platform::DataGrid* grid);

// A left click on a cell of a grid (it becomes the current row; the cell-click event follows).
void clickCell(platform::DataGrid* grid, int row, int column);
// Gives the field the focus, replaces its text by typing `text` key by key.
void typeInto(QLineEdit* field, const QString& text);
// Puts the focus on a widget the way the user's click or Tab would.
void focus(QWidget* widget);

// Writes `csv` (UTF-8) beside `xlsPath` and converts it with ssconvert; returns xlsPath.
QString makeWorkbook(const QString& xlsPath, const QString& csv);
// A workbook whose table list is empty: one made by ssconvert whose only sheet is then marked
// as a chart sheet (a workbook of chart sheets only is valid; no program here writes one).
QString makeWorkbookWithoutWorksheets(const QString& xlsPath);
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace urtest
