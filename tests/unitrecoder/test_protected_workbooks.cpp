// Workbooks protected with a password of their own: the window asks for it when one is opened
// (the salary workbook, a budget-unit import), asks again after a wrong one, and cancelling
// the question changes nothing.
#include "helper_window.h"

#include "TestPaths.h"

#include <QAction>
#include <QDir>
#include <QPlainTextEdit>

using namespace urtest;

namespace {

class ProtectedWorkbooks : public WindowTest {
protected:
    QString fixture(const char* relative)
    {
        return testsupport::copyFixture(QString::fromUtf8(relative), m_copies);
    }
    int passwordQuestions() const
    {
        int n = 0;
        for (const platform::ScriptedPrompts::Asked& a : prompts->asked())
            n += a.kind == QStringLiteral("password");
        return n;
    }
    QTemporaryDir m_copies;
};

} // namespace

TEST_F(ProtectedWorkbooks, TheSalaryWorkbookOpensWithItsPasswordAskedAgainAfterAWrongOne)
{
    struct Case {
        const char* name;
        const char* file;
        const char* password;
    };
    const Case cases[] = {
        {".xlsx, agile encryption", "xlsx/made__xlsx-populate_agile.xlsx", "Pa55word!"},
        {".xls, RC4 with a Chinese password", "xls/made__libreoffice_rc4_chinese_password.xls", "工资表密码"},
    };
    seedStore({{QStringLiteral("101001"), QStringLiteral("北京市财政局")}});
    std::unique_ptr<TForm1> window = openWindow();
    auto* left = child<platform::DataGrid>(*window, "dbgrdh1");
    auto* shownPath = child<QPlainTextEdit>(*window, "edt1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        const QString file = fixture(c.file);
        prompts->answerFile(file);
        prompts->answerPassword(QStringLiteral("not the password"));
        prompts->answerPassword(QString::fromUtf8(c.password));
        child<QAction>(*window, "N1")->trigger();
        EXPECT_EQ(passwordQuestions(), 2);
        EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join('\n').toStdString();
        EXPECT_EQ(shownPath->toPlainText(), QDir::toNativeSeparators(file));
        const Rows rows = gridRows(left);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows[0].contains(QStringLiteral("张三"))) << rows[0].join(',').toStdString();
        // The password is asked for, never shown back.
        for (const platform::ScriptedPrompts::Asked& a : prompts->asked())
            EXPECT_FALSE(a.text.contains(QString::fromUtf8(c.password)));
    }
}

TEST_F(ProtectedWorkbooks, CancellingThePasswordLeavesTheWorkbookShownBefore)
{
    seedStore({{QStringLiteral("101001"), QStringLiteral("北京市财政局")}});
    std::unique_ptr<TForm1> window = openWindow();
    auto* shownPath = child<QPlainTextEdit>(*window, "edt1");
    const QString plain = fixture("xlsx/made__plain.xlsx");
    prompts->answerFile(plain);
    child<QAction>(*window, "N1")->trigger();
    ASSERT_EQ(shownPath->toPlainText(), QDir::toNativeSeparators(plain));

    prompts->answerFile(fixture("xlsx/made__officecrypto_standard.xlsx"));
    child<QAction>(*window, "N1")->trigger(); // no password queued: the question is cancelled
    EXPECT_EQ(passwordQuestions(), 1);
    EXPECT_TRUE(prompts->errors().isEmpty());
    EXPECT_EQ(shownPath->toPlainText(), QDir::toNativeSeparators(plain));
    EXPECT_EQ(gridRows(child<platform::DataGrid>(*window, "dbgrdh1")).size(), 2u);
}

TEST_F(ProtectedWorkbooks, ABudgetImportAsksForThePasswordBeforeReadingTheSheet)
{
    std::unique_ptr<TForm1> window = openWindow();
    prompts->answerFile(fixture("xlsx/made__xlsx-populate_agile.xlsx"));
    prompts->answerPassword(QStringLiteral("Pa55word!"));
    child<QAction>(*window, "ExcelL1")->trigger();
    EXPECT_EQ(passwordQuestions(), 1);
    // Read with the password: what follows is about the sheet's content (it has no unit names),
    // not about the protection.
    for (const QString& e : prompts->errors())
        EXPECT_FALSE(e.contains(QStringLiteral("密码"))) << e.toStdString();
}
