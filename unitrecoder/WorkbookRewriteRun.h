#pragma once

// The salary workbook's rewrite on a worker, so the window stays responsive: its
// progress and its end come back to the GUI thread as queued calls; it can be asked to stop
// until the new file takes the old one's place.

#include "work/Worker.h"
#include "workbook/CodeRewrite.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <string>

namespace unitrecoder {

class WorkbookRewriteRun : public QObject {
    Q_OBJECT
public:
    // Starts at once. The request is copied: the list is fixed as it was at the start. With
    // `expectedDigest` (the preview's), a workbook changed since then is refused.
    WorkbookRewriteRun(workbook::RewriteRequest request, std::string expectedDigest, QObject* parent = nullptr);
    // Stops the rewrite if it can still stop, and waits for it.
    ~WorkbookRewriteRun() override;

    const workbook::RewriteRequest& request() const { return m_request; }
    void cancel() { m_cancel = true; }
    bool running() const { return !m_done; }

    // Valid once finished() was emitted: the result, or the failure that ended the rewrite.
    const workbook::RewriteResult& result() const { return m_result; }
    std::exception_ptr failure() const { return m_failure; }

signals:
    // On the GUI thread: overall progress in percent, and the stage it is in.
    void progressed(int percent, workbook::RewriteStage stage);
    void finished();

private:
    class Progress;
    void run();

    workbook::RewriteRequest m_request;
    std::string m_expectedDigest;
    workbook::RewriteResult m_result;
    std::exception_ptr m_failure;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    platform::Worker m_worker; // last: goes first, waiting for the rewrite
};

} // namespace unitrecoder
