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

QString cancelled() { return QStringLiteral("导出已取消，未写入文件"); }

QString rowsWritten(qint64 rows) { return QStringLiteral("已写入 %L1 行").arg(rows); }

QString elapsed(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    const QString minutesAndSeconds
        = QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return QStringLiteral("用时 ") + minutesAndSeconds;
    return QStringLiteral("用时 %1:%2").arg(seconds / 3600).arg(minutesAndSeconds.rightJustified(5, QLatin1Char('0')));
}

QString writingTo(const QString& fileName) { return QStringLiteral("导出到：") + fileName; }

QString doneMessage(const QString& fileName, qint64 rows)
{
    return QStringLiteral("导出完成！共 %L1 行，已保存到：\n%2").arg(rows).arg(fileName);
}

QString openFolder() { return QStringLiteral("打开所在文件夹"); }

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

void ExportProgress::finish(const QString& finalText, Outcome outcome)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = finalText;
        m_outcome = outcome;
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

ExportProgress::Outcome ExportProgress::outcome() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcome;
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
