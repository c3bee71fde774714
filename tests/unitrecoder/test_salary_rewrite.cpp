// The salary workbook: opened and shown, rewritten in place by the replacement list, checked
// afterwards with ssconvert; the whole road from an error report to the corrected workbook.
#include "helper_window.h"

#include "RewriteHistory.h"

#include "Ssconvert.h"
#include "Wait.h"
#include "text/Gbk.h"

#include <QDir>
#include <QAction>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace urtest;

namespace {

const QString Done = QString::fromUtf8("替换完成！");

const QString SalaryCsv = QString::fromUtf8("姓名,单位编码,工资,备注\n"
                                            "张三,101009,5000,甲\n"
                                            "李四,201003,6000,乙\n"
                                            "王五,301003,7000,\n"
                                            "赵六,101001,8000,丙\n"
                                            "孙八,101009,5500,丁\n"
                                            "钱七,401003,9000,戊\n");
constexpr int CodeColumn = 1;

using Cells = QMap<QPair<int, int>, QString>;

// Every cell of the first sheet, as gnumeric reads the file.
Cells cellsOf(const QString& file)
{
    const testsupport::SsWorkbook book = testsupport::ssconvertRead(file);
    EXPECT_TRUE(book.ok) << book.error.toStdString();
    Cells cells;
    if (!book.ok || book.sheets.isEmpty())
        return cells;
    const testsupport::SsSheet& sheet = book.sheets.first();
    for (auto it = sheet.cells.cbegin(); it != sheet.cells.cend(); ++it)
        cells.insert(it.key(), it.value().csvValue);
    return cells;
}

// The code column, top to bottom below the heading.
QStringList codesOf(const Cells& cells)
{
    QStringList codes;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it)
        if (it.key().second == CodeColumn && it.key().first > 0)
            codes << it.value();
    return codes;
}

// Cells outside the code column, which the rewrite must leave as they were.
Cells otherCells(Cells cells)
{
    for (auto it = cells.begin(); it != cells.end();) {
        if (it.key().second == CodeColumn && it.key().first > 0)
            it = cells.erase(it);
        else
            ++it;
    }
    return cells;
}

} // namespace

class SalaryRewrite : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        salary = makeWorkbook(path("工资数据.xls"), SalaryCsv);
        before = cellsOf(salary);
        ASSERT_EQ(codesOf(before), (QStringList{"101009", "201003", "301003", "101001", "101009", "401003"}));
    }
    void TearDown() override
    {
        window.reset();
        WindowTest::TearDown();
    }
    void start()
    {
        window = openWindow();
        left = child<platform::DataGrid>(*window, "dbgrdh1");
        path1 = child<QPlainTextEdit>(*window, "edt1");
        R1 = child<QAction>(*window, "R1");
        R2 = child<QAction>(*window, "R2");
    }
    void open(const char* action, const QString& file)
    {
        prompts->answerFile(file);
        child<QAction>(*window, action)->trigger();
    }
    // Starts the rewrite from a menu item and waits until it has ended (it runs on a thread).
    void rewrite(QAction* item)
    {
        item->trigger();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !window->rewriteRunning(); }, 120000));
    }
    bool reportedDone() const
    {
        return prompts->messages().size() == 1 && prompts->messages().first().startsWith(Done);
    }

    QString salary;
    Cells before;
    std::unique_ptr<TForm1> window;
    platform::DataGrid* left = nullptr;
    QPlainTextEdit* path1 = nullptr;
    QAction* R1 = nullptr;
    QAction* R2 = nullptr;
};

TEST_F(SalaryRewrite, TheWholeRoadFromAnErrorReportToACorrectedWorkbook)
{
    start();

    // 1. Budget units from a workbook.
    const QString budget
        = makeWorkbook(path("预算单位.xls"),
                       QString::fromUtf8(
                           "单位编码,单位名称\n101001,北京市财政局\n101002,北京市教育局\n201001,朝阳区财政局\n"
                           "201002,朝阳区教育局\n301001,海淀区财政局\n301002,海淀区教育局\n"));
    prompts->answerFile(budget);
    child<QAction>(*window, "ExcelL1")->trigger();
    ASSERT_EQ(gridRows(left).size(), 6u);

    // 2. The error report: a line with two codes, a code occurring twice.
    const QString report = QString::fromUtf8("工资导入错误信息\r\n"
                                             "第2行 张三 单位[101009]无预算指标\r\n"
                                             "第3行 李四 单位[201003]无预算指标；第4行 王五 单位[301003]无预算指标\r\n"
                                             "第6行 孙八 单位[101009]无预算指标\r\n");
    writeFile(path("工资数据.txt"), platform::toGbk(report));
    prompts->answerFile(path("工资数据.txt"));
    child<QAction>(*window, "A1")->trigger();
    ASSERT_EQ(window->errorCodes(), (QStringList{"101009", "201003", "301003", "101009"}));

    auto* oldCode = child<QLineEdit>(*window, "lbledtjk");
    auto* newCode = child<QLineEdit>(*window, "lbledt1");
    auto* oldName = child<QLineEdit>(*window, "lbl1");
    auto* newName = child<QLineEdit>(*window, "lbl2");
    auto* add = child<QPushButton>(*window, "btn3");
    EXPECT_EQ(oldCode->text(), QStringLiteral("101009"));

    // 3. 101009 -> 201003, a code not in the list: its name is typed.
    typeInto(oldName, QString::fromUtf8("北京市某单位"));
    typeInto(newCode, "201003");
    QTest::keyClick(newCode, Qt::Key_Return);
    EXPECT_TRUE(newName->text().isEmpty());
    typeInto(newName, QString::fromUtf8("朝阳区文化局"));
    QTest::mouseClick(add, Qt::LeftButton);

    // 201003 comes with 201002 proposed and named: taken as it is.
    EXPECT_EQ(oldCode->text(), QStringLiteral("201003"));
    EXPECT_EQ(newCode->text(), QStringLiteral("201002"));
    EXPECT_EQ(newName->text(), QString::fromUtf8("朝阳区教育局"));
    typeInto(oldName, QString::fromUtf8("朝阳区文化局"));
    focus(add);
    QTest::keyClick(add, Qt::Key_Space);

    // 301003 comes with 301002 proposed: changed to 301001.
    EXPECT_EQ(oldCode->text(), QStringLiteral("301003"));
    EXPECT_EQ(newCode->text(), QStringLiteral("301002"));
    typeInto(oldName, QString::fromUtf8("海淀区某单位"));
    typeInto(newCode, "301001");
    QTest::keyClick(newCode, Qt::Key_Tab);
    EXPECT_EQ(newName->text(), QString::fromUtf8("海淀区财政局"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_TRUE(oldCode->text().isEmpty()); // the fourth code is the first again: nothing left to offer

    const Rows list = {{"101009", QString::fromUtf8("北京市某单位"), "201003", QString::fromUtf8("朝阳区文化局")},
                       {"201003", QString::fromUtf8("朝阳区文化局"), "201002", QString::fromUtf8("朝阳区教育局")},
                       {"301003", QString::fromUtf8("海淀区某单位"), "301001", QString::fromUtf8("海淀区财政局")}};
    EXPECT_EQ(replacements(storePath()), list);
    EXPECT_EQ(gridRows(child<platform::DataGrid>(*window, "dbgrdh2")).size(), 3u);

    // 4. The salary workbook, from the main menu.
    open("O2", salary);
    ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    EXPECT_EQ(prompts->asked().back().text, QString::fromUtf8("工资数据.xls"));
    EXPECT_EQ(prompts->asked().back().caption, QString::fromUtf8("数据库文件 (*.xls *.xlsx)"));
    EXPECT_EQ(path1->toPlainText(), QDir::toNativeSeparators(salary));
    EXPECT_EQ(child<QGroupBox>(*window, "grp1")->title(), QString::fromUtf8("被替换文件中内容"));
    EXPECT_EQ(gridHeadings(left),
              (QStringList{QString::fromUtf8("姓名"), QString::fromUtf8("单位编码"), QString::fromUtf8("工资"),
                           QString::fromUtf8("备注")}));
    EXPECT_EQ(gridRows(left).size(), 6u);
    EXPECT_TRUE(R1->isEnabled());
    EXPECT_TRUE(R2->isEnabled());
    for (const char* name : {"btn3", "lbledtjk", "lbledt1", "lbl1", "lbl2"})
        EXPECT_FALSE(child<QWidget>(*window, name)->isEnabled()) << name;
    EXPECT_TRUE(child<QWidget>(*window, "dbgrdh2")->isEnabled());

    // 5. The rewrite, from the main menu.
    prompts->clear();
    const QByteArray original = readFile(salary);
    rewrite(R2);
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    ASSERT_TRUE(reportedDone()) << prompts->messages().join("\n").toStdString();
    // The report: cells per old code with the code it became, and where the previous workbook is kept.
    const QString result = prompts->messages().first();
    for (const char* line : {"共改动了 4 个单元格", "101009 → 201002：2 个", "201003 → 201002：1 个",
                             "301003 → 301001：1 个", "工资数据(替换前 "})
        EXPECT_TRUE(result.contains(QString::fromUtf8(line))) << line << "\n" << result.toStdString();
    const QStringList backups = unitrecoder::backupsOf(salary);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readFile(backups.first()), original);
    // What the clerk confirmed first: per old code its final code, the cells and their rows.
    ASSERT_FALSE(prompts->asked().empty());
    const platform::ScriptedPrompts::Asked& preview = prompts->asked().front();
    EXPECT_EQ(preview.caption, PreviewCaption);
    for (const char* line :
         {"改动 4 个单元格", "101009 → 201002：2 个", "第 2 行 张三 101009 → 201002", "第 6 行 孙八 101009 → 201002",
          "201003 → 201002：1 个", "第 3 行 李四 201003 → 201002", "另有 2 个单元格中的编码不在替换列表中"})
        EXPECT_TRUE(preview.text.contains(QString::fromUtf8(line))) << line << "\n" << preview.text.toStdString();

    // Every matching code replaced, the chain 101009 -> 201003 -> 201002 followed to its end,
    // every other cell as it was.
    const Cells after = cellsOf(salary);
    EXPECT_EQ(codesOf(after), (QStringList{"201002", "201002", "301001", "101001", "201002", "401003"}));
    EXPECT_EQ(otherCells(after), otherCells(before));
    // The grid shows the rewritten workbook.
    EXPECT_EQ(gridRows(left)[0][CodeColumn], QStringLiteral("201002"));
    EXPECT_EQ(gridRows(left)[2][CodeColumn], QStringLiteral("301001"));

    // The list is in the store for the next start, sorted by old code.
    window.reset();
    start();
    const Rows shown = gridRows(child<platform::DataGrid>(*window, "dbgrdh2"));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0][0], QStringLiteral("101009"));
    EXPECT_EQ(shown[2][0], QStringLiteral("301003"));
}

TEST_F(SalaryRewrite, MenuStatesFollowTheOpensAndCancels)
{
    seedStore({}, {{"101009", "", "101001", ""}});
    start();
    EXPECT_FALSE(R1->isEnabled());
    EXPECT_FALSE(R2->isEnabled());

    open("N1", salary);
    EXPECT_TRUE(R1->isEnabled());
    EXPECT_TRUE(R2->isEnabled());
    const Rows shownSheet = gridRows(left);

    // Cancelling after a successful open clears the path and disables both rewrite items;
    // the grid, its caption and the closed entry panel stay.
    open("O2", QString());
    EXPECT_TRUE(path1->toPlainText().isEmpty());
    EXPECT_FALSE(R1->isEnabled());
    EXPECT_FALSE(R2->isEnabled());
    EXPECT_EQ(gridRows(left), shownSheet);
    EXPECT_EQ(child<QGroupBox>(*window, "grp1")->title(), QString::fromUtf8("被替换文件中内容"));
    EXPECT_FALSE(child<QWidget>(*window, "btn3")->isEnabled());

    // A workbook that lists no table is not opened: said so, and the workbook open before,
    // its sheet and the rewrite items stay.
    open("N1", salary);
    const QString sheet = window->currentSheet();
    const QString empty = makeWorkbookWithoutWorksheets(path("empty.xls"));
    open("O2", empty);
    ASSERT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(prompts->errors().first().contains("empty.xls")) << prompts->errors().first().toStdString();
    EXPECT_EQ(path1->toPlainText(), QDir::toNativeSeparators(salary));
    EXPECT_EQ(window->currentSheet(), sheet);
    EXPECT_TRUE(R1->isEnabled());
    EXPECT_EQ(gridRows(left), shownSheet);
    EXPECT_TRUE(prompts->messages().isEmpty());
}

TEST_F(SalaryRewrite, ARewriteRunTwiceFindsNothingMoreTheSecondTime)
{
    start();
    // Each old code goes to the end of its chain whatever the order of entry: one run carries
    // 101009 on to 201002, and a second run finds nothing more to change.
    auto enter = [&](const QString& oldCode, const QString& newCode) {
        typeInto(child<QLineEdit>(*window, "lbledtjk"), oldCode);
        typeInto(child<QLineEdit>(*window, "lbledt1"), newCode);
        typeInto(child<QLineEdit>(*window, "lbl2"), QString::fromUtf8("某单位"));
        QTest::mouseClick(child<QPushButton>(*window, "btn3"), Qt::LeftButton);
    };
    enter("201003", "201002");
    enter("101009", "201003");
    ASSERT_EQ(replacements(storePath()).size(), 2u);

    open("N1", salary);
    rewrite(R1);
    EXPECT_EQ(codesOf(cellsOf(salary)), (QStringList{"201002", "201002", "301003", "101001", "201002", "401003"}));
    EXPECT_EQ(window->qry2()->recordNumber(), 2); // the last replacement is current

    rewrite(R2);
    EXPECT_EQ(codesOf(cellsOf(salary)), (QStringList{"201002", "201002", "301003", "101001", "201002", "401003"}));
    EXPECT_EQ(otherCells(cellsOf(salary)), otherCells(before));
    ASSERT_EQ(prompts->messages().size(), 2);
    EXPECT_TRUE(prompts->messages()[0].startsWith(Done) && prompts->messages()[1].startsWith(Done));
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
}

// Lists without one meaning, in the store as two copies or an older version may have left
// them: refused before anything is written, the message naming the rows as the grid shows them.
TEST_F(SalaryRewrite, ASwapOrTwoRowsForOneCodeAreRefusedNamingTheRows)
{
    struct Case {
        const char* name;
        Rows list;
        const char* named;
    };
    const Case cases[] = {
        {"a swap", {{"101009", "", "201003", ""}, {"201003", "", "101009", ""}}, "第 1、2 行"},
        {"three round",
         {{"301003", "", "101009", ""}, {"101009", "", "201003", ""}, {"201003", "", "0301003", ""}},
         "第 1、2、3 行"},
        {"one code twice, by value",
         {{"101009", "", "201001", ""}, {"201003", "", "201002", ""}, {"0101009", "", "201005", ""}},
         "第 1、2 行"}, // the grid lists 0101009 first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        QFile::remove(storePath());
        seedStore({}, c.list);
        start();
        open("N1", salary);
        prompts->clear();
        const QByteArray original = readFile(salary);
        rewrite(R1);
        ASSERT_EQ(prompts->errors().size(), 1) << prompts->messages().join("\n").toStdString();
        EXPECT_TRUE(prompts->errors().first().contains(QString::fromUtf8(c.named)))
            << prompts->errors().first().toStdString();
        EXPECT_TRUE(prompts->errors().first().contains(QString::fromUtf8("没有被修改")));
        EXPECT_EQ(readFile(salary), original);
        EXPECT_EQ(QDir(path(".")).entryList({QStringLiteral("*替换前*")}), QStringList());
    }
}

TEST_F(SalaryRewrite, AnEmptyListChangesNothingAndReportsDone)
{
    start();
    open("N1", salary);
    const QByteArray bytes = readFile(salary);
    rewrite(R1);
    ASSERT_TRUE(reportedDone());
    EXPECT_TRUE(prompts->messages().first().contains(QString::fromUtf8("替换列表是空的")));
    EXPECT_EQ(readFile(salary), bytes);
    EXPECT_TRUE(unitrecoder::backupsOf(salary).isEmpty());
}

TEST_F(SalaryRewrite, AFailingRowIsNamedAndNothingIsWritten)
{
    seedStore({}, {{"101009", "", "101001", ""}, {"201003", "", "abc", ""}, {"301003", "", "301001", ""}});
    start();
    open("N1", salary);
    const QByteArray bytes = readFile(salary);
    rewrite(R1);

    ASSERT_EQ(prompts->errors().size(), 1);
    const QString error = prompts->errors().first();
    for (const char* part : {"替换列表第 2 行", "201003 → abc", "新编码“abc”不是数字", "没有被修改"})
        EXPECT_TRUE(error.contains(QString::fromUtf8(part))) << part << "\n" << error.toStdString();
    EXPECT_TRUE(prompts->messages().isEmpty());
    // Not even the rows before it: the workbook is as it was, and no backup was made.
    EXPECT_EQ(readFile(salary), bytes);
    EXPECT_TRUE(unitrecoder::backupsOf(salary).isEmpty());
    EXPECT_TRUE(R1->isEnabled());
}

TEST_F(SalaryRewrite, WorkbooksThatCannotBeUsedAreRefusedAndLeftAlone)
{
    seedStore({}, {{"101009", "", "101001", ""}});
    start();

    // Not a workbook: the open fails; the path, the grid and the items stay as they were.
    writeFile(path("text.xls"), "姓名,单位编码\n");
    open("N1", path("text.xls"));
    ASSERT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(prompts->errors().first().contains("text.xls")) << prompts->errors().first().toStdString();
    EXPECT_TRUE(path1->toPlainText().isEmpty());
    EXPECT_FALSE(R1->isEnabled());
    EXPECT_EQ(child<QGroupBox>(*window, "grp1")->title(), QString::fromUtf8("预算单位列表"));
    EXPECT_TRUE(child<QWidget>(*window, "btn3")->isEnabled());

    // A sheet without a "单位编码" column: the rewrite is refused, the file unchanged.
    prompts->clear();
    const QString other = makeWorkbook(path("other.xls"), QString::fromUtf8("姓名,编码\n张三,101009\n"));
    const QByteArray bytes = readFile(other);
    open("N1", other);
    ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    rewrite(R1);
    EXPECT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(readFile(other), bytes);
}

TEST_F(SalaryRewrite, AnImportAfterTheOpenIsRefusedAndTheRewriteKeepsItsSheet)
{
    seedStore({}, {{"101009", "", "101001", ""}});
    start();
    open("N1", salary);
    const QString salarySheet = window->currentSheet();
    child<QAction>(*window, "ExcelL1")->trigger();
    ASSERT_EQ(prompts->errors().size(), 1);
    EXPECT_EQ(window->currentSheet(), salarySheet);
    prompts->clear();

    rewrite(R1);
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    EXPECT_EQ(codesOf(cellsOf(salary)), (QStringList{"101001", "201003", "301003", "101001", "101001", "401003"}));
}
