// A table of replacement lists, each in every order of its rows, through the window and
// through xlstool: chains, swaps, longer cycles, rules that do nothing, duplicates by value and
// 20-digit codes. A list with one meaning gives the same bytes whatever the order and whichever
// runs it; one without is refused by both, naming its rows, the workbook unchanged.
#include "helper_window.h"

#include "../workbook/MakeWorkbook.h"
#include "RewriteHistory.h"
#include "Wait.h"

#include "workbook/Workbook.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>

using namespace urtest;

namespace {

struct Rule {
    const char* oldCode;
    const char* newCode;
};

struct ListCase {
    const char* name;
    std::vector<Rule> rules;
    // Rewritten: the code column from the second row down, as read back; refused: empty, and
    // what the refusal names.
    QStringList codes;
    QStringList refusalNames;
};

// The salary sheet: number cells, a zero-led text cell and a 20-digit text cell.
const QVector<QVector<wbtest::Value>> SalaryRows = {
    {"姓名", "单位编码"}, {"甲", 101015}, {"乙", 101002},
    {"丙", 103001},       {"丁", 103002}, {"戊", "001234"},
    {"己", 106002},       {"庚", 104010}, {"辛", "10101500000000001234"},
    {"壬", 101001},
};
const QStringList Untouched
    = {"101015", "101002", "103001", "103002", "001234", "106002", "104010", "10101500000000001234", "101001"};

QStringList codeColumn(const QString& file)
{
    const workbook::Workbook book = workbook::readWorkbookFile(file.toStdString());
    QStringList codes;
    for (std::uint32_t r = 1; r < static_cast<std::uint32_t>(SalaryRows.size()); ++r) {
        const workbook::Cell* c = book.sheets[0].find(r, 1);
        codes << (c ? QString::fromStdString(book.text(*c)) : QString());
    }
    return codes;
}

} // namespace

class ListMeanings : public WindowTest { };

TEST_F(ListMeanings, EveryOrderOfEveryListMeansTheSameInTheWindowAndInXlstool)
{
    const std::vector<ListCase> cases = {
        {"a chain towards a code the proposal sorts above",
         {{"101015", "101002"}, {"101002", "101003"}},
         {"101003", "101003", "103001", "103002", "001234", "106002", "104010", "10101500000000001234", "101001"},
         {}},
        {"a chain from a zero-led code",
         {{"001234", "106002"}, {"106002", "106003"}},
         {"101015", "101002", "103001", "103002", "106003", "106003", "104010", "10101500000000001234", "101001"},
         {}},
        {"a chain of three with a rule that does nothing",
         {{"103001", "103002"}, {"103002", "103003"}, {"103003", "103004"}, {"101001", "101001"}},
         {"101015", "101002", "103004", "103004", "001234", "106002", "104010", "10101500000000001234", "101001"},
         {}},
        {"20-digit codes in a chain",
         {{"10101500000000001234", "20202000000000005678"}, {"20202000000000005678", "30303000000000009999"}},
         {"101015", "101002", "103001", "103002", "001234", "106002", "104010", "30303000000000009999", "101001"},
         {}},
        {"a swap", {{"103001", "103002"}, {"103002", "103001"}}, {}, {"103001 → 103002", "103002 → 103001"}},
        {"a cycle of three",
         {{"101015", "101002"}, {"101002", "101001"}, {"101001", "101015"}},
         {},
         {"101015 → 101002", "101002 → 101001", "101001 → 101015"}},
        {"two rules for one code by value",
         {{"0104010", "104002"}, {"104010", "104005"}},
         {},
         {"0104010 → 104002", "104010 → 104005"}},
    };

    const QString original = path(QStringLiteral("original.xls"));
    ASSERT_EQ(wbtest::makeWorkbook(original, {{QString::fromUtf8("工资"), SalaryRows}}), QString());
    ASSERT_EQ(codeColumn(original), Untouched);

    int run = 0;
    for (const ListCase& c : cases) {
        std::vector<std::size_t> order(c.rules.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        QByteArray first; // the bytes of the first order's rewrite
        do {
            QStringList typed;
            for (std::size_t i : order)
                typed << QStringLiteral("%1=%2").arg(QString::fromLatin1(c.rules[i].oldCode),
                                                     QString::fromLatin1(c.rules[i].newCode));
            SCOPED_TRACE(std::string(c.name) + ": " + typed.join(QLatin1Char(' ')).toStdString());

            // Each run in a folder of its own: a store holding the rows in this order.
            const QString folder = path(QStringLiteral("run%1").arg(run++));
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QDir::setCurrent(folder));
            const QString byWindow = QDir(folder).filePath(QString::fromUtf8("工资数据.xls"));
            const QString byTool = QDir(folder).filePath(QString::fromUtf8("工具.xls"));
            ASSERT_TRUE(QFile::copy(original, byWindow));
            ASSERT_TRUE(QFile::copy(original, byTool));
            {
                auto creator = std::make_unique<TForm1>(); // the store of this folder, with its tables
            }
            Rows rows;
            for (std::size_t i : order)
                rows.push_back({QString::fromLatin1(c.rules[i].oldCode), QString(),
                                QString::fromLatin1(c.rules[i].newCode), QStringLiteral("x")});
            addReplacements(QDir(folder).filePath(QStringLiteral("ysdw.mdb")), rows);

            prompts->clear();
            {
                auto window = openWindow();
                prompts->answerFile(byWindow);
                child<QAction>(*window, "N1")->trigger();
                ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
                child<QAction>(*window, "R1")->trigger();
                ASSERT_TRUE(testsupport::waitUntil([&] { return !window->rewriteRunning(); }, 60000));
            }

            QProcess tool;
            tool.start(QStringLiteral(XLSTOOL_PATH), QStringList{QStringLiteral("rewrite"), byTool} + typed);
            ASSERT_TRUE(tool.waitForFinished(60000));
            const QString toolSaid = QString::fromUtf8(tool.readAllStandardError());

            if (c.codes.isEmpty()) {
                // Refused by both before anything is written, naming every row of the problem.
                ASSERT_EQ(prompts->errors().size(), 1);
                const QString said = prompts->errors().first();
                for (const QString& named : c.refusalNames)
                    EXPECT_TRUE(said.contains(named)) << said.toStdString();
                EXPECT_NE(tool.exitCode(), 0);
                EXPECT_FALSE(toolSaid.isEmpty());
                EXPECT_EQ(readFile(byWindow), readFile(original));
                EXPECT_EQ(readFile(byTool), readFile(original));
                EXPECT_TRUE(unitrecoder::backupsOf(byWindow).isEmpty());
                continue;
            }
            EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
            ASSERT_EQ(tool.exitCode(), 0) << toolSaid.toStdString();
            EXPECT_EQ(codeColumn(byWindow), c.codes);
            EXPECT_EQ(readFile(byWindow), readFile(byTool));
            if (first.isEmpty())
                first = readFile(byWindow);
            EXPECT_EQ(readFile(byWindow), first) << "another order gave other bytes";
        } while (std::next_permutation(order.begin(), order.end()));
    }
}
