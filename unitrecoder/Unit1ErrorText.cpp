// The error-text panel: the salary import's error report loaded or pasted, its codes extracted
// and offered one by one.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "CodeExtraction.h"

#include "data/DataError.h"
#include "prompts/Prompts.h"
#include "text/Gbk.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QTextCursor>

using namespace unitrecoder;
using platform::Prompts;

namespace {

const QString NoCodesMessage
    = QStringLiteral("错误信息中没有找到用方括号括起的单位编码（例如 [123456]），没有可处理的编码。");
const QString EmptyClipboardMessage
    = QStringLiteral("剪贴板中没有文字，错误信息没有改变。请先在工资导入的错误报告中全选并复制，再粘贴。");

} // namespace

void TForm1::A1Click(QObject* Sender)
{
    const QString path
        = Prompts::instance().openFileName(this, QStringLiteral("工资数据.txt"), QStringLiteral("数据库文件 (*.txt)"));
    if (path.isEmpty()) {
        m_ui->mmo1->clear();
        return;
    }
    QFile file(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::DataError::told(
            platform::DataError::Kind::Other, {shown},
            QStringLiteral("无法打开错误信息文件 %1。请检查文件是否还在、是否有读取它的权限后重试。").arg(shown),
            file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw platform::DataError::told(platform::DataError::Kind::Other, {shown},
                                        QStringLiteral("无法读取错误信息文件 %1。请检查磁盘或网络连接后重试。")
                                            .arg(shown),
                                        file.errorString());
    m_ui->mmo1->setPlainText(unitrecoder::normalizeLineBreaks(platform::decodeTextFile(bytes)));
    runCodeExtraction(Sender);
}

void TForm1::P1Click(QObject* Sender)
{
    // The clipboard holds the whole report: it replaces the panel's text, which is never edited
    // in place (a paste at the caret would splice two reports into codes of neither).
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) {
        Prompts::instance().message(this, EmptyClipboardMessage);
        return;
    }
    m_ui->mmo1->setPlainText(unitrecoder::normalizeLineBreaks(text));
    runCodeExtraction(Sender);
}

void TForm1::runCodeExtraction(QObject* Sender)
{
    const QString text = m_ui->mmo1->toPlainText();
    ErrorLines = text.split(QLatin1Char('\n'));
    ErrorCodes = unitrecoder::extractCodes(text);
    if (ErrorCodes.isEmpty()) {
        showCodeProgress();
        Prompts::instance().message(this, NoCodesMessage);
        return;
    }
    // A new report: the proposal and names shown for the last one's codes go.
    for (QLineEdit* field : {m_ui->lbl1, m_ui->lbledt1, m_ui->lbl2})
        field->clear();
    m_oldNameTyped = false;
    m_newNameTyped = false;

    const int first = nextCodeToOffer(-1);
    if (first < 0) {
        offerNothingMore();
        return;
    }
    CurrentCodeIndex = first;
    highlightCode(ErrorCodes.at(first));
    m_ui->lbledtjk->setText(ErrorCodes.at(first));
    lbledtjkExit(Sender);
}

void TForm1::highlightCode(const QString& code)
{
    // A code that is not in the text leaves nothing highlighted rather than an old code.
    const unitrecoder::TextSpan span = unitrecoder::codeHighlight(m_ui->mmo1->toPlainText(), code);
    QTextCursor cursor = m_ui->mmo1->textCursor();
    if (span.isValid()) {
        cursor.setPosition(span.start);
        cursor.setPosition(span.start + span.length, QTextCursor::KeepAnchor);
    } else {
        cursor.clearSelection();
    }
    m_ui->mmo1->setTextCursor(cursor);
}
