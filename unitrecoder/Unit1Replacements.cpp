// The entry panel and the replacement list: the Enter chain, the look-ups, add and advance,
// the row click, modify and delete.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "CodeExtraction.h"
#include "ReplacementStore.h"
#include "Unit1Names.h"

#include "data/Query.h"
#include "prompts/Prompts.h"

#include <QSet>
#include <vector>

using namespace unitrecoder;
using platform::Prompts;

namespace {

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace

void TForm1::lbledtjkKeyPress(QObject*, int key)
{
    if (isEnter(key))
        m_ui->lbledt1->setFocus(Qt::OtherFocusReason);
}

void TForm1::lbledt1KeyPress(QObject*, int key)
{
    if (isEnter(key))
        m_ui->btn3->setFocus(Qt::OtherFocusReason);
}

void TForm1::lbledtjkExit(QObject*)
{
    qry3->close();
    qry3->setConnectionString(storeConnectionString());
    qry3->setSql(BudgetListSelect);
    qry3->open();
    if (!qry3->locate(BudgetCode, m_ui->lbledtjk->text())) {
        // A name the window put there belongs to another code; one the user typed stays.
        if (!m_oldNameTyped)
            m_ui->lbl1->clear();
        showCodeProgress();
        return;
    }

    m_ui->lbl1->setText(qry3->text(BudgetName));
    m_oldNameTyped = false;
    if (qry1->isOpen())
        qry1->moveTo(qry3->recordNumber());
    const QString code = unitrecoder::trimBlanks(m_ui->lbledtjk->text());
    highlightCode(code);
    for (int i = 0; i < ErrorCodes.size(); ++i) {
        if (unitrecoder::trimBlanks(ErrorCodes.at(i)) == code) {
            CurrentCodeIndex = i;
            break;
        }
    }
    showCodeProgress();
}

void TForm1::lbledt1Exit(QObject* Sender)
{
    qry3->close();
    qry3->setConnectionString(storeConnectionString());
    qry3->setSql(BudgetListSelect);
    qry3->open();
    if (qry3->locate(BudgetCode, m_ui->lbledt1->text())) {
        m_ui->lbl2->setText(qry3->text(BudgetName));
        m_newNameTyped = false;
        if (qry1->isOpen())
            qry1->moveTo(qry3->recordNumber());
        return;
    }
    if (!m_newNameTyped) {
        // The name of an earlier code would be offered as this code's name.
        m_ui->lbl2->clear();
        return;
    }
    if (!unitrecoder::trimBlanks(m_ui->lbledt1->text()).isEmpty()
        && !unitrecoder::trimBlanks(m_ui->lbl2->text()).isEmpty())
        A2Click(Sender);
}

void TForm1::btn3Click(QObject* Sender)
{
    if (unitrecoder::trimBlanks(m_ui->lbledt1->text()).isEmpty()
        || unitrecoder::trimBlanks(m_ui->lbl2->text()).isEmpty()
        || unitrecoder::trimBlanks(m_ui->lbledtjk->text()).isEmpty()) {
        Prompts::instance().message(this, IncompleteMessage);
        m_ui->lbledtjk->setFocus(Qt::OtherFocusReason);
        return;
    }

    // One row per old code, compared by value: a rule that would stand beside another for the
    // same code replaces it, once the user has seen both.
    unitrecoder::ReplacementStore store(storeConnectionString());
    unitrecoder::StoredReplacement row{-1, m_ui->lbledtjk->text(), m_ui->lbl1->text(), m_ui->lbledt1->text(),
                                       m_ui->lbl2->text()};
    const std::vector<unitrecoder::StoredReplacement> existing = store.rowsFor(row.oldCode);
    std::vector<qint64> replacing;
    QStringList shown;
    bool same = existing.size() == 1;
    for (const unitrecoder::StoredReplacement& r : existing) {
        replacing.push_back(r.id);
        shown << QStringLiteral("%1 %2 → %3 %4").arg(r.oldCode, r.oldName, r.newCode, r.newName);
        same = same && r.oldCode == row.oldCode && r.oldName == row.oldName && r.newCode == row.newCode
            && r.newName == row.newName;
    }
    if (!existing.empty() && !same) {
        const QString question = QStringLiteral("替换列表中已有旧编码 %1 的替换：\n%2\n要把它换成下面这条吗？")
                                     .arg(unitrecoder::trimBlanks(row.oldCode), shown.join(QLatin1Char('\n')));
        const QString detail
            = QStringLiteral("新的替换：%1 %2 → %3 %4").arg(row.oldCode, row.oldName, row.newCode, row.newName);
        if (!Prompts::instance().askYesNo(this, question, QStringLiteral("替换确认"), detail))
            return;
    }
    const qint64 id = store.save(row, replacing);
    // The list is shown in its order, with the saved row current.
    reopenReplacementsAt(id);

    m_ui->lbledt1->clear();
    m_ui->lbl2->clear();
    m_newNameTyped = false;

    if (ErrorCodes.isEmpty()) {
        // No error text to step through: the panel is emptied for the next replacement typed by hand.
        CurrentCodeIndex = 0;
        m_ui->lbledtjk->clear();
        m_ui->lbl1->clear();
        m_oldNameTyped = false;
        showCodeProgress();
        m_ui->lbledtjk->setFocus(Qt::OtherFocusReason);
        return;
    }

    const int next = nextCodeToOffer(CurrentCodeIndex);
    if (next < 0) {
        offerNothingMore();
        return;
    }
    CurrentCodeIndex = next;
    const QString code = ErrorCodes.at(CurrentCodeIndex);
    m_ui->lbledtjk->setText(code);
    m_ui->lbl1->clear();
    m_oldNameTyped = false;
    m_ui->lbledt1->setText(unitrecoder::proposedNewCode(code));

    lbledtjkExit(Sender);
    lbledt1Exit(Sender);
    highlightCode(ErrorCodes.value(CurrentCodeIndex));
    showCodeProgress();
    m_ui->lbledtjk->setFocus(Qt::OtherFocusReason);
}

int TForm1::nextCodeToOffer(int after) const
{
    QSet<QString> listed;
    if (qry2->isOpen()) {
        qry2->fetchAll();
        const int column = qry2->fieldIndex(OldCode);
        for (int row = 0; column >= 0 && row < qry2->rowCount(); ++row)
            listed.insert(unitrecoder::trimBlanks(qry2->valueAt(row, column).toString()));
    }
    // The first position of each code not yet replaced; a code standing twice is offered once.
    std::vector<int> open;
    QSet<QString> seen;
    for (int i = 0; i < ErrorCodes.size(); ++i) {
        const QString code = unitrecoder::trimBlanks(ErrorCodes.at(i));
        if (code.isEmpty() || seen.contains(code))
            continue;
        seen.insert(code);
        if (!listed.contains(code))
            open.push_back(i);
    }
    if (open.empty())
        return -1;
    for (int i : open)
        if (i > after)
            return i;
    return open.front(); // from the top again: codes passed over earlier
}

void TForm1::offerNothingMore()
{
    for (QLineEdit* field : {m_ui->lbledtjk, m_ui->lbl1, m_ui->lbledt1, m_ui->lbl2})
        field->clear();
    m_oldNameTyped = false;
    m_newNameTyped = false;
    highlightCode(QString());
    showCodeProgress();
    m_ui->lbledtjk->setFocus(Qt::OtherFocusReason);
}

void TForm1::showCodeProgress()
{
    QStringList codes;
    for (const QString& entry : ErrorCodes) {
        const QString code = unitrecoder::trimBlanks(entry);
        if (!code.isEmpty() && !codes.contains(code))
            codes << code;
    }
    const int at = codes.indexOf(unitrecoder::trimBlanks(m_ui->lbledtjk->text()));
    QString title = m_codePanelTitle;
    if (at >= 0)
        title += QStringLiteral("（第 %1/%2 个）").arg(at + 1).arg(codes.size());
    else if (!codes.isEmpty() && m_ui->lbledtjk->text().isEmpty() && nextCodeToOffer(-1) < 0)
        title += QStringLiteral("（%1 个编码都已在替换列表中）").arg(codes.size());
    m_ui->grp2->setTitle(title);
}

void TForm1::reopenReplacementsAt(const QVariant& id)
{
    qry2->open();
    qry2->locate(ReplacementKey, id.toString());
    markDuplicates();
}

void TForm1::markDuplicates()
{
    // A store that already holds two rows for one old code (written by an older version, or by
    // hand in the grid) opens as it is; the list's title says which codes, as the rewrite
    // refuses the list until one row of each is removed.
    QStringList codes;
    for (const auto& group : unitrecoder::ReplacementStore(storeConnectionString()).duplicates())
        codes << QStringLiteral("%1（%2 行）").arg(unitrecoder::trimBlanks(group.front().oldCode)).arg(group.size());
    m_ui->grp3->setTitle(
        codes.isEmpty() ? m_replacementsTitle
                        : m_replacementsTitle
                + QStringLiteral("　重复的旧编码：%1，替换前请每个只留一行").arg(codes.join(QStringLiteral("、"))));
}

void TForm1::dbgrdh2CellClick(int)
{
    m_ui->lbledtjk->setText(qry2->text(OldCode));
    m_ui->lbledt1->setText(qry2->text(NewCode));
    m_ui->lbl1->setText(qry2->text(OldName));
    m_ui->lbl2->setText(qry2->text(NewName));
    m_oldNameTyped = false;
    m_newNameTyped = false;
    showCodeProgress();
}

void TForm1::N6Click(QObject*) { m_ui->dbgrdh2->setReadOnly(false); }

void TForm1::D3Click(QObject*)
{
    // Which replacement: old code and name, then new code and name. An empty list has none to
    // name; the delete then reports that there is none.
    const QString detail = qry2->isOpen() && qry2->recordNumber() > 0
        ? QStringLiteral("替换条件：%1 %2 → %3 %4")
              .arg(qry2->text(OldCode), qry2->text(OldName), qry2->text(NewCode), qry2->text(NewName))
        : QString();
    if (!Prompts::instance().askYesNo(this, QStringLiteral("删除此替换条件吗？"), DeleteCaption, detail))
        return;
    qry2->remove();
    markDuplicates();
}
