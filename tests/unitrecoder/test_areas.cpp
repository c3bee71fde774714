// Each area of the window built alone, on widgets of its own and a real store, without the
// form or the other areas: what it does, and what it says through its signals.
#include "helper_window.h"
#include "Wait.h"

#include "BudgetUnitsArea.h"
#include "CodeQueue.h"
#include "ConnectionStrings.h"
#include "ErrorPanelArea.h"
#include "ReplacementsArea.h"
#include "SalaryArea.h"
#include "StoreTables.h"

#include "data/Connection.h"
#include "data/ConnectionString.h"
#include "data/Query.h"
#include "grid/DataGrid.h"
#include "store/StoreBackend.h"

#include <QAction>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCursor>

using namespace urtest;
using namespace unitrecoder;

class Areas : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        platform::createStore(platform::ConnectionString(storeCreateString(storePath(), QStringLiteral("8056"))));
        platform::Connection catalog;
        catalog.setConnectionString(store());
        platform::Query runner;
        runner.setConnectionString(store());
        createMissingTables(catalog, runner);
        addBudgetUnits(storePath(),
                       {{"101001", QString::fromUtf8("北京市财政局")},
                        {"101003", QString::fromUtf8("北京市文化局")},
                        {"201002", QString::fromUtf8("朝阳区教育局")}});
    }
    QString store() const { return storeOpenString(storePath(), QStringLiteral("8056")); }

    QWidget window;
};

TEST_F(Areas, TheBudgetUnitsAlone)
{
    auto* grid = new platform::DataGrid(&window);
    platform::Query list, scratch;
    platform::Connection catalog;
    list.setConnectionString(store());
    BudgetUnitsArea area(&window, grid, &list, &catalog, &scratch);
    area.open();
    EXPECT_FALSE(area.showsWorkbook());
    EXPECT_EQ(gridRows(grid).size(), 3u);

    QSignalSpy picked(&area, &BudgetUnitsArea::unitPicked);
    area.showRecord(2);
    area.pickCurrent();
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0][0].toString(), QStringLiteral("101003"));
    EXPECT_EQ(picked[0][1].toString(), QString::fromUtf8("北京市文化局"));

    struct Case {
        const char* name;
        QString code, unitName;
        BudgetUnitsArea::Added added;
    };
    const std::vector<Case> cases = {
        {"a blank name", "301001", " ", BudgetUnitsArea::Added::Incomplete},
        {"no code of digits", "30a001", QString::fromUtf8("海淀区财政局"), BudgetUnitsArea::Added::BadCode},
        {"21 digits", "123456789012345678901", QString::fromUtf8("海淀区财政局"), BudgetUnitsArea::Added::BadCode},
        {"a new unit", "301001", QString::fromUtf8("海淀区财政局"), BudgetUnitsArea::Added::Saved},
        {"20 digits", "30100100000000000001", QString::fromUtf8("某单位"), BudgetUnitsArea::Added::Saved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->answerAlways(QStringLiteral("记录添加确认"), true);
        EXPECT_EQ(area.addUnit(c.code, c.unitName), c.added);
    }
    EXPECT_EQ(budgetUnits(storePath()).size(), 5u);
    EXPECT_EQ(budgetUnits(storePath()).back(), (QStringList{"30100100000000000001", QString::fromUtf8("某单位")}));
}

TEST_F(Areas, TheErrorPanelAlone)
{
    auto* box = new QGroupBox(QString::fromUtf8("无指标预算单位列表"), &window);
    auto* memo = new QPlainTextEdit(box);
    CodeQueue queue;
    ErrorPanelArea area(&window, box, memo, &queue);
    QSignalSpy loaded(&area, &ErrorPanelArea::codesLoaded);

    QGuiApplication::clipboard()->setText(QString::fromUtf8("人员[张三]单位[101003]\r\n单位[201003]\r\n"));
    area.paste();
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(queue.codes(), (QStringList{"101003", "201003"}));
    EXPECT_EQ(box->title(), QString::fromUtf8("无指标预算单位列表（方括号中有 1 处不是数字编码，已跳过）"));

    area.highlight(QStringLiteral("201003"));
    EXPECT_EQ(memo->textCursor().selectedText(), QStringLiteral("201003"));
    area.highlight(QStringLiteral("999999"));
    EXPECT_FALSE(memo->textCursor().hasSelection());

    // A report without codes: said, the queue emptied, the title as the form gives it.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("全部导入成功"));
    area.paste();
    EXPECT_EQ(loaded.size(), 2);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(box->title(), QString::fromUtf8("无指标预算单位列表"));
    EXPECT_EQ(prompts->messages().size(), 1);
}

TEST_F(Areas, TheReplacementsAlone)
{
    ReplacementsWidgets w;
    w.entryBox = new QGroupBox(QString::fromUtf8("无指标单位编码"), &window);
    w.oldCode = new QLineEdit(w.entryBox);
    w.newCode = new QLineEdit(w.entryBox);
    w.oldName = new QLineEdit(w.entryBox);
    w.newName = new QLineEdit(w.entryBox);
    w.add = new QPushButton(w.entryBox);
    w.listBox = new QGroupBox(QString::fromUtf8("替换列表"), &window);
    w.grid = new platform::DataGrid(w.listBox);
    platform::Query list, lookup;
    CodeQueue queue;
    ReplacementsArea area(&window, w, &list, &lookup, &queue);
    area.setStore(store());
    area.open();
    QSignalSpy found(&area, &ReplacementsArea::unitFound);
    QSignalSpy highlighted(&area, &ReplacementsArea::highlightRequested);

    queue.load(QStringLiteral("[101003][201003]"));
    area.offerFirst();
    EXPECT_EQ(w.oldCode->text(), QStringLiteral("101003"));
    EXPECT_EQ(w.oldName->text(), QString::fromUtf8("北京市文化局"));
    EXPECT_EQ(w.newCode->text(), QStringLiteral("101002"));
    EXPECT_EQ(w.entryBox->title(), QString::fromUtf8("无指标单位编码（第 1/2 个）"));
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.back()[0].toInt(), 2); // 101003 is the second unit in code order
    ASSERT_FALSE(highlighted.isEmpty());
    EXPECT_EQ(highlighted.back()[0].toString(), QStringLiteral("101003"));

    area.takeNewUnit(QStringLiteral("101001"), QString::fromUtf8("北京市财政局"));
    area.addReplacement();
    EXPECT_EQ(replacements(storePath()),
              (Rows{{"101003", QString::fromUtf8("北京市文化局"), "101001", QString::fromUtf8("北京市财政局")}}));
    // The next code is offered with its proposal and its unit's name.
    EXPECT_EQ(w.oldCode->text(), QStringLiteral("201003"));
    EXPECT_EQ(w.newCode->text(), QStringLiteral("201002"));
    EXPECT_EQ(w.newName->text(), QString::fromUtf8("朝阳区教育局"));
    EXPECT_EQ(queue.currentIndex(), 1);
    EXPECT_EQ(gridRows(w.grid).size(), 1u);

    // The salary workbook opened elsewhere closes the entry.
    area.closeEntry();
    for (QWidget* field :
         {static_cast<QWidget*>(w.oldCode), static_cast<QWidget*>(w.newCode), static_cast<QWidget*>(w.add)})
        EXPECT_FALSE(field->isEnabled());
}

TEST_F(Areas, TheSalaryWorkbookAlone)
{
    addReplacements(storePath(), {{"101009", "", "201002", QString::fromUtf8("朝阳区教育局")}});
    SalaryWidgets w;
    w.leftBox = new QGroupBox(QString::fromUtf8("预算单位列表"), &window);
    w.path = new QPlainTextEdit(&window);
    auto* rewriteCommand = new QAction(&window);
    rewriteCommand->setEnabled(false);
    w.rewriteCommands = {rewriteCommand};
    w.heldWhileRunning = {rewriteCommand};
    platform::Query left, list, scratch;
    platform::Connection catalog;
    left.setConnectionString(store());
    list.setConnectionString(store());
    list.setSql(
        QStringLiteral("select 替换单位编码,替换单位名称,新单位编码,新单位名称,id from thdwlb order by 替换单位编码"));
    list.open();
    SalaryArea area(&window, w, &left, &list, &scratch, &catalog);
    area.setStore(store());
    QSignalSpy opened(&area, &SalaryArea::workbookOpened);

    const QString salary
        = makeWorkbook(path("工资数据.xls"), QString::fromUtf8("姓名,单位编码\n张三,101009\n李四,101003\n"));
    prompts->answerFile(salary);
    area.openWorkbook();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), area.sheet());
    EXPECT_TRUE(rewriteCommand->isEnabled());
    EXPECT_EQ(w.leftBox->title(), QString::fromUtf8("被替换文件中内容"));
    EXPECT_EQ(platform::ConnectionString(left.connectionString()).kind(), platform::ConnectionString::Kind::Workbook);

    area.rewrite();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !area.rewriteRunning(); }, 60000));
    ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    ASSERT_FALSE(prompts->messages().isEmpty());
    EXPECT_TRUE(prompts->messages().back().contains(QString::fromUtf8("101009 → 201002：1 个")))
        << prompts->messages().back().toStdString();
    EXPECT_TRUE(area.mayClose());

    // A cancelled choice clears the path and disables the rewrite.
    prompts->answerFile(QString());
    area.openWorkbook();
    EXPECT_TRUE(w.path->toPlainText().isEmpty());
    EXPECT_FALSE(rewriteCommand->isEnabled());
}
