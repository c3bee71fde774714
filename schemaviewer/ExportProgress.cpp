#include "ExportProgress.h"

#include "text/Gbk.h"

#include <chrono>

namespace schemaviewer::exporttext {

QString running() { return QStringLiteral("导出数据到XLS表进行中"); }

QString done() { return QStringLiteral("导出完成！"); }

QString afterRow(const QString& current)
{
    const QString next = current + QLatin1Char('>');
    return platform::gbkLength(next) > 55 ? running() : next;
}

QString failed(const QString& why) { return QStringLiteral("导出失败：") + why; }

QString cannotRead(const QString& message)
{
    return failed(QStringLiteral("无法读取数据表（") + message + QStringLiteral("）"));
}

QString cannotWrite(const QString& fileName, const QString& message)
{
    return failed(QStringLiteral("无法写入文件 ") + fileName + QStringLiteral("（") + message + QStringLiteral("）"));
}

QString noOpenTable() { return QStringLiteral("未导出：没有打开的数据表，请先选择一个数据表"); }

RowMarks::RowMarks()
{
    QString text = running();
    int gbkBytes = platform::gbkLength(text);
    do {
        m_cycle.push_back(text);
        text += QLatin1Char('>'); // one byte in GBK
    } while (++gbkBytes <= 55);
}

const QString& RowMarks::addRow()
{
    m_at = (m_at + 1) % m_cycle.size();
    return m_cycle[m_at];
}

} // namespace schemaviewer::exporttext

void ExportProgress::publish(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text;
    ++m_serial;
}

void ExportProgress::finish(const QString& finalText)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = finalText;
        ++m_serial;
        m_finished = true;
    }
    m_finishedCv.notify_all();
}

QString ExportProgress::latest(quint64* serial, bool* finished) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (serial)
        *serial = m_serial;
    if (finished)
        *finished = m_finished;
    return m_text;
}

bool ExportProgress::isFinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

bool ExportProgress::waitFinished(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_finishedCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_finished; });
}
