// The worker that runs the programs' background jobs: jobs in the order posted, one at a time,
// a job that throws does not end it, results delivered on the receiver's thread, and the job
// under way waited for when it goes. The jobs are held by the test, never timed.
#include "work/Worker.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace {

TEST(Worker, RunsJobsOneAtATimeInTheOrderPostedOffTheCallersThread)
{
    platform::Worker worker;
    std::vector<int> order; // touched by the worker only, then read after waitIdle
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
        worker.post([&, i] {
            if (++running > 1)
                overlapped = true;
            if (std::this_thread::get_id() == caller)
                onCaller = true;
            order.push_back(i);
            --running;
        });
    }
    ASSERT_TRUE(worker.waitIdle());
    EXPECT_TRUE(worker.isIdle());
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onCaller);
}

TEST(Worker, AJobThatThrowsLeavesTheWorkerRunningTheNext)
{
    platform::Worker worker;
    bool ran = false;
    worker.post([] { throw std::runtime_error("failed"); });
    worker.post([&] { ran = true; });
    ASSERT_TRUE(worker.waitIdle());
    EXPECT_TRUE(ran);
}

TEST(Worker, GoingAwayWaitsForTheJobUnderWay)
{
    std::promise<void> release;
    std::promise<void> started;
    bool first = false;
    {
        platform::Worker worker;
        worker.post([&, go = release.get_future().share()] {
            started.set_value();
            go.wait();
            first = true;
        });
        started.get_future().wait();
        EXPECT_FALSE(worker.isIdle());
        EXPECT_FALSE(worker.waitIdle(0)) << "held by the test";
        // Released from another thread while the worker is being destroyed.
        std::thread opener([&] { release.set_value(); });
        opener.detach();
    }
    EXPECT_TRUE(first) << "the job under way finished before the worker went";
}

TEST(Worker, DeliverRunsOnTheReceiversThread)
{
    QObject receiver;
    platform::Worker worker;
    std::atomic<bool> delivered{false};
    QThread* ranOn = nullptr;
    worker.post([&] {
        platform::deliver(&receiver, [&] {
            ranOn = QThread::currentThread();
            delivered = true;
        });
    });
    ASSERT_TRUE(worker.waitIdle());
    EXPECT_FALSE(delivered) << "not before the receiver's thread handles its events";
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(ranOn, receiver.thread());
}

} // namespace
