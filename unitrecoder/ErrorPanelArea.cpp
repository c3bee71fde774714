#include "ErrorPanelArea.h"

#include "CodeExtraction.h"
#include "CodeQueue.h"

#include "prompts/FailureText.h"
#include "prompts/Prompts.h"
#include "text/Gbk.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

using platform::Prompts;

namespace unitrecoder {

namespace {

const QString NoCodesMessage
    = QStringLiteral("错误信息中没有找到用方括号括起的单位编码（例如 [123456]），没有可处理的编码。");
const QString EmptyClipboardMessage
    = QStringLiteral("剪贴板中没有文字，错误信息没有改变。请先在工资导入的错误报告中全选并复制，再粘贴。");

} // namespace

ErrorPanelArea::ErrorPanelArea(QWidget* window, QGroupBox* box, QPlainTextEdit* memo, CodeQueue* queue, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_box(box)
    , m_memo(memo)
    , m_queue(queue)
    , m_title(box->title())
{
}

void ErrorPanelArea::loadFile()
{
    const QString path = Prompts::instance().openFileName(m_window, QStringLiteral("工资数据.txt"),
                                                          QStringLiteral("数据库文件 (*.txt)"));
    if (path.isEmpty()) {
        m_memo->clear();
        return;
    }
    QFile file(path);
    const QString shown = QDir::toNativeSeparators(path);
    // The panel keeps the report it shows; the system's words go below the panel's own.
    if (!file.open(QIODevice::ReadOnly)) {
        Prompts::instance()
            .error(m_window,
                   platform::FailureText{QStringLiteral(
                                             "无法打开错误信息文件 %1。请检查文件是否还在、是否有读取它的权限后重试。")
                                             .arg(shown),
                                         file.errorString()}
                       .toString());
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        Prompts::instance().error(
            m_window,
            platform::FailureText{QStringLiteral("无法读取错误信息文件 %1。请检查磁盘或网络连接后重试。").arg(shown),
                                  file.errorString()}
                .toString());
        return;
    }
    m_memo->setPlainText(normalizeLineBreaks(platform::decodeTextFile(bytes)));
    extract();
}

void ErrorPanelArea::paste()
{
    // The clipboard holds the whole report: it replaces the panel's text, which is never edited
    // in place (a paste at the caret would splice two reports into codes of neither).
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) {
        Prompts::instance().message(m_window, EmptyClipboardMessage);
        return;
    }
    m_memo->setPlainText(normalizeLineBreaks(text));
    extract();
}

void ErrorPanelArea::extract()
{
    m_queue->load(m_memo->toPlainText());
    // Bracketed names and the like are no codes: left out, and counted where the report is.
    m_box->setTitle(m_queue->skipped() > 0
                        ? m_title + QStringLiteral("（方括号中有 %1 处不是数字编码，已跳过）").arg(m_queue->skipped())
                        : m_title);
    emit codesLoaded();
    if (m_queue->isEmpty()) {
        highlight(QString());
        Prompts::instance().message(m_window, NoCodesMessage);
    }
}

void ErrorPanelArea::highlight(const QString& code)
{
    // A code that is not in the text leaves nothing highlighted rather than an old code.
    const TextSpan span = codeHighlight(m_memo->toPlainText(), code);
    QTextCursor cursor = m_memo->textCursor();
    if (span.isValid()) {
        cursor.setPosition(span.start);
        cursor.setPosition(span.start + span.length, QTextCursor::KeepAnchor);
    } else {
        cursor.clearSelection();
    }
    m_memo->setTextCursor(cursor);
}

} // namespace unitrecoder
