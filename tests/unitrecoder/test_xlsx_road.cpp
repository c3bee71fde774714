// The clerk's road with .xlsx workbooks: budget units imported from an .xlsx list, the salary
// workbook (.xlsx) opened, shown and rewritten in place exactly as an .xls one, the file then
// read by ssconvert and compared part by part with the one before.
#include "helper_window.h"

#include "RewriteHistory.h"

#include "Ssconvert.h"
#include "Wait.h"

#include "zip/ZipArchive.h"

#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QPlainTextEdit>

using namespace urtest;

namespace {

const QString Done = QString::fromUtf8("替换完成！");

using Cells = QMap<QPair<int, int>, QString>;

Cells cellsOf(const QString& file)
{
    const testsupport::SsWorkbook book = testsupport::ssconvertRead(file);
    EXPECT_TRUE(book.ok) << book.error.toStdString();
    Cells cells;
    if (book.ok && !book.sheets.isEmpty())
        for (auto it = book.sheets.first().cells.cbegin(); it != book.sheets.first().cells.cend(); ++it)
            cells.insert(it.key(), it.value().csvValue);
    return cells;
}

// The zip entries of a file by name, each as its raw bytes (header, data).
QMap<QString, QByteArray> rawEntries(const QByteArray& file)
{
    QMap<QString, QByteArray> out;
    const auto* data = reinterpret_cast<const std::uint8_t*>(file.constData());
    const workbook::zip::Archive archive(data, static_cast<std::size_t>(file.size()), "x.xlsx");
    for (const workbook::zip::Entry& e : archive.entries())
        out.insert(QString::fromStdString(e.name),
                   file.mid(static_cast<int>(e.localOffset), static_cast<int>(e.endOffset - e.localOffset)));
    return out;
}

} // namespace

class XlsxRoad : public WindowTest { };

TEST_F(XlsxRoad, BudgetUnitsFromAnXlsxAndASalaryXlsxRewrittenInPlace)
{
    auto window = openWindow();
    auto* left = child<platform::DataGrid>(*window, "dbgrdh1");

    // 1. Budget units from an .xlsx list, a code cell holding a number among them.
    const QString budget = makeWorkbook(path("预算单位.xlsx"),
                                        QString::fromUtf8("序号,单位名称,单位编码\n1,北京市财政局,101001\n2,"
                                                          "北京市教育局,101002\n3,短,101003\n4,朝阳区财政局,20\n"));
    prompts->answerFile(budget);
    child<QAction>(*window, "ExcelL1")->trigger();
    ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    EXPECT_EQ(prompts->asked().at(0).caption, QString::fromUtf8("预算单位 (*.xls *.xlsx)"));
    // A name of one Chinese character and a code of two digits are skipped, as from an .xls.
    EXPECT_EQ(budgetUnits(storePath()),
              (Rows{{"101001", QString::fromUtf8("北京市财政局")}, {"101002", QString::fromUtf8("北京市教育局")}}));

    // 2. Replacements, one chained on the other (the list runs by old code).
    addReplacements(storePath(),
                    {{"101009", "", "201001", ""},
                     {"201001", "", "201002", ""},
                     {"301003", "", "301001", ""},
                     {"555555", "", "666666", ""}});
    window.reset();
    window = openWindow();
    left = child<platform::DataGrid>(*window, "dbgrdh1");

    // 3. The salary workbook: codes as numbers and one as text.
    const QString salary = makeWorkbook(path("工资数据.xlsx"),
                                        QString::fromUtf8("姓名,单位编码,工资\n张三,101009,5000\n李四,301003,6000\n"
                                                          "王五,'101009,7000\n赵六,401003,8000\n"));
    const Cells before = cellsOf(salary);
    const QByteArray original = readFile(salary);
    prompts->answerFile(salary);
    child<QAction>(*window, "O2")->trigger();
    ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    EXPECT_EQ(prompts->asked().back().caption, QString::fromUtf8("数据库文件 (*.xls *.xlsx)"));
    EXPECT_EQ(child<QPlainTextEdit>(*window, "edt1")->toPlainText(), QDir::toNativeSeparators(salary));
    EXPECT_EQ(child<QGroupBox>(*window, "grp1")->title(), QString::fromUtf8("被替换文件中内容"));
    EXPECT_EQ(gridHeadings(left),
              (QStringList{QString::fromUtf8("姓名"), QString::fromUtf8("单位编码"), QString::fromUtf8("工资")}));
    const Rows shown = gridRows(left);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0][1], QStringLiteral("101009"));
    EXPECT_EQ(shown[2][1], QStringLiteral("101009"));
    ASSERT_TRUE(child<QAction>(*window, "R1")->isEnabled());

    // 4. The rewrite, on its own thread as for an .xls.
    prompts->clear();
    child<QAction>(*window, "R1")->trigger();
    EXPECT_TRUE(window->rewriteRunning());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window->rewriteRunning(); }, 60000));
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    ASSERT_EQ(prompts->messages().size(), 1);
    const QString report = prompts->messages().first();
    EXPECT_TRUE(report.startsWith(Done)) << report.toStdString();
    // The report counts each old code with its final code and names the replacement that matched nothing.
    const QString backup = unitrecoder::backupsOf(path(QString::fromUtf8("工资数据.xlsx"))).value(0);
    for (const char* line : {"101009 → 201002：2 个", "301003 → 301001：1 个", "没有匹配任何单元格的替换（2 条）：",
                             "  201001 → 201002", "  555555 → 666666", "共改动了 3 个单元格"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(line))) << line << "\n" << report.toStdString();
    EXPECT_TRUE(report.contains(QDir::toNativeSeparators(backup))) << report.toStdString();
    EXPECT_EQ(readFile(backup), original) << "the previous workbook is kept beside it";
    // The grid shows the workbook as it now is.
    const Rows reread = gridRows(left);
    ASSERT_EQ(reread.size(), 4u);
    EXPECT_EQ(reread[0][1], QStringLiteral("201002"));
    EXPECT_EQ(reread[2][1], QStringLiteral("201002"));

    // The chain is followed to its end (101009 -> 201001 -> 201002); the text code stays text.
    const Cells after = cellsOf(salary);
    EXPECT_EQ(after.value({1, 1}), QStringLiteral("201002"));
    EXPECT_EQ(after.value({2, 1}), QStringLiteral("301001"));
    EXPECT_EQ(after.value({3, 1}), QStringLiteral("201002"));
    EXPECT_EQ(after.value({4, 1}), QStringLiteral("401003"));
    const testsupport::SsWorkbook book = testsupport::ssconvertRead(salary);
    EXPECT_NE(book.sheets.value(0).cells.value({1, 1}).valueType, 60) << "a number code stays a number";
    EXPECT_EQ(book.sheets.value(0).cells.value({3, 1}).valueType, 60) << "a text code stays text";
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key().second != 1 || it.key().first == 0) {
            EXPECT_EQ(after.value(it.key()), it.value()) << "row " << it.key().first << " col " << it.key().second;
        }
    }

    // Every part of the package but the sheet (and the shared strings, which take the new text)
    // is the same bytes as before.
    const QMap<QString, QByteArray> was = rawEntries(original), now = rawEntries(readFile(salary));
    ASSERT_EQ(was.keys(), now.keys());
    for (auto it = was.cbegin(); it != was.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("xl/worksheets/")) || it.key() == QLatin1String("xl/sharedStrings.xml"))
            continue;
        EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
    }
}
