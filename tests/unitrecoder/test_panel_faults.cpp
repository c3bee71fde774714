// Faults found in use of the entry panel and the lists: codes standing twice in a report, the
// add button's Enter, names left over from another code, pasting, the replacement list's
// order after an add, budget imports of known codes, and the salary workbook state after a
// refused import or a failed open.
#include "helper_window.h"

#include "ConnectionStrings.h"
#include "text/Gbk.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

using namespace urtest;

namespace {

const Rows Units = {{"101001", QString::fromUtf8("北京市财政局")},
                    {"101003", QString::fromUtf8("北京市文化局")},
                    {"201002", QString::fromUtf8("朝阳区教育局")},
                    {"301001", QString::fromUtf8("海淀区财政局")}};

const QString SalaryCsv = QString::fromUtf8("姓名,单位编码,工资\n张三,101009,5000\n李四,201003,6000\n");

QStringList firstColumn(const Rows& rows)
{
    QStringList out;
    for (const QStringList& row : rows)
        out << row.value(0);
    return out;
}

} // namespace

class PanelFaults : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        seedStore(Units);
    }
    void TearDown() override
    {
        window.reset();
        WindowTest::TearDown();
    }
    void start()
    {
        window = openWindow();
        oldCode = child<QLineEdit>(*window, "lbledtjk");
        newCode = child<QLineEdit>(*window, "lbledt1");
        oldName = child<QLineEdit>(*window, "lbl1");
        newName = child<QLineEdit>(*window, "lbl2");
        add = child<QPushButton>(*window, "btn3");
        memo = child<QPlainTextEdit>(*window, "mmo1");
        panel = child<QGroupBox>(*window, "grp2");
        left = child<platform::DataGrid>(*window, "dbgrdh1");
        right = child<platform::DataGrid>(*window, "dbgrdh2");
    }
    void loadReport(const QString& text)
    {
        writeFile(path("report.txt"), platform::toGbk(text));
        prompts->answerFile(path("report.txt"));
        child<QAction>(*window, "A1")->trigger();
    }
    // The keyboard road for the code on offer: a new code, Enter, Enter on the button.
    void addWithKeys(const QString& code, const QString& name = QString())
    {
        typeInto(newCode, code);
        if (!name.isEmpty())
            typeInto(newName, name);
        focus(newCode);
        QTest::keyClick(newCode, Qt::Key_Return);
        ASSERT_TRUE(add->hasFocus());
        QTest::keyClick(add, Qt::Key_Return);
    }
    QString highlighted() const { return memo->textCursor().selectedText(); }

    std::unique_ptr<TForm1> window;
    QLineEdit* oldCode = nullptr;
    QLineEdit* newCode = nullptr;
    QLineEdit* oldName = nullptr;
    QLineEdit* newName = nullptr;
    QPushButton* add = nullptr;
    QPlainTextEdit* memo = nullptr;
    QGroupBox* panel = nullptr;
    platform::DataGrid* left = nullptr;
    platform::DataGrid* right = nullptr;
};

TEST_F(PanelFaults, EachDistinctCodeNotYetReplacedIsOfferedOnceInReportOrder)
{
    addReplacements(storePath(), {{"301009", "", "301001", QString::fromUtf8("海淀区财政局")}});
    start();
    const QString base = panel->title();
    loadReport(QString::fromUtf8("甲[101003]\n乙[201003]\n甲[101003]，丙[301009]\n乙[201003]\n丁[401001]\n"));
    ASSERT_EQ(window->errorCodes(), (QStringList{"101003", "201003", "101003", "301009", "201003", "401001"}));

    struct Step {
        const char* offered;
        const char* progress;
    };
    const Step steps[] = {{"101003", "（第 1/4 个）"}, {"201003", "（第 2/4 个）"}, {"401001", "（第 4/4 个）"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.offered);
        EXPECT_EQ(oldCode->text(), QString::fromLatin1(step.offered));
        EXPECT_EQ(highlighted(), QString::fromLatin1(step.offered));
        EXPECT_EQ(panel->title(), base + QString::fromUtf8(step.progress));
        addWithKeys("101001");
    }
    // 301009 was in the list already; once every code is, nothing more is offered.
    EXPECT_TRUE(oldCode->text().isEmpty());
    EXPECT_TRUE(newCode->text().isEmpty());
    EXPECT_FALSE(memo->textCursor().hasSelection());
    EXPECT_EQ(panel->title(), base + QString::fromUtf8("（4 个编码都已在替换列表中）"));
    EXPECT_EQ(firstColumn(replacements(storePath())), (QStringList{"301009", "101003", "201003", "401001"}));
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();

    // A code typed by hand that is not in the report shows no position.
    typeInto(oldCode, "555555");
    QTest::keyClick(oldCode, Qt::Key_Return);
    EXPECT_EQ(panel->title(), base);
}

TEST_F(PanelFaults, AReportOfManyCodesEachStandingTwiceIsWorkedThroughToTheEnd)
{
    // Every code twice, the second time after all the others: the panel used to go back to the
    // first position of a code found in the budget list and offer it again without end.
    constexpr int Codes = 40;
    QString report;
    QStringList codes;
    Rows units;
    for (int i = 0; i < Codes; ++i) {
        codes << QString::number(500100 + i);
        units.push_back({codes.back(), QStringLiteral("单位%1").arg(i)});
    }
    units.push_back({"500002", QString::fromUtf8("新单位")});
    addBudgetUnits(storePath(), units);
    for (int pass = 0; pass < 2; ++pass)
        for (const QString& code : codes)
            report += QStringLiteral("第%1行[%2]\n").arg(pass).arg(code);
    start();
    loadReport(report);
    ASSERT_EQ(window->errorCodes().size(), 2 * Codes);

    QStringList offered;
    for (int i = 0; i < Codes + 5 && !oldCode->text().isEmpty(); ++i) {
        offered << oldCode->text();
        EXPECT_TRUE(panel->title().endsWith(QStringLiteral("（第 %1/%2 个）").arg(i + 1).arg(Codes)))
            << panel->title().toStdString();
        addWithKeys("500002");
    }
    EXPECT_EQ(offered, codes);
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    EXPECT_EQ(replacements(storePath()).size(), static_cast<std::size_t>(Codes));
}

TEST_F(PanelFaults, EnterOnTheAddButtonAdds)
{
    start();
    typeInto(oldCode, "101003");
    QTest::keyClick(oldCode, Qt::Key_Return);
    typeInto(newCode, "101001");
    QTest::keyClick(newCode, Qt::Key_Return);
    ASSERT_TRUE(add->hasFocus());
    EXPECT_TRUE(replacements(storePath()).empty()); // the Enter that moved the focus adds nothing
    QTest::keyClick(add, Qt::Key_Enter);            // the keypad's Enter too
    EXPECT_EQ(replacements(storePath()),
              (Rows{{"101003", QString::fromUtf8("北京市文化局"), "101001", QString::fromUtf8("北京市财政局")}}));
}

TEST_F(PanelFaults, NamesNeverStayBehindForAnotherCode)
{
    start();
    loadReport(QString::fromUtf8("[101003]\n[777777]\n"));
    EXPECT_EQ(oldName->text(), QString::fromUtf8("北京市文化局"));

    // A look-up that finds nothing clears the name an earlier look-up put there.
    typeInto(oldCode, "777777");
    QTest::keyClick(oldCode, Qt::Key_Return);
    EXPECT_TRUE(oldName->text().isEmpty());
    typeInto(newCode, "201002");
    QTest::keyClick(newCode, Qt::Key_Tab);
    EXPECT_EQ(newName->text(), QString::fromUtf8("朝阳区教育局"));
    typeInto(newCode, "201009");
    QTest::keyClick(newCode, Qt::Key_Tab);
    EXPECT_TRUE(newName->text().isEmpty());
    EXPECT_TRUE(prompts->asked().size() == 1u) << "no question about adding 201009 under another unit's name";

    // A name the user typed stays: the unit is then offered for adding, as before.
    typeInto(oldName, QString::fromUtf8("某无指标单位"));
    focus(oldCode);
    QTest::keyClick(oldCode, Qt::Key_Return);
    EXPECT_EQ(oldName->text(), QString::fromUtf8("某无指标单位"));
    typeInto(newName, QString::fromUtf8("新单位"));
    prompts->answerYes(false);
    focus(newCode);
    QTest::keyClick(newCode, Qt::Key_Return);
    EXPECT_EQ(newName->text(), QString::fromUtf8("新单位"));
    EXPECT_EQ(prompts->asked().back().kind, QStringLiteral("yesno"));

    // A new report: the new code and both names of the last one go, the first code is looked up
    // and comes with its own proposal.
    typeInto(newCode, "301001");
    loadReport(QString::fromUtf8("[888888]\n"));
    EXPECT_EQ(oldCode->text(), QStringLiteral("888888"));
    EXPECT_EQ(newCode->text(), QStringLiteral("888002"));
    for (QLineEdit* field : {oldName, newName})
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
    loadReport(QString::fromUtf8("[101003]\n"));
    EXPECT_EQ(oldName->text(), QString::fromUtf8("北京市文化局"));
}

TEST_F(PanelFaults, PastingLoadsTheClipboardAsTheWholeReport)
{
    start();
    QClipboard* clipboard = QGuiApplication::clipboard();
    loadReport(QString::fromUtf8("甲单位[101003]\n"));
    ASSERT_EQ(highlighted(), QStringLiteral("101003"));

    // The highlighted code is not replaced by the pasted text: the report is.
    const QString pasted = QString::fromUtf8("乙单位[201009]\r\n丙单位[301009]\r\n");
    clipboard->setText(pasted);
    child<QAction>(*window, "P1")->trigger();
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("乙单位[201009]\n丙单位[301009]\n"));
    EXPECT_EQ(window->errorCodes(), (QStringList{"201009", "301009"}));
    EXPECT_EQ(oldCode->text(), QStringLiteral("201009"));
    EXPECT_TRUE(memo->isReadOnly());

    // Pasting the same again gives the same report, not a longer one.
    child<QAction>(*window, "P1")->trigger();
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("乙单位[201009]\n丙单位[301009]\n"));
    EXPECT_EQ(window->errorCodes(), (QStringList{"201009", "301009"}));

    // A clipboard without text changes nothing, and says so.
    clipboard->clear();
    prompts->clear();
    child<QAction>(*window, "P1")->trigger();
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("乙单位[201009]\n丙单位[301009]\n"));
    EXPECT_EQ(window->errorCodes(), (QStringList{"201009", "301009"}));
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_TRUE(prompts->messages().first().contains(QString::fromUtf8("剪贴板")))
        << prompts->messages().first().toStdString();
    EXPECT_TRUE(prompts->errors().isEmpty());
}

TEST_F(PanelFaults, AnAddedReplacementTakesItsPlaceInTheListAtOnceAndForGood)
{
    addReplacements(storePath(), {{"301003", "", "301001", "x"}, {"101009", "", "101001", "y"}});
    start();
    ASSERT_EQ(firstColumn(gridRows(right)), (QStringList{"101009", "301003"}));

    typeInto(oldCode, "201003");
    typeInto(newCode, "201002");
    focus(newCode);
    QTest::keyClick(newCode, Qt::Key_Return);
    QTest::keyClick(add, Qt::Key_Return);
    // Where the list's order puts it, as the current row, without a restart.
    EXPECT_EQ(firstColumn(gridRows(right)), (QStringList{"101009", "201003", "301003"}));
    EXPECT_EQ(right->currentIndex().row(), 1);
    EXPECT_EQ(window->qry2()->text(QStringLiteral("替换单位编码")), QStringLiteral("201003"));

    // Rows whose old codes tie stand in the order they were added, in this session and the next.
    addReplacements(storePath(), {{"201003", "", "209999", "later"}});
    const Rows before = gridRows(right);
    window.reset();
    start();
    const Rows shown = gridRows(right);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(firstColumn(shown), (QStringList{"101009", "201003", "201003", "301003"}));
    EXPECT_EQ(shown[1][2], QStringLiteral("201002"));
    EXPECT_EQ(shown[2][2], QStringLiteral("209999"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shown[i == 2 ? 3 : i], before[static_cast<std::size_t>(i)]);
}

TEST_F(PanelFaults, ImportingKnownCodesUpdatesTheirNamesAndSaysHowMany)
{
    // A code listed twice, as earlier imports left it: both rows get the new name.
    addBudgetUnits(storePath(), {{"101001", QString::fromUtf8("北京市财政局")}});
    start();
    const QString workbook = makeWorkbook(path("预算单位.xls"),
                                          QString::fromUtf8("单位编码,单位名称\n"
                                                            "101001,北京市财政局（新）\n"
                                                            "101003,北京市文化局（新）\n"
                                                            "501001,石景山区财政局\n"));
    prompts->answerFile(workbook);
    child<QAction>(*window, "ExcelL1")->trigger();
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    const Rows stored = budgetUnits(storePath());
    EXPECT_EQ(stored,
              (Rows{{"101001", QString::fromUtf8("北京市财政局（新）")},
                    {"101003", QString::fromUtf8("北京市文化局（新）")},
                    {"201002", QString::fromUtf8("朝阳区教育局")},
                    {"301001", QString::fromUtf8("海淀区财政局")},
                    {"101001", QString::fromUtf8("北京市财政局（新）")},
                    {"501001", QString::fromUtf8("石景山区财政局")}}));
    ASSERT_EQ(prompts->messages().size(), 1);
    const QString summary = prompts->messages().first();
    EXPECT_TRUE(summary.contains(QString::fromUtf8("新增 1 个，更新名称 2 个"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains("预算单位.xls")) << summary.toStdString();
    EXPECT_EQ(gridRows(left).size(), 6u);

    // The same workbook again: nothing added, nothing renamed.
    prompts->clear();
    prompts->answerFile(workbook);
    child<QAction>(*window, "ExcelL1")->trigger();
    EXPECT_EQ(budgetUnits(storePath()), stored);
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_TRUE(prompts->messages().first().contains(QString::fromUtf8("新增 0 个，更新名称 0 个")))
        << prompts->messages().first().toStdString();
    EXPECT_TRUE(prompts->messages().first().contains(QString::fromUtf8("另有 3 个")))
        << prompts->messages().first().toStdString();
}

TEST_F(PanelFaults, TheOpenSalaryWorkbookSurvivesARefusedImportAndFailedOpens)
{
    start();
    const QString salary = makeWorkbook(path("工资数据.xls"), SalaryCsv);
    prompts->answerFile(salary);
    child<QAction>(*window, "N1")->trigger();
    ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();

    auto* edt1 = child<QPlainTextEdit>(*window, "edt1");
    auto* grp1 = child<QGroupBox>(*window, "grp1");
    const QString sheet = window->currentSheet();
    const QStringList tables = window->con1()->tableNames();
    const Rows shown = gridRows(left);
    auto expectSalaryKept = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(edt1->toPlainText(), QDir::toNativeSeparators(salary));
        EXPECT_EQ(window->currentSheet(), sheet);
        EXPECT_EQ(window->con1()->tableNames(), tables);
        EXPECT_EQ(gridRows(left), shown);
        EXPECT_EQ(grp1->title(), QString::fromUtf8("被替换文件中内容"));
        EXPECT_TRUE(child<QAction>(*window, "R1")->isEnabled());
        EXPECT_TRUE(child<QAction>(*window, "R2")->isEnabled());
        EXPECT_EQ(window->qry1()->connectionString(), unitrecoder::workbookString(salary));
    };

    // A budget import is refused before any file is chosen.
    const QString budget
        = makeWorkbook(path("预算单位.xls"), QString::fromUtf8("单位编码,单位名称\n101001,北京市财政局\n"));
    prompts->clear();
    prompts->answerFile(budget);
    child<QAction>(*window, "ExcelL1")->trigger();
    EXPECT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(prompts->unansweredQuestions()) << "the file dialog was shown";
    expectSalaryKept("refused import");

    // Opens that fail: a file that is no workbook, and a workbook without a worksheet.
    writeFile(path("text.xls"), "姓名,单位编码\n");
    const QString noSheet = makeWorkbookWithoutWorksheets(path("empty.xls"));
    prompts.reset(); // a new script, without the import's unused answer
    prompts = std::make_unique<platform::ScriptedPrompts>();
    for (const QString& bad : {path("text.xls"), noSheet}) {
        prompts->clear();
        prompts->answerFile(bad);
        child<QAction>(*window, "N1")->trigger();
        ASSERT_EQ(prompts->errors().size(), 1);
        EXPECT_TRUE(prompts->errors().first().contains(QFileInfo(bad).fileName()))
            << prompts->errors().first().toStdString();
        expectSalaryKept(bad.toUtf8().constData());
    }
}

TEST_F(PanelFaults, AFailedFirstOpenLeavesTheBudgetListAndTheEntryPanel)
{
    start();
    const Rows units = gridRows(left);
    writeFile(path("text.xls"), "not a workbook\n");
    prompts->answerFile(path("text.xls"));
    child<QAction>(*window, "N1")->trigger();
    ASSERT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(child<QPlainTextEdit>(*window, "edt1")->toPlainText().isEmpty());
    EXPECT_FALSE(child<QAction>(*window, "R1")->isEnabled());
    EXPECT_EQ(gridRows(left), units);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(window->currentSheet().isEmpty());
    // The list still answers look-ups and takes new units.
    EXPECT_TRUE(HasTable(*window->con1(), QStringLiteral("ysdw")));
}

TEST_F(PanelFaults, OnlyCodesOfDigitsAreOfferedEachWithItsProposal)
{
    start();
    auto* reportBox = child<QGroupBox>(*window, "grp5");
    const QString reportTitle = reportBox->title();
    loadReport(QString::fromUtf8("人员[张三]在单位[101003]\n人员[李四]在单位[201003]\n"));

    // The names in brackets are no codes: skipped, and the report's title says how many.
    EXPECT_EQ(window->errorCodes(), (QStringList{"101003", "201003"}));
    EXPECT_EQ(reportBox->title(), reportTitle + QString::fromUtf8("（方括号中有 2 处不是数字编码，已跳过）"));

    // The first code comes with its proposal, looked up like every later one.
    EXPECT_EQ(oldCode->text(), QStringLiteral("101003"));
    EXPECT_EQ(oldName->text(), QString::fromUtf8("北京市文化局"));
    EXPECT_EQ(newCode->text(), QStringLiteral("101002"));
    EXPECT_TRUE(newName->text().isEmpty()); // 101002 is no budget unit

    // A code typed over the offered one gets its own proposal, and its name when left.
    typeInto(oldCode, "201003");
    EXPECT_EQ(newCode->text(), QStringLiteral("201002"));
    QTest::keyClick(oldCode, Qt::Key_Return);
    EXPECT_EQ(newName->text(), QString::fromUtf8("朝阳区教育局"));

    // A new code the clerk typed is his: typing the old code again leaves it.
    typeInto(newCode, "301001");
    typeInto(oldCode, "101003");
    EXPECT_EQ(newCode->text(), QStringLiteral("301001"));
    QTest::keyClick(oldCode, Qt::Key_Return);
    EXPECT_EQ(newName->text(), QString::fromUtf8("海淀区财政局"));

    addWithKeys("301001");
    EXPECT_EQ(oldCode->text(), QStringLiteral("201003"));
    EXPECT_EQ(newCode->text(), QStringLiteral("201002"));
    EXPECT_EQ(newName->text(), QString::fromUtf8("朝阳区教育局"));
    focus(add);
    QTest::keyClick(add, Qt::Key_Return);

    // Both codes replaced; the names in brackets never come back as codes.
    EXPECT_TRUE(oldCode->text().isEmpty());
    EXPECT_EQ(replacements(storePath()),
              (Rows{{"101003", QString::fromUtf8("北京市文化局"), "301001", QString::fromUtf8("海淀区财政局")},
                    {"201003", "", "201002", QString::fromUtf8("朝阳区教育局")}}));
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
}
