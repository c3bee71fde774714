#include "BudgetUnitsArea.h"

#include "Catalog.h"
#include "CodeExtraction.h"
#include "ConnectionStrings.h"
#include "Unit1Names.h"

#include "data/Connection.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "grid/DataGrid.h"
#include "prompts/Prompts.h"
#include "text/Gbk.h"

#include <QDir>
#include <QHash>
#include <vector>

using platform::DataError;
using platform::Prompts;

namespace unitrecoder {

namespace {

const QString BudgetListReplacedMessage
    = QStringLiteral("左侧列表现在显示的是被替换的工资文件，不是预算单位列表，不能在其中导入、添加或删除预算单位。"
                     "请重新启动程序后再维护预算单位。");

// Budget units shorter than this (in GBK bytes) are not imported: empty cells, stray digits,
// one-character names.
constexpr int MinImportedCodeBytes = 3;
constexpr int MinImportedNameBytes = 4;

// The detail line of a budget-unit question: which unit it is about.
QString budgetUnitDetail(const QString& code, const QString& name)
{
    return QStringLiteral("预算单位：%1 %2").arg(code, name);
}

} // namespace

BudgetUnitsArea::BudgetUnitsArea(QWidget* window, platform::DataGrid* grid, platform::Query* list,
                                 platform::Connection* catalog, platform::Query* scratch, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_grid(grid)
    , m_list(list)
    , m_catalog(catalog)
    , m_scratch(scratch)
{
    m_grid->setQuery(m_list);
    m_grid->setReadOnly(true);
}

void BudgetUnitsArea::open()
{
    m_list->setSql(BudgetListSelect);
    m_list->open();
}

bool BudgetUnitsArea::showsWorkbook() const
{
    return platform::ConnectionString(m_list->connectionString()).kind() == platform::ConnectionString::Kind::Workbook;
}

void BudgetUnitsArea::requireList() const
{
    if (showsWorkbook())
        throw DataError(BudgetListReplacedMessage);
}

void BudgetUnitsArea::importWorkbook()
{
    // Refused before anything is chosen or re-pointed: the salary workbook shown, its sheet and
    // the connections on it stay as they are.
    requireList();
    const QString path = Prompts::instance().openFileName(m_window, QStringLiteral("预算单位.xls"),
                                                          QStringLiteral("预算单位 (*.xls *.xlsx)"));
    if (path.isEmpty())
        return;
    const QString workbook = workbookString(path);
    m_scratch->close();
    m_catalog->close();
    m_catalog->setConnectionString(workbook);
    m_scratch->setConnectionString(workbook);

    const QString sheet = SheetNameAt(*m_catalog, 1);
    emit sheetRead(sheet);
    if (sheet == NoSheetName)
        return;

    m_scratch->setSql(QStringLiteral("select * from ") + bracketedName(sheet));
    m_scratch->open();
    m_scratch->first();
    // A missing column is noticed at the first row that needs it, as a sheet of headings only
    // imports nothing without complaint.
    auto cell = [&](const QString& column) {
        if (m_scratch->fieldIndex(column) < 0)
            throw DataError(
                QStringLiteral(
                    "预算单位文件 %1 的工作表“%2”中没有“%3”列。请在工作表的第一行写上这一列的标题后重新导入。")
                    .arg(QDir::toNativeSeparators(path), sheet, column));
        return m_scratch->text(column);
    };

    // The units already listed, by code: a unit imported again gets its name updated instead of
    // a second row.
    m_list->fetchAll();
    QHash<QString, std::vector<int>> listed; // code -> record numbers
    const int codeColumn = m_list->fieldIndex(BudgetCode);
    for (int row = 0; codeColumn >= 0 && row < m_list->rowCount(); ++row)
        listed[m_list->valueAt(row, codeColumn).toString()].push_back(row + 1);

    int added = 0;
    int renamed = 0;
    int unchanged = 0;
    for (; !m_scratch->eof(); m_scratch->next()) {
        const QString code = cell(WorkbookCode);
        if (platform::gbkLength(code) < MinImportedCodeBytes)
            continue;
        const QString name = cell(WorkbookName);
        if (platform::gbkLength(name) < MinImportedNameBytes)
            continue;
        const auto known = listed.constFind(code);
        if (known == listed.constEnd()) {
            m_list->append();
            m_list->setValue(BudgetCode, code);
            m_list->setValue(BudgetName, name);
            m_list->post();
            listed[code].push_back(m_list->recordNumber());
            ++added;
            continue;
        }
        bool changed = false;
        for (int record : *known) {
            m_list->moveTo(record);
            if (m_list->text(BudgetName) == name)
                continue;
            m_list->edit();
            m_list->setValue(BudgetName, name);
            m_list->post();
            changed = true;
        }
        ++(changed ? renamed : unchanged);
    }

    open();

    QString summary = QStringLiteral("已从 %1 导入预算单位：新增 %2 个，更新名称 %3 个。")
                          .arg(QDir::toNativeSeparators(path))
                          .arg(added)
                          .arg(renamed);
    if (unchanged > 0)
        summary += QStringLiteral("另有 %1 个已在列表中且名称相同，没有改动。").arg(unchanged);
    Prompts::instance().message(m_window, summary);
}

BudgetUnitsArea::Added BudgetUnitsArea::addUnit(const QString& code, const QString& name)
{
    if (trimBlanks(code).isEmpty() || trimBlanks(name).isEmpty()) {
        Prompts::instance().message(m_window, IncompleteMessage);
        return Added::Incomplete;
    }
    if (!isDigitCode(trimBlanks(code))) {
        Prompts::instance().message(m_window, BadCodeMessage.arg(code));
        return Added::BadCode;
    }
    requireList();
    if (!Prompts::instance().askYesNo(m_window, QStringLiteral("添加此预算单位记录吗？"),
                                      QStringLiteral("记录添加确认"), budgetUnitDetail(code, name)))
        return Added::Declined;

    if (m_list->locate(BudgetCode, code))
        m_list->edit();
    else
        m_list->append();
    m_list->setValue(BudgetCode, code);
    m_list->setValue(BudgetName, name);
    m_list->post();
    return Added::Saved;
}

void BudgetUnitsArea::removeCurrent()
{
    requireList();
    // An empty list has no unit to name; the delete then reports that there is none.
    const QString detail = m_list->isOpen() && m_list->recordNumber() > 0
        ? budgetUnitDetail(m_list->text(BudgetCode), m_list->text(BudgetName))
        : QString();
    if (!Prompts::instance().askYesNo(m_window, QStringLiteral("删除此预算单位吗？"), DeleteCaption, detail))
        return;
    m_list->remove();
}

void BudgetUnitsArea::pickCurrent()
{
    // While the grid shows the salary sheet there is no budget unit to pick.
    if (showsWorkbook())
        return;
    emit unitPicked(m_list->text(BudgetCode), m_list->text(BudgetName));
}

void BudgetUnitsArea::showRecord(int recordNumber)
{
    if (m_list->isOpen())
        m_list->moveTo(recordNumber);
}

} // namespace unitrecoder
