#pragma once

#include <QDeadlineTimer>
#include <QTest>

namespace testsupport {

// Processes events until `done()` holds; false when the time is up. QTest's QTRY_ macros
// report to QTest's own log, which GoogleTest never reads, so they cannot fail a test here:
// use EXPECT_TRUE(waitUntil(...)) instead.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace testsupport
