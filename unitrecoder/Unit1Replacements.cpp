// The entry panel and the replacement list: the Enter chain, the look-ups, add and advance,
// the row click, modify and delete.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "CodeExtraction.h"
#include "Unit1Names.h"

#include "data/Query.h"
#include "prompts/Prompts.h"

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
    if (!qry3->locate(BudgetCode, m_ui->lbledtjk->text()))
        return;

    m_ui->lbl1->setText(qry3->text(BudgetName));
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
}

void TForm1::lbledt1Exit(QObject* Sender)
{
    qry3->close();
    qry3->setConnectionString(storeConnectionString());
    qry3->setSql(BudgetListSelect);
    qry3->open();
    if (qry3->locate(BudgetCode, m_ui->lbledt1->text())) {
        m_ui->lbl2->setText(qry3->text(BudgetName));
        if (qry1->isOpen())
            qry1->moveTo(qry3->recordNumber());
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

    // One row per old code: a second replacement for the same code overwrites the first.
    if (qry2->locate(OldCode, m_ui->lbledtjk->text()))
        qry2->edit();
    else
        qry2->append();
    qry2->setValue(OldCode, m_ui->lbledtjk->text());
    qry2->setValue(OldName, m_ui->lbl1->text());
    qry2->setValue(NewCode, m_ui->lbledt1->text());
    qry2->setValue(NewName, m_ui->lbl2->text());
    qry2->post();

    m_ui->lbledt1->clear();
    m_ui->lbl2->clear();

    if (ErrorCodes.isEmpty()) {
        // No error text to step through: the panel is emptied for the next replacement typed by hand.
        CurrentCodeIndex = 0;
        m_ui->lbledtjk->clear();
        m_ui->lbl1->clear();
        m_ui->lbledtjk->setFocus(Qt::OtherFocusReason);
        return;
    }

    ++CurrentCodeIndex;
    if (CurrentCodeIndex >= ErrorCodes.size())
        CurrentCodeIndex = 0;
    const QString next = ErrorCodes.at(CurrentCodeIndex);
    m_ui->lbledtjk->setText(next);
    m_ui->lbledt1->setText(unitrecoder::proposedNewCode(next));

    lbledtjkExit(Sender);
    lbledt1Exit(Sender);
    highlightCode(ErrorCodes.value(CurrentCodeIndex));
    m_ui->lbledtjk->setFocus(Qt::OtherFocusReason);
}

void TForm1::dbgrdh2CellClick(int)
{
    m_ui->lbledtjk->setText(qry2->text(OldCode));
    m_ui->lbledt1->setText(qry2->text(NewCode));
    m_ui->lbl1->setText(qry2->text(OldName));
    m_ui->lbl2->setText(qry2->text(NewName));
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
}
