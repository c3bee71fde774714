// The salary workbook: opened and shown in the left grid, rewritten in place by the
// replacement list.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "ConnectionStrings.h"
#include "RewriteMessages.h"
#include "Unit1Names.h"
#include "WorkbookRewriteRun.h"

#include "data/Connection.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "prompts/Prompts.h"

#include <QAction>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>

#include <memory>

using namespace unitrecoder;
using platform::DataError;
using platform::Prompts;

namespace {

const QString WorkbookCaption = QStringLiteral("被替换文件中内容");

QString stageText(workbook::RewriteStage stage, const QString& file)
{
    switch (stage) {
    case workbook::RewriteStage::Reading:
        return QStringLiteral("正在读取“%1”……").arg(file);
    case workbook::RewriteStage::Scanning:
        return QStringLiteral("正在查找并替换编码……");
    case workbook::RewriteStage::Writing:
        return QStringLiteral("正在写入新的工作簿……");
    case workbook::RewriteStage::Replacing:
        return QStringLiteral("正在用新的工作簿替换原文件（此时不能取消）……");
    }
    return QString();
}

} // namespace

void TForm1::N1Click(QObject*)
{
    const QString path = Prompts::instance().openFileName(this, QStringLiteral("工资数据.xls"),
                                                          QStringLiteral("数据库文件 (*.xls *.xlsx)"));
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
        throw DataError(
            QStringLiteral("工资文件 %1 中没有工作表，没有打开它。请选择含有工资数据工作表的 .xls 或 .xlsx 文件。")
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

    // Shown as the system writes paths (backslashes on Windows), as the file dialog showed it.
    m_ui->edt1->setPlainText(QDir::toNativeSeparators(path));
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
    if (rewriteRunning())
        return;
    workbook::RewriteRequest request;
    request.path = m_ui->edt1->toPlainText().toStdString();
    request.sheet = CurrentSheet.toStdString();
    request.heading = WorkbookCode.toStdString();
    request.backupPath = workbook::backupPathBeside(request.path, BackupLabel.toStdString());
    // The list in the order the grid shows it; the rewrite works on this copy.
    for (qry2->first(); !qry2->eof(); qry2->next())
        request.replacements.push_back({qry2->text(OldCode).toStdString(), qry2->text(NewCode).toStdString()});

    const QString file = QDir::toNativeSeparators(m_ui->edt1->toPlainText());
    m_rewriteProgress = new QProgressDialog(this);
    m_rewriteProgress->setObjectName(QStringLiteral("rewriteProgress"));
    m_rewriteProgress->setWindowTitle(QStringLiteral("替换被打开文件"));
    m_rewriteProgress->setLabelText(stageText(workbook::RewriteStage::Reading, file));
    m_rewriteCancel = new QPushButton(QStringLiteral("取消(&C)"), m_rewriteProgress);
    m_rewriteProgress->setCancelButton(m_rewriteCancel);
    m_rewriteProgress->setRange(0, 100);
    m_rewriteProgress->setAutoClose(false);
    m_rewriteProgress->setAutoReset(false);
    m_rewriteProgress->setMinimumDuration(0);
    m_rewriteProgress->setValue(0);
    // The dialog stays up while the rewrite winds down, saying so.
    disconnect(m_rewriteProgress, &QProgressDialog::canceled, m_rewriteProgress, &QProgressDialog::cancel);
    connect(m_rewriteProgress, &QProgressDialog::canceled, this, [this] { cancelRewrite(); });

    setWorkbookCommandsEnabled(false);
    m_rewrite = new unitrecoder::WorkbookRewriteRun(std::move(request), this);
    connect(m_rewrite, &unitrecoder::WorkbookRewriteRun::progressed, this,
            [this](int percent, workbook::RewriteStage stage) { rewriteProgressed(percent, static_cast<int>(stage)); });
    connect(m_rewrite, &unitrecoder::WorkbookRewriteRun::finished, this, [this] { rewriteFinished(); });
}

bool TForm1::rewriteRunning() const { return m_rewrite != nullptr; }

void TForm1::cancelRewrite()
{
    if (!m_rewrite)
        return;
    if (m_rewriteCancel->isEnabled()) {
        m_rewrite->cancel();
        m_rewriteCancel->setEnabled(false);
        m_rewriteProgress->setLabelText(QStringLiteral("正在取消替换……"));
    }
    if (m_closeAfterRewrite && !m_rewriteProgress->labelText().contains(QStringLiteral("窗口将关闭")))
        m_rewriteProgress->setLabelText(m_rewriteProgress->labelText() + QStringLiteral("\n结束后窗口将关闭。"));
}

void TForm1::rewriteProgressed(int percent, int stage)
{
    if (!m_rewriteProgress)
        return;
    const auto s = static_cast<workbook::RewriteStage>(stage);
    m_rewriteProgress->setValue(percent);
    if (m_rewriteCancel->isEnabled())
        m_rewriteProgress->setLabelText(
            stageText(s, QDir::toNativeSeparators(QString::fromStdString(m_rewrite->request().path))));
    if (s == workbook::RewriteStage::Replacing)
        m_rewriteCancel->setEnabled(false); // the new file is taking the old one's place
}

void TForm1::rewriteFinished()
{
    // Taken out of the window first, so a message box shown below finds no rewrite running.
    std::unique_ptr<unitrecoder::WorkbookRewriteRun> run(m_rewrite);
    m_rewrite = nullptr;
    delete m_rewriteProgress;
    m_rewriteProgress = nullptr;
    m_rewriteCancel = nullptr;
    setWorkbookCommandsEnabled(true);
    if (m_closeAfterRewrite) {
        close();
        return;
    }
    if (run->failure()) {
        bool cancelled = false;
        const QString text = unitrecoder::rewriteFailure(run->request(), run->failure(), &cancelled);
        if (cancelled)
            Prompts::instance().message(this, text);
        else
            Prompts::instance().error(this, text);
        return;
    }
    // The grid shows the workbook as it now is.
    if (run->result().fileWritten && leftListShowsWorkbook()) {
        platform::runGuarded(this, [this] {
            qry1->close();
            qry1->open();
            qry1->first();
        });
    }
    Prompts::instance().message(this, unitrecoder::rewriteReport(run->request(), run->result()));
}

void TForm1::setWorkbookCommandsEnabled(bool enabled)
{
    // What would open another workbook, re-point the left list or rewrite again waits.
    if (!enabled) {
        m_heldCommands.clear();
        for (QAction* a : {m_ui->N1, m_ui->O2, m_ui->R1, m_ui->R2, m_ui->ExcelL1, m_ui->D2, m_ui->A2}) {
            m_heldCommands.append({a, a->isEnabled()});
            a->setEnabled(false);
        }
        return;
    }
    for (const auto& held : std::as_const(m_heldCommands))
        held.first->setEnabled(held.second);
    m_heldCommands.clear();
}

void TForm1::R2Click(QObject* Sender) { R1Click(Sender); }
