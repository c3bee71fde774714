// The budget-unit list: import from a workbook, add or update one unit, delete, pick by click.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "CodeExtraction.h"
#include "ConnectionStrings.h"
#include "Unit1Names.h"

#include "data/Connection.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "prompts/Prompts.h"
#include "text/Gbk.h"

#include <QDir>
#include <QHash>
#include <vector>

using namespace unitrecoder;
using platform::DataError;
using platform::Prompts;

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

bool TForm1::leftListShowsWorkbook() const
{
    return platform::ConnectionString(qry1->connectionString()).kind() == platform::ConnectionString::Kind::Workbook;
}

void TForm1::requireBudgetList() const
{
    if (leftListShowsWorkbook())
        throw DataError(BudgetListReplacedMessage);
}

void TForm1::ExcelL1Click(QObject*)
{
    // Refused before anything is chosen or re-pointed: the salary workbook shown, its sheet and
    // the connections on it stay as they are.
    requireBudgetList();
    const QString path = Prompts::instance().openFileName(this, QStringLiteral("预算单位.xls"),
                                                          QStringLiteral("预算单位 (*.xls *.xlsx)"));
    if (path.isEmpty())
        return;
    const QString workbook = unitrecoder::workbookString(path);
    qry3->close();
    con1->close();
    con1->setConnectionString(workbook);
    qry3->setConnectionString(workbook);

    CurrentSheet = SheetNameAt(*con1, 1);
    if (CurrentSheet == NoSheetName)
        return;

    qry3->setSql(QStringLiteral("select * from ") + unitrecoder::bracketedName(CurrentSheet));
    qry3->open();
    qry3->first();
    // A missing column is noticed at the first row that needs it, as a sheet of headings only
    // imports nothing without complaint.
    auto cell = [&](const QString& column) {
        if (qry3->fieldIndex(column) < 0)
            throw DataError(
                QStringLiteral(
                    "预算单位文件 %1 的工作表“%2”中没有“%3”列。请在工作表的第一行写上这一列的标题后重新导入。")
                    .arg(QDir::toNativeSeparators(path), CurrentSheet, column));
        return qry3->text(column);
    };

    // The units already listed, by code: a unit imported again gets its name updated instead of
    // a second row.
    qry1->fetchAll();
    QHash<QString, std::vector<int>> listed; // code -> record numbers
    const int codeColumn = qry1->fieldIndex(BudgetCode);
    for (int row = 0; codeColumn >= 0 && row < qry1->rowCount(); ++row)
        listed[qry1->valueAt(row, codeColumn).toString()].push_back(row + 1);

    int added = 0;
    int renamed = 0;
    int unchanged = 0;
    for (; !qry3->eof(); qry3->next()) {
        const QString code = cell(WorkbookCode);
        if (platform::gbkLength(code) < MinImportedCodeBytes)
            continue;
        const QString name = cell(WorkbookName);
        if (platform::gbkLength(name) < MinImportedNameBytes)
            continue;
        const auto known = listed.constFind(code);
        if (known == listed.constEnd()) {
            qry1->append();
            qry1->setValue(BudgetCode, code);
            qry1->setValue(BudgetName, name);
            qry1->post();
            listed[code].push_back(qry1->recordNumber());
            ++added;
            continue;
        }
        bool changed = false;
        for (int record : *known) {
            qry1->moveTo(record);
            if (qry1->text(BudgetName) == name)
                continue;
            qry1->edit();
            qry1->setValue(BudgetName, name);
            qry1->post();
            changed = true;
        }
        ++(changed ? renamed : unchanged);
    }

    qry1->setSql(BudgetListSelect);
    qry1->open();

    QString summary = QStringLiteral("已从 %1 导入预算单位：新增 %2 个，更新名称 %3 个。")
                          .arg(QDir::toNativeSeparators(path))
                          .arg(added)
                          .arg(renamed);
    if (unchanged > 0)
        summary += QStringLiteral("另有 %1 个已在列表中且名称相同，没有改动。").arg(unchanged);
    Prompts::instance().message(this, summary);
}

void TForm1::A2Click(QObject*)
{
    if (unitrecoder::trimBlanks(m_ui->lbledt1->text()).isEmpty()
        || unitrecoder::trimBlanks(m_ui->lbl2->text()).isEmpty()) {
        Prompts::instance().message(this, IncompleteMessage);
        m_ui->lbledt1->setFocus(Qt::OtherFocusReason);
        return;
    }
    requireBudgetList();
    const QString code = m_ui->lbledt1->text();
    const QString name = m_ui->lbl2->text();
    if (!Prompts::instance().askYesNo(this, QStringLiteral("添加此预算单位记录吗？"), QStringLiteral("记录添加确认"),
                                      budgetUnitDetail(code, name)))
        return;

    if (qry1->locate(BudgetCode, code))
        qry1->edit();
    else
        qry1->append();
    qry1->setValue(BudgetCode, code);
    qry1->setValue(BudgetName, name);
    qry1->post();
}

void TForm1::D2Click(QObject*)
{
    requireBudgetList();
    // An empty list has no unit to name; the delete then reports that there is none.
    const QString detail = qry1->isOpen() && qry1->recordNumber() > 0
        ? budgetUnitDetail(qry1->text(BudgetCode), qry1->text(BudgetName))
        : QString();
    if (!Prompts::instance().askYesNo(this, QStringLiteral("删除此预算单位吗？"), DeleteCaption, detail))
        return;
    qry1->remove();
}

void TForm1::dbgrdh1CellClick(int)
{
    // While the left grid shows the salary sheet there is no budget unit to pick.
    if (leftListShowsWorkbook())
        return;
    m_ui->lbledt1->setText(qry1->text(BudgetCode));
    m_ui->lbl2->setText(qry1->text(BudgetName));
    m_newNameTyped = false;
}
