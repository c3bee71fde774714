// The rewrite as a clerk runs it: on its own thread with a progress dialog, the commands that
// would disturb it waiting; cancelled or with the window closed it leaves the old or the whole
// new workbook; the same list gives the same bytes in any order of entry and after a restart;
// long and zero-led codes come out of the window as they come out of xlstool. Each for an .xls
// and an .xlsx salary workbook alike.
#include "helper_window.h"

#include "RewriteHistory.h"

#include "../workbook/MakeWorkbook.h"
#include "ConnectionStrings.h"
#include "Wait.h"

#include "data/ConnectionString.h"
#include "data/Query.h"
#include "data/Backend.h"
#include "store/StoreBackend.h"
#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"
#include "workbook/WorkbookWriter.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace urtest;

namespace {

const QString Done = QString::fromUtf8("替换完成！");

// A salary sheet of `rows` rows written by our own writer: codes as numbers, a few as text.
QString writeSalary(const QString& file, std::uint32_t rows)
{
    workbook::WorkbookWriter out(file.toStdString(), std::string("工资"));
    out.setCell(1, 1, "姓名");
    out.setCell(1, 2, "单位编码");
    out.setCell(1, 3, "工资");
    for (std::uint32_t r = 2; r <= rows + 1; ++r) {
        out.setCell(r, 1, "职工" + std::to_string(r));
        if (r % 10 == 0)
            out.setCell(r, 2, "00" + std::to_string(101000 + r % 7), workbook::TextPrefix::Quote);
        else
            out.setNumber(r, 2, 101000 + r % 7);
        out.setNumber(r, 3, 5000 + r % 1000);
    }
    out.save();
    return file;
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

} // namespace

// Run once with .xls workbooks and once with .xlsx ones.
class SalaryRewriteRun : public WindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // "工资数据" and the like with the extension of the run.
    static QString named(const char* stem) { return QString::fromUtf8(stem) + QString::fromLatin1(GetParam()); }
    static QString salaryName() { return named("工资数据"); }
    // The backup the last rewrite of the salary workbook kept ("" when there is none).
    QString backupPath() const { return unitrecoder::backupsOf(path(salaryName())).value(0); }

    void TearDown() override
    {
        window.reset();
        WindowTest::TearDown();
    }
    void start()
    {
        window = openWindow();
        R1 = child<QAction>(*window, "R1");
    }
    void open(const QString& file)
    {
        prompts->answerFile(file);
        child<QAction>(*window, "N1")->trigger();
        ASSERT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    }
    bool waitForTheEnd()
    {
        return testsupport::waitUntil([&] { return !window->rewriteRunning(); }, 120000);
    }
    void rewrite()
    {
        R1->trigger();
        ASSERT_TRUE(waitForTheEnd());
    }
    // Types a replacement into the entry panel and adds it, as a clerk does.
    void enter(const QString& oldCode, const QString& newCode)
    {
        typeInto(child<QLineEdit>(*window, "lbledtjk"), oldCode);
        typeInto(child<QLineEdit>(*window, "lbledt1"), newCode);
        typeInto(child<QLineEdit>(*window, "lbl2"), QString::fromUtf8("某单位"));
        QTest::mouseClick(child<QPushButton>(*window, "btn3"), Qt::LeftButton);
    }

    std::unique_ptr<TForm1> window;
    QAction* R1 = nullptr;
};

TEST_P(SalaryRewriteRun, ProgressIsShownAndTheCommandsThatWouldDisturbItWait)
{
    seedStore({}, {{"101001", "", "201001", ""}, {"101002", "", "201002", ""}});
    const QString salary = writeSalary(path(salaryName()), 2000);
    start();
    open(salary);

    const char* waiting[] = {"R1", "R2", "N1", "O2", "ExcelL1", "D2", "A2"};
    R1->trigger();
    // Started: the dialog is up and the commands wait, before any event is handled.
    auto* dialog = window->findChild<QProgressDialog*>(QStringLiteral("rewriteProgress"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("替换被打开文件"));
    EXPECT_TRUE(window->rewriteRunning());
    for (const char* name : waiting)
        EXPECT_FALSE(child<QAction>(*window, name)->isEnabled()) << name;
    // The list and the error text stay usable.
    EXPECT_TRUE(child<QAction>(*window, "N6")->isEnabled());
    EXPECT_TRUE(child<QAction>(*window, "A1")->isEnabled());

    ASSERT_TRUE(waitForTheEnd());
    EXPECT_EQ(window->findChild<QProgressDialog*>(QStringLiteral("rewriteProgress")), nullptr);
    for (const char* name : waiting)
        EXPECT_TRUE(child<QAction>(*window, name)->isEnabled()) << name;
    ASSERT_EQ(prompts->messages().size(), 1) << prompts->errors().join("\n").toStdString();
    EXPECT_TRUE(prompts->messages().first().startsWith(Done));
    EXPECT_TRUE(prompts->messages().first().contains(QDir::toNativeSeparators(backupPath())));
}

// Cancelled from the dialog, or the window closed, right after the start: however far the
// rewrite got, the workbook is the old one (and no backup was made) or the complete new one
// (the old one kept as the backup), and nothing else is left in the folder.
TEST_P(SalaryRewriteRun, CancellingOrClosingLeavesTheOldOrTheCompleteNewWorkbook)
{
    seedStore({}, {{"101001", "", "201001", ""}, {"101003", "", "9876543210", ""}});
    const QString salary = writeSalary(path(salaryName()), 65000);
    const QByteArray original = readFile(salary);
    std::vector<std::uint8_t> expected;
    workbook::rewriteWorkbookBytes(
        std::vector<std::uint8_t>(original.begin(), original.end()), expected,
        {salary.toStdString(), "工资", "单位编码", {{"101001", "201001"}, {"101003", "9876543210"}}, {}});
    const QByteArray rewritten(reinterpret_cast<const char*>(expected.data()), static_cast<int>(expected.size()));

    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "the window closed" : "cancelled from the dialog");
        writeFile(salary, original);
        for (const QString& b : unitrecoder::backupsOf(salary))
            QFile::remove(b);
        prompts->clear();
        start();
        open(salary);
        R1->trigger();
        if (closing) {
            window->close();
        } else {
            auto* dialog = window->findChild<QProgressDialog*>(QStringLiteral("rewriteProgress"));
            ASSERT_NE(dialog, nullptr);
            auto* cancel = dialog->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        ASSERT_TRUE(waitForTheEnd());
        const bool completed = readFile(salary) == rewritten;
        std::printf("[ note ] %s: the rewrite %s\n", closing ? "closed" : "cancelled",
                    completed ? "had already replaced the file" : "stopped before replacing the file");
        if (completed) {
            EXPECT_EQ(readFile(backupPath()), original);
        } else {
            EXPECT_EQ(readFile(salary), original);
            EXPECT_TRUE(backupPath().isEmpty());
        }
        if (closing) {
            // The window closes once the rewrite has ended, without a question.
            EXPECT_TRUE(testsupport::waitUntil([&] { return !window->isVisible(); }));
            EXPECT_TRUE(prompts->asked().size() == 2) << "only the open dialog and the preview were shown";
        } else {
            ASSERT_EQ(prompts->messages().size(), 1) << prompts->errors().join("\n").toStdString();
            EXPECT_EQ(prompts->messages().first().startsWith(Done), completed);
            if (!completed) {
                EXPECT_TRUE(prompts->messages().first().contains(QString::fromUtf8("替换已取消")));
            }
        }
        QStringList files = filesIn(path(QString()));
        files.removeIf([](const QString& f) { return f.startsWith(QStringLiteral("ysdw.mdb")); });
        QStringList wanted{salaryName()};
        if (completed)
            wanted.prepend(QFileInfo(backupPath()).fileName());
        EXPECT_EQ(files, wanted);
        window.reset();
    }
}

// The list entered in two orders (each in its own folder and store), rewritten at once and
// again after a restart: the same workbook comes out, byte for byte, as the list means the same
// in any order.
TEST_P(SalaryRewriteRun, TheSameListInTwoOrdersGivesTheSameBytesBeforeAndAfterARestart)
{
    const QString salary
        = makeWorkbook(path(salaryName()), QString::fromUtf8("姓名,单位编码\n张三,101009\n李四,201003\n王五,301003\n"));
    const QStringList orders[] = {
        {"101009=201003", "201003=201002", "301003=301001"},
        {"301003=301001", "201003=201002", "101009=201003"},
    };
    QStringList copies;
    auto rewriteCopy = [&](const QString& folder, const QString& name) {
        const QString copy = QDir(folder).filePath(name);
        ASSERT_TRUE(QFile::copy(salary, copy));
        prompts->clear();
        open(copy);
        rewrite();
        ASSERT_EQ(prompts->messages().size(), 1) << prompts->errors().join("\n").toStdString();
        copies << copy;
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(orders[i].join(QLatin1Char(' ')).toStdString());
        const QString folder = path(QStringLiteral("order%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir::setCurrent(folder));
        start();
        for (const QString& pair : orders[i])
            enter(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1, 1));
        rewriteCopy(folder, named("before"));
        window.reset();

        start(); // the restart: the list is read from the store again
        rewriteCopy(folder, named("after"));
        window.reset();
    }
    ASSERT_EQ(copies.size(), 4);
    for (const QString& copy : copies)
        EXPECT_EQ(readFile(copy), readFile(copies[0])) << copy.toStdString();
    // The chain 101009 -> 201003 -> 201002 is followed to its end.
    const workbook::Workbook book = workbook::readWorkbookFile(copies[0].toStdString());
    EXPECT_EQ(book.text(*book.sheets[0].find(1, 1)), "201002");
    EXPECT_EQ(book.text(*book.sheets[0].find(2, 1)), "201002");
    EXPECT_EQ(book.text(*book.sheets[0].find(3, 1)), "301001");
}

// Codes of 17 to 20 digits and zero-led text codes, from a store whose code columns hold them,
// through the window's rewrite and through xlstool: the same bytes, the same cells.
TEST_P(SalaryRewriteRun, LongAndZeroLedCodesComeOutAsFromXlstool)
{
    // The store made beforehand with wide code columns, as a store of a later version may have.
    platform::createStore(platform::ConnectionString(unitrecoder::storeCreateString(storePath(), "8056")));
    {
        platform::Query create;
        create.setConnectionString(unitrecoder::storeOpenString(storePath(), "8056"));
        create.setSql(QStringLiteral("Create table thdwlb (ID  Counter,替换单位编码 varchar(30),替换单位名称 "
                                     "varchar(26),新单位编码 varchar(30),新单位名称 varchar(26),primary key (id))"));
        create.execute();
    }
    const Rows list = {{"12345678901234567", "", "98765432109876543", ""},
                       {"12345678901234567890", "", "00000000000000000001", ""},
                       {"0012345678901234568", "", "12345678901234570", ""},
                       {"001234", "", "005678", ""}};
    addReplacements(storePath(), list);

    const QString original = path(named("original"));
    ASSERT_EQ(wbtest::makeWorkbook(original,
                                   {{QStringLiteral("工资"),
                                     {{"单位编码", "姓名"},
                                      {"12345678901234567", "甲"},
                                      {"12345678901234568", "乙"},
                                      {"0012345678901234567", "丙"},
                                      {"12345678901234567890", "丁"},
                                      {12345678901234568LL, "戊"},
                                      {1234, "己"},
                                      {"001234", "庚"},
                                      {12345678901234560LL, "辛"}}}}),
              QString());
    const QString byWindow = path(salaryName());
    const QString byTool = QDir(path(QStringLiteral("tool"))).filePath(salaryName());
    ASSERT_TRUE(QDir().mkpath(path("tool")));
    ASSERT_TRUE(QFile::copy(original, byWindow));
    ASSERT_TRUE(QFile::copy(original, byTool));

    start();
    open(byWindow);
    rewrite();
    ASSERT_EQ(prompts->messages().size(), 1) << prompts->errors().join("\n").toStdString();
    const QString report = prompts->messages().first();
    for (const char* line : {"12345678901234567 → 98765432109876543：2 个",
                             "0012345678901234568 → 12345678901234570：2 个", "001234 → 005678：2 个"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(line))) << line << "\n" << report.toStdString();

    // xlstool with the pairs in the grid's order (by old code, as text).
    QStringList args{QStringLiteral("rewrite"), byTool};
    for (const QStringList& row : list)
        args << row[0] + QLatin1Char('=') + row[2];
    std::sort(args.begin() + 2, args.end());
    QProcess tool;
    tool.start(QStringLiteral(XLSTOOL_PATH), args);
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    EXPECT_EQ(readFile(byWindow), readFile(byTool));
    EXPECT_EQ(readFile(backupPath()), readFile(original));
    const workbook::Workbook book = workbook::readWorkbookFile(byWindow.toStdString());
    const workbook::Sheet& sheet = book.sheets[0];
    EXPECT_EQ(book.text(*sheet.find(1, 0)), "98765432109876543");
    EXPECT_EQ(book.text(*sheet.find(2, 0)), "12345678901234570");
    EXPECT_EQ(book.text(*sheet.find(3, 0)), "98765432109876543");
    EXPECT_EQ(book.text(*sheet.find(4, 0)), "00000000000000000001");
    EXPECT_EQ(sheet.find(5, 0)->number, 12345678901234570.0);
    EXPECT_EQ(sheet.find(6, 0)->number, 5678.0);
    EXPECT_EQ(book.text(*sheet.find(7, 0)), "005678");
    EXPECT_EQ(sheet.find(8, 0)->number, 12345678901234560.0);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, SalaryRewriteRun, ::testing::Values(".xls", ".xlsx"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });
