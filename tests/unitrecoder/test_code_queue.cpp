// The code queue without a window: a report's codes, the one worked on, the next one to offer.
#include "CodeQueue.h"
#include "ReplacementStore.h"

#include <gtest/gtest.h>

using unitrecoder::CodeQueue;

namespace {

QSet<QString> keys(const QStringList& codes)
{
    QSet<QString> out;
    for (const QString& c : codes)
        out.insert(unitrecoder::codeKey(c));
    return out;
}

} // namespace

TEST(CodeQueue, LoadsTheLinesAndTheCodesOfDigitsOfAReport)
{
    CodeQueue queue;
    queue.load(QString::fromUtf8("工资导入错误报告\r\n人员[张三]在单位[101003]\r\n单位[201003]；人员[李四]\r\n"));
    EXPECT_EQ(queue.lines(),
              (QStringList{QString::fromUtf8("工资导入错误报告"), QString::fromUtf8("人员[张三]在单位[101003]"),
                           QString::fromUtf8("单位[201003]；人员[李四]"), QString()}));
    EXPECT_EQ(queue.codes(), (QStringList{"101003", "201003"}));
    EXPECT_EQ(queue.skipped(), 2);
    EXPECT_EQ(queue.currentIndex(), 0);
    EXPECT_EQ(queue.current(), QStringLiteral("101003"));

    // A new report replaces everything, the position included.
    queue.setCurrentIndex(1);
    queue.load(QStringLiteral("[301009]"));
    EXPECT_EQ(queue.codes(), QStringList{"301009"});
    EXPECT_EQ(queue.skipped(), 0);
    EXPECT_EQ(queue.currentIndex(), 0);

    queue.load(QString::fromUtf8("没有编码"));
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.current(), QString());
}

TEST(CodeQueue, OffersEachOpenCodeOnceInReportOrderAndWraps)
{
    CodeQueue queue;
    queue.load(QStringLiteral("[101003][201003]\n[101003][301009]\n[0201003][401001]"));
    struct Case {
        const char* name;
        int after;
        QStringList done;
        int next;
    };
    const std::vector<Case> cases = {
        {"the first", -1, {}, 0},
        {"the next distinct code", 0, {}, 1},
        {"a code standing again is passed over", 1, {}, 3},
        {"the same code written with a zero is passed over", 3, {}, 5},
        {"from the top again after the last", 5, {}, 0},
        {"done codes are passed over", -1, {"101003"}, 1},
        {"done compared by value", 0, {"000201003"}, 3},
        {"wrapping skips done codes", 5, {"101003", "201003"}, 3},
        {"every code done", -1, {"101003", "201003", "301009", "401001"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(queue.nextOpen(c.after, keys(c.done)), c.next);
    }
    EXPECT_EQ(queue.distinctCodes(), (QStringList{"101003", "201003", "301009", "401001"}));
}

TEST(CodeQueue, MovesToACodeByValueAndSaysWhereItStands)
{
    CodeQueue queue;
    queue.load(QStringLiteral("[101003][201003][101003][301009]"));
    struct Case {
        const char* code;
        bool found;
        int index;    // after the move
        int distinct; // place among the distinct codes
    };
    const std::vector<Case> cases = {
        {"301009", true, 3, 2},  {"101003", true, 0, 0},   {" 201003 ", true, 1, 1},
        {"0301009", true, 3, 2}, {"555555", false, 3, -1}, {"", false, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(queue.moveTo(QString::fromLatin1(c.code)), c.found);
        EXPECT_EQ(queue.currentIndex(), c.index);
        EXPECT_EQ(queue.distinctPosition(QString::fromLatin1(c.code)), c.distinct);
    }
    // A position outside the codes is the first.
    queue.setCurrentIndex(9);
    EXPECT_EQ(queue.currentIndex(), 0);
}

TEST(CodeQueue, ProposesTheFirstThreeDigitsFollowedBy002)
{
    const std::vector<std::pair<QString, QString>> cases
        = {{"101015", "101002"}, {"10101500000000001234", "101002"}, {"12", "12002"}, {" 301009 ", "301002"}};
    for (const auto& [code, proposal] : cases)
        EXPECT_EQ(CodeQueue::proposal(code), proposal) << code.toStdString();
}
