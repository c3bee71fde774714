// The salary workbook: opened and shown in the left grid, rewritten in place by the
// replacement list.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "ConnectionStrings.h"
#include "Unit1Names.h"

#include "data/Connection.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "prompts/Prompts.h"

#include <QAction>
#include <QDir>

using namespace unitrecoder;
using platform::DataError;
using platform::Prompts;

namespace {

const QString RewriteDoneMessage = QStringLiteral("替换完成！");
const QString WorkbookCaption = QStringLiteral("被替换文件中内容");

// A code of the replacement list as the number the rewrite compares and writes.
QVariant codeAsNumber(const QString& code, bool* ok)
{
    const QString digits = code.trimmed();
    const qlonglong whole = digits.toLongLong(ok);
    if (*ok)
        return whole;
    const double number = digits.toDouble(ok);
    return *ok ? QVariant(number) : QVariant();
}

} // namespace

void TForm1::N1Click(QObject*)
{
    const QString path
        = Prompts::instance().openFileName(this, QStringLiteral("工资数据.xls"), QStringLiteral("数据库文件 (*.xls)"));
    if (path.isEmpty()) {
        m_ui->edt1->clear();
        m_ui->R1->setEnabled(false);
        m_ui->R2->setEnabled(false);
        return;
    }
    const QString workbook = unitrecoder::workbookString(path);

    // The new workbook is read on connections of its own first: a file that cannot be opened
    // leaves the workbook opened before, its path, sheet and rewrite commands as they were, so
    // a rewrite never goes to a file that was not shown.
    platform::Connection probe;
    probe.setConnectionString(workbook);
    const QString sheet = SheetNameAt(probe, 1);
    if (sheet == NoSheetName)
        throw DataError(QStringLiteral("工资文件 %1 中没有工作表，没有打开它。请选择含有工资数据工作表的 .xls 文件。")
                            .arg(QDir::toNativeSeparators(path)));
    const QString selectSheet = QStringLiteral("select * from ") + unitrecoder::bracketedName(sheet);
    qry3->close();
    qry3->setConnectionString(workbook);
    qry3->setSql(selectSheet);
    qry3->open();
    qry3->first();

    const QString previousSource = qry1->connectionString();
    const QString previousSql = qry1->sql();
    const bool wasOpen = qry1->isOpen();
    qry1->close();
    qry1->setConnectionString(workbook);
    qry1->setSql(selectSheet);
    try {
        qry1->open();
        qry1->first();
    } catch (const DataError&) {
        qry1->setConnectionString(previousSource);
        qry1->setSql(previousSql);
        if (wasOpen)
            platform::runGuarded(this, [&] { qry1->open(); });
        throw;
    }

    m_ui->edt1->setPlainText(path);
    con1->close();
    con1->setConnectionString(workbook);
    CurrentSheet = sheet;
    m_ui->R1->setEnabled(true);
    m_ui->R2->setEnabled(true);
    for (QWidget* entry :
         {static_cast<QWidget*>(m_ui->btn3), static_cast<QWidget*>(m_ui->lbledtjk),
          static_cast<QWidget*>(m_ui->lbledt1), static_cast<QWidget*>(m_ui->lbl1), static_cast<QWidget*>(m_ui->lbl2)})
        entry->setEnabled(false);
    m_ui->grp1->setTitle(WorkbookCaption);
}

void TForm1::O2Click(QObject* Sender) { N1Click(Sender); }

void TForm1::R1Click(QObject*)
{
    const QString path = m_ui->edt1->toPlainText();
    qry3->close();
    qry3->setConnectionString(unitrecoder::workbookString(path));
    qry3->setSql(QStringLiteral("update ") + unitrecoder::bracketedName(CurrentSheet)
                 + QStringLiteral(" set [单位编码] = ? where [单位编码] = ?"));

    int applied = 0;
    for (qry2->first(); !qry2->eof(); qry2->next()) {
        const QString oldCode = qry2->text(OldCode);
        const QString newCode = qry2->text(NewCode);
        // Earlier replacements are already in the file: say so, and which one failed.
        auto failure = [&](const QString& reason) {
            const QString written = applied == 0
                ? QStringLiteral("文件 %1 没有被修改。").arg(QDir::toNativeSeparators(path))
                : QStringLiteral("此前的 %1 条替换已写入文件 %2。").arg(applied).arg(QDir::toNativeSeparators(path));
            return DataError(QStringLiteral("替换 %1 → %2 没有完成：%3\n").arg(oldCode, newCode, reason) + written);
        };
        bool oldIsNumber = false;
        bool newIsNumber = false;
        const QVariant oldNumber = codeAsNumber(oldCode, &oldIsNumber);
        const QVariant newNumber = codeAsNumber(newCode, &newIsNumber);
        if (!oldIsNumber || !newIsNumber)
            throw failure(QStringLiteral("编码必须是数字。"));
        qry3->setParams({newNumber, oldNumber});
        try {
            qry3->execute();
        } catch (const DataError& error) {
            throw failure(error.message());
        }
        ++applied;
    }
    Prompts::instance().message(this, RewriteDoneMessage);
}

void TForm1::R2Click(QObject* Sender) { R1Click(Sender); }
