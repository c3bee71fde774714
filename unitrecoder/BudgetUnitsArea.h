#pragma once

// The budget-unit list (the left grid): import from a workbook, add or update one unit, delete,
// pick a unit by a click. Once the salary workbook area takes the grid over, the list's
// commands say so instead of working on the sheet.

#include <QObject>
#include <QString>

class QWidget;
namespace platform {
class Connection;
class DataGrid;
class Query;
} // namespace platform

namespace unitrecoder {

class BudgetUnitsArea : public QObject {
    Q_OBJECT
public:
    // `list` is the grid's query; `catalog` and `scratch` are re-pointed at an imported workbook.
    BudgetUnitsArea(QWidget* window, platform::DataGrid* grid, platform::Query* list, platform::Connection* catalog,
                    platform::Query* scratch, QObject* parent = nullptr);

    // Reads the list from the store `list` is pointed at.
    void open();
    // Whether the grid shows a salary workbook instead of the list.
    bool showsWorkbook() const;

    void importWorkbook();
    enum class Added { Incomplete, BadCode, Refused, Declined, Saved };
    // Adds the unit, or renames the one with this code, after asking; Incomplete (said) when
    // the code or the name is blank, BadCode (said) when the code is no code of digits,
    // Refused (said) while the grid shows a salary workbook.
    Added addUnit(const QString& code, const QString& name);
    void removeCurrent();
    // A click in the grid: the current unit is picked (nothing while a workbook is shown).
    void pickCurrent();
    // Shows the unit at this 1-based place of the list (a look-up found it there).
    void showRecord(int recordNumber);

signals:
    void unitPicked(const QString& code, const QString& name);
    // A workbook's first sheet was read (or "Nulsheet_Nulsheet": it has none).
    void sheetRead(const QString& sheet);

private:
    // Whether the grid shows the list; when it shows a salary workbook instead, says that the
    // list cannot be changed there.
    bool requireList() const;

    QWidget* m_window;
    platform::DataGrid* m_grid;
    platform::Query* m_list;
    platform::Connection* m_catalog;
    platform::Query* m_scratch;
};

} // namespace unitrecoder
