// The salary workbook: opened and shown in the left grid, rewritten in place by the
// replacement list.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "ConnectionStrings.h"
#include "RewriteHistory.h"
#include "RewriteMessages.h"
#include "Settings.h"
#include "Unit1Names.h"
#include "WorkbookRewriteRun.h"

#include "data/Connection.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "prompts/Prompts.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>

#include <memory>
#include <optional>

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
    // The list as the grid shows it (its rows are named by their places there); the rewrite
    // works on this copy.
    for (qry2->first(); !qry2->eof(); qry2->next())
        request.replacements.push_back({qry2->text(OldCode).toStdString(), qry2->text(NewCode).toStdString()});

    // First what will change, for the clerk to confirm; the rewrite then refuses a workbook
    // that changed since.
    std::string digest;
    if (!request.replacements.empty()) {
        workbook::RewritePreview preview;
        try {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            preview = workbook::previewRewrite(request, unitrecoder::PreviewRowsPerRule,
                                               {WorkbookPersonName.toStdString(), WorkbookName.toStdString()});
            QApplication::restoreOverrideCursor();
        } catch (...) {
            QApplication::restoreOverrideCursor();
            bool cancelled = false;
            Prompts::instance().error(this, unitrecoder::rewriteFailure(request, std::current_exception(), &cancelled));
            return;
        }
        if (preview.cellsChanged > 0
            && !Prompts::instance().askYesNo(this, unitrecoder::previewText(request, preview),
                                             QStringLiteral("替换前确认"), QString()))
            return;
        digest = preview.digest;
    }
    request.backupPath
        = unitrecoder::newBackupPath(QString::fromStdString(request.path), QDateTime::currentDateTime()).toStdString();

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
    m_rewrite = new unitrecoder::WorkbookRewriteRun(std::move(request), std::move(digest), this);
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
    QString report = unitrecoder::rewriteReport(run->request(), run->result());
    if (run->result().fileWritten) {
        // Recorded, so it can be looked up and undone; only the last few backups stay.
        const workbook::RewriteResult& r = run->result();
        const auto& list = run->request().replacements;
        QStringList counts;
        for (std::size_t i = 0; i < list.size() && i < r.finalCodes.size(); ++i)
            counts << QStringLiteral("%1 → %2：%3")
                          .arg(QString::fromStdString(list[i].oldCode), QString::fromStdString(r.finalCodes[i]))
                          .arg(r.changedPerReplacement[i]);
        const QString file = QString::fromStdString(run->request().path);
        platform::runGuarded(this, [&] {
            unitrecoder::addRewriteRecord(storeConnectionString(),
                                          {-1,
                                           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                           file, QString::fromStdString(r.backupPath),
                                           QString::fromStdString(r.digestBefore),
                                           QString::fromStdString(r.digestAfter), counts.join(QLatin1Char('\n')),
                                           false});
        });
        const QStringList left = unitrecoder::pruneBackups(file, unitrecoder::keptBackups());
        if (!left.isEmpty())
            report += QStringLiteral("\n较早的备份没能删除：%1")
                          .arg(QDir::toNativeSeparators(left.join(QStringLiteral("、"))));
    }
    Prompts::instance().message(this, report);
}

void TForm1::U1Click(QObject*)
{
    if (rewriteRunning())
        return;
    const QString file = m_ui->edt1->toPlainText();
    const QString cs = storeConnectionString();
    const std::optional<unitrecoder::RewriteRecord> last
        = file.isEmpty() ? std::nullopt : unitrecoder::lastRewriteOf(cs, QDir::fromNativeSeparators(file));
    if (!last || last->undone) {
        Prompts::instance().message(this,
                                    file.isEmpty() ? QStringLiteral("还没有打开被替换的文件，没有可以撤销的替换。")
                                                   : QStringLiteral("文件“%1”没有可以撤销的替换。").arg(file));
        return;
    }
    const QString question = QStringLiteral("把文件“%1”恢复成 %2 替换之前的样子吗？\n恢复用的备份：%3")
                                 .arg(file, last->time, QDir::toNativeSeparators(last->backup));
    if (!Prompts::instance().askYesNo(this, question, QStringLiteral("撤销确认"), QString()))
        return;
    // The workbook as it is now is kept too, under a name of its own: an undo loses nothing.
    const QString keep = unitrecoder::newBackupPath(last->file, QDateTime::currentDateTime())
                             .replace(QStringLiteral("(替换前 "), QStringLiteral("(撤销前 "));
    try {
        workbook::restoreWorkbook(last->file.toStdString(), last->backup.toStdString(), last->digestAfter.toStdString(),
                                  keep.toStdString());
    } catch (const workbook::WorkbookError& e) {
        if (e.kind() != workbook::WorkbookError::Kind::Changed)
            throw;
        Prompts::instance().error(this,
                                  QStringLiteral("文件“%1”在 %2 替换之后又被改动过，没有撤销，文件没有被修改。"
                                                 "如果仍要恢复，请手工使用备份“%3”。")
                                      .arg(file, last->time, QDir::toNativeSeparators(last->backup)));
        return;
    }
    unitrecoder::markUndone(cs, last->id);
    if (leftListShowsWorkbook()) {
        qry1->close();
        qry1->open();
        qry1->first();
    }
    Prompts::instance().message(this,
                                QStringLiteral("已撤销 %1 的替换，文件“%2”已恢复。撤销前的文件保存为“%3”。")
                                    .arg(last->time, file, QDir::toNativeSeparators(keep)));
}

void TForm1::U2Click(QObject* Sender) { U1Click(Sender); }

void TForm1::H1Click(QObject*)
{
    const QList<unitrecoder::RewriteRecord> records = unitrecoder::rewriteRecords(storeConnectionString(), 20);
    if (records.isEmpty()) {
        Prompts::instance().message(this, QStringLiteral("还没有替换记录。"));
        return;
    }
    QStringList lines{QStringLiteral("最近的替换记录（最新的在前）：")};
    for (const unitrecoder::RewriteRecord& r : records) {
        lines << QStringLiteral("%1  %2%3")
                     .arg(r.time, QDir::toNativeSeparators(r.file),
                          r.undone ? QStringLiteral("（已撤销）") : QString());
        for (const QString& c : r.counts.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines << QStringLiteral("    ") + c;
        lines << QStringLiteral("    备份：%1").arg(QDir::toNativeSeparators(r.backup))
              << QStringLiteral("    替换前摘要 %1").arg(r.digestBefore.left(16))
              << QStringLiteral("    替换后摘要 %1").arg(r.digestAfter.left(16));
    }
    Prompts::instance().message(this, lines.join(QLatin1Char('\n')));
}

void TForm1::H2Click(QObject* Sender) { H1Click(Sender); }

void TForm1::setWorkbookCommandsEnabled(bool enabled)
{
    // What would open another workbook, re-point the left list or rewrite again waits.
    if (!enabled) {
        m_heldCommands.clear();
        for (QAction* a :
             {m_ui->N1, m_ui->O2, m_ui->R1, m_ui->R2, m_ui->U1, m_ui->U2, m_ui->ExcelL1, m_ui->D2, m_ui->A2}) {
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
