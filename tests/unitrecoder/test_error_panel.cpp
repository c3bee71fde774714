// The error-text panel: loading a report (GBK or UTF-8) or pasting one, the codes extracted,
// the first code highlighted on the right characters and looked up.
#include "helper_window.h"

#include "text/Gbk.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

using namespace urtest;

namespace {

const QString Report = QString::fromUtf8("工资导入错误报告 2024-01 批次 9101003\r\n"
                                         "第3行：北京市文化局[101003]无预算指标\r\n"
                                         "第7行：朝阳区某单位[201003]无预算指标；海淀区某单位[301003]无预算指标\r\n"
                                         "第9行：北京市文化局[101003]无预算指标\r\n");
const QStringList ReportCodes = {"101003", "201003", "301003", "101003"};

QString selectedText(QPlainTextEdit* memo)
{
    return memo->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

} // namespace

class ErrorPanel : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        seedStore({{"101001", QString::fromUtf8("北京市财政局")},
                   {"101003", QString::fromUtf8("北京市文化局")},
                   {"201001", QString::fromUtf8("朝阳区财政局")}});
        window = openWindow();
        memo = child<QPlainTextEdit>(*window, "mmo1");
        oldCode = child<QLineEdit>(*window, "lbledtjk");
        oldName = child<QLineEdit>(*window, "lbl1");
        load = child<QAction>(*window, "A1");
        paste = child<QAction>(*window, "P1");
    }
    void TearDown() override
    {
        window.reset();
        WindowTest::TearDown();
    }

    void loadFile(const QString& file)
    {
        prompts->answerFile(file);
        load->trigger();
    }

    std::unique_ptr<TForm1> window;
    QPlainTextEdit* memo = nullptr;
    QLineEdit* oldCode = nullptr;
    QLineEdit* oldName = nullptr;
    QAction* load = nullptr;
    QAction* paste = nullptr;
};

TEST_F(ErrorPanel, LoadsAReportInGbkOrUtf8AndOffersItsFirstCode)
{
    const std::vector<std::pair<const char*, QByteArray>> encodings = {
        {"GBK", platform::toGbk(Report)},
        {"UTF-8", Report.toUtf8()},
        {"UTF-8 with a byte-order mark", QByteArray("\xEF\xBB\xBF") + Report.toUtf8()},
    };
    for (const auto& [name, bytes] : encodings) {
        SCOPED_TRACE(name);
        const QString file = path("report.txt");
        writeFile(file, bytes);
        prompts->clear();
        loadFile(file);

        ASSERT_EQ(prompts->asked().size(), 1u);
        EXPECT_EQ(prompts->asked()[0].kind, QStringLiteral("open"));
        EXPECT_EQ(prompts->asked()[0].text, QString::fromUtf8("工资数据.txt"));
        EXPECT_EQ(prompts->asked()[0].caption, QString::fromUtf8("数据库文件 (*.txt)"));

        EXPECT_EQ(memo->toPlainText(), QString(Report).replace("\r\n", "\n"));
        EXPECT_EQ(window->errorCodes(), ReportCodes);
        EXPECT_EQ(window->errorLines().first(), QString::fromUtf8("工资导入错误报告 2024-01 批次 9101003"));

        // The first code's first occurrence is inside "9101003" on the heading line.
        const QTextCursor cursor = memo->textCursor();
        EXPECT_EQ(cursor.selectionStart(), Report.indexOf("101003"));
        EXPECT_EQ(selectedText(memo), QStringLiteral("101003"));

        // The code was put into the old-code field and looked up.
        EXPECT_EQ(oldCode->text(), QStringLiteral("101003"));
        EXPECT_EQ(oldName->text(), QString::fromUtf8("北京市文化局"));
        EXPECT_EQ(window->qry1()->recordNumber(), 2);
        EXPECT_EQ(window->currentCodeIndex(), 0);
        EXPECT_TRUE(prompts->errors().isEmpty());
    }
}

TEST_F(ErrorPanel, TheHighlightLandsOnTheCharactersOfTheCodeAfterChineseText)
{
    // No earlier occurrence: the code stands after Chinese text, on a later line.
    const QString report = QString::fromUtf8("说明：以下单位无指标\n第一行无编码\n财政局（本级）[201003]请核对\n");
    writeFile(path("r.txt"), platform::toGbk(report));
    loadFile(path("r.txt"));
    EXPECT_EQ(window->errorCodes(), QStringList{"201003"});
    EXPECT_EQ(selectedText(memo), QStringLiteral("201003"));
    EXPECT_EQ(memo->textCursor().selectionStart(), report.indexOf("201003"));

    // A code shorter than 6 digits is the digits in its brackets, highlighted alone.
    const QString shortCode = QString::fromUtf8("单位[12]\n下一行");
    writeFile(path("s.txt"), platform::toGbk(shortCode));
    loadFile(path("s.txt"));
    EXPECT_EQ(window->errorCodes(), QStringList{QStringLiteral("12")});
    EXPECT_EQ(selectedText(memo), QStringLiteral("12"));
}

TEST_F(ErrorPanel, LoadingTwiceGivesTheSameCodesAndCancellingEmptiesOnlyThePanel)
{
    writeFile(path("report.txt"), platform::toGbk(Report));
    loadFile(path("report.txt"));
    loadFile(path("report.txt"));
    EXPECT_EQ(window->errorCodes(), ReportCodes);

    // The third code, typed and looked up, becomes the one worked on.
    addBudgetUnits(storePath(), {{"301003", QString::fromUtf8("海淀区某单位")}});
    typeInto(oldCode, "301003");
    QTest::keyClick(oldCode, Qt::Key_Return);
    ASSERT_EQ(window->currentCodeIndex(), 2);
    loadFile(QString()); // cancelled
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_EQ(window->errorCodes(), ReportCodes);
    EXPECT_EQ(window->currentCodeIndex(), 2);
    EXPECT_EQ(oldCode->text(), QStringLiteral("301003"));
    EXPECT_TRUE(prompts->errors().isEmpty());
}

TEST_F(ErrorPanel, AFileThatCannotBeReadIsReportedAndChangesNothing)
{
    writeFile(path("report.txt"), platform::toGbk(Report));
    loadFile(path("report.txt"));
    const QString missing = path("no-such-report.txt");
    loadFile(missing);
    ASSERT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(prompts->errors().first().contains("no-such-report.txt")) << prompts->errors().first().toStdString();
    EXPECT_EQ(memo->toPlainText(), QString(Report).replace("\r\n", "\n"));
    EXPECT_EQ(window->errorCodes(), ReportCodes);
}

TEST_F(ErrorPanel, ATextWithoutBracketsSaysSoAndKeepsThePanel)
{
    writeFile(path("report.txt"), platform::toGbk(Report));
    loadFile(path("report.txt"));
    const QString plain = QString::fromUtf8("本批次没有错误\n全部导入成功\n");
    writeFile(path("plain.txt"), platform::toGbk(plain));
    prompts->clear();
    loadFile(path("plain.txt"));

    EXPECT_TRUE(window->errorCodes().isEmpty());
    EXPECT_EQ(memo->toPlainText(), plain);
    EXPECT_FALSE(memo->textCursor().hasSelection());
    EXPECT_EQ(oldCode->text(), QStringLiteral("101003")); // kept, and not looked up again
    EXPECT_TRUE(prompts->errors().isEmpty());
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_TRUE(prompts->messages().first().contains(QString::fromUtf8("方括号")))
        << prompts->messages().first().toStdString();
}

TEST_F(ErrorPanel, PastingLoadsTheClipboardAsTheWholeReport)
{
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Into an empty panel, with CR LF line breaks.
    clipboard->setText(QString::fromUtf8("甲单位[201001]\r\n乙单位[101001]\r\n"));
    paste->trigger();
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("甲单位[201001]\n乙单位[101001]\n"));
    EXPECT_EQ(window->errorCodes(), (QStringList{"201001", "101001"}));
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(selectedText(memo), QStringLiteral("201001"));
    EXPECT_EQ(oldName->text(), QString::fromUtf8("朝阳区财政局"));
    EXPECT_EQ(window->currentCodeIndex(), 0);

    // Right after: the clipboard's text replaces the report, not the selected code in it.
    clipboard->setText(QStringLiteral("[333333]"));
    paste->trigger();
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("[333333]"));
    EXPECT_EQ(window->errorCodes(), QStringList{"333333"});

    // A clipboard without text changes nothing and says so.
    clipboard->clear();
    prompts->clear();
    paste->trigger();
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("[333333]"));
    EXPECT_EQ(window->errorCodes(), QStringList{"333333"});
    EXPECT_EQ(prompts->messages().size(), 1);

    // Loading a file after a paste keeps only the file's codes.
    writeFile(path("report.txt"), platform::toGbk(Report));
    loadFile(path("report.txt"));
    EXPECT_EQ(window->errorCodes(), ReportCodes);
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
}
