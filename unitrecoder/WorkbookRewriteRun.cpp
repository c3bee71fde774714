#include "WorkbookRewriteRun.h"

#include <QMetaObject>

#include <cmath>

namespace unitrecoder {

// The stages' shares of the bar: reading and writing the file take most of the time.
class WorkbookRewriteRun::Progress : public workbook::RewriteProgress {
public:
    explicit Progress(WorkbookRewriteRun& run)
        : m_run(run)
    {
    }
    void advanced(workbook::RewriteStage stage, double fraction) override
    {
        static constexpr double Start[] = {0, 30, 55, 95, 100};
        const auto i = static_cast<std::size_t>(stage);
        const int percent = static_cast<int>(std::lround(Start[i] + (Start[i + 1] - Start[i]) * fraction));
        if (percent == m_percent && stage == m_stage)
            return; // one queued call per step of the bar, not per piece of the file
        m_percent = percent;
        m_stage = stage;
        QMetaObject::invokeMethod(
            &m_run, [run = &m_run, percent, stage] { emit run->progressed(percent, stage); }, Qt::QueuedConnection);
    }
    bool cancelRequested() const override { return m_run.m_cancel; }

private:
    WorkbookRewriteRun& m_run;
    int m_percent = -1;
    workbook::RewriteStage m_stage = workbook::RewriteStage::Reading;
};

WorkbookRewriteRun::WorkbookRewriteRun(workbook::RewriteRequest request, std::string expectedDigest, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_expectedDigest(std::move(expectedDigest))
{
    m_worker.post([this] { run(); });
}

WorkbookRewriteRun::~WorkbookRewriteRun()
{
    m_cancel = true;
    m_worker.waitIdle();
}

void WorkbookRewriteRun::run()
{
    Progress progress(*this);
    try {
        m_result = workbook::rewriteWorkbook(m_request, &progress, m_expectedDigest);
    } catch (...) {
        // Carried to the GUI thread, which words it for the user.
        m_failure = std::current_exception();
    }
    m_done = true;
    QMetaObject::invokeMethod(
        this, [this] { emit finished(); }, Qt::QueuedConnection);
}

} // namespace unitrecoder
