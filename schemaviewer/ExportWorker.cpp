#include "ExportWorker.h"

#include "ExportBook.h"
#include "Unit1.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"

#include <exception>

std::function<void(int rowsWritten, const std::atomic<bool>& cancelled)> exportRowHook;

namespace {

struct Cancelled {};

// Rows are pulled from the cursor in blocks of this many; only one block is held at a time.
constexpr std::size_t kFetchRows = 1024;

} // namespace

QString CopyDbDataToExcel(const ExportJob& job, ExportProgress& progress)
{
    ExportBook book;
    try {
        book.create(job.fileName);
        book.putTitle(job.caption + QStringLiteral("导出之数据"));
        book.putFieldNames(job.fieldNames);
    } catch (const std::exception& e) {
        return exporttext::cannotWrite(job.fileName, QString::fromStdString(e.what()));
    }

    std::unique_ptr<platform::Session> session;
    std::unique_ptr<platform::ResultCursor> cursor;
    try {
        session = platform::openSession(platform::ConnectionString(job.connectionString));
        cursor = session->select(job.sql, job.params);
    } catch (const platform::DataError& e) {
        return exporttext::cannotRead(e.message());
    } catch (const std::exception& e) {
        return exporttext::cannotRead(QString::fromStdString(e.what()));
    }

    exporttext::RowMarks marks;
    progress.publish(marks.text());
    if (exportRowHook)
        exportRowHook(0, progress.cancelled);

    int rowsWritten = 0;
    try {
        std::vector<platform::Row> block;
        bool more = true;
        while (more) {
            block.clear();
            try {
                more = cursor->fetch(kFetchRows, block);
            } catch (const platform::DataError& e) {
                return exporttext::cannotRead(e.message());
            }
            for (const platform::Row& row : block) {
                if (progress.cancelled)
                    throw Cancelled{};
                book.putRow(row.values);
                ++rowsWritten;
                progress.publish(marks.addRow());
                if (exportRowHook)
                    exportRowHook(rowsWritten, progress.cancelled);
            }
        }
        cursor.reset();
        session.reset();
        if (progress.cancelled)
            throw Cancelled{};
        book.save();
    } catch (const Cancelled&) {
        return exporttext::failed(QStringLiteral("导出已取消"));
    } catch (const std::exception& e) {
        return exporttext::cannotWrite(job.fileName, QString::fromStdString(e.what()));
    }
    return exporttext::done();
}

ExportRun::~ExportRun()
{
    cancelAndWait(0);
}

void ExportThreadProc(const ExportJob& job, const std::shared_ptr<ExportProgress>& progress)
{
    QString finalText;
    try {
        finalText = CopyDbDataToExcel(job, *progress);
    } catch (...) {
        finalText = exporttext::failed(QStringLiteral("内部错误"));
    }
    ExportIdle = true;
    progress->finish(finalText);
}

void ExportRun::start(ExportJob job)
{
    m_progress = std::make_shared<ExportProgress>();
    // The thread owns its job and shares only the progress; it never reaches the window.
    m_thread = std::thread([job = std::move(job), progress = m_progress] { ExportThreadProc(job, progress); });
}

void ExportRun::cancelAndWait(int timeoutMs)
{
    if (!m_thread.joinable())
        return;
    m_progress->cancelled = true;
    if (m_progress->waitFinished(timeoutMs))
        m_thread.join();
    else
        m_thread.detach();
}
