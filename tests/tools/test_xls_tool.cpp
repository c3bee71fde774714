// xlstool's commands, run as the built binary: csv against ssconvert on real workbooks, rewrite
// with chained pairs, write from CSV, and its error exits.
#include "../workbookwriter/WriterTestSupport.h"
#include "Csv.h"
#include "TestPaths.h"
#include "ToolRunner.h"

#include "workbook/Workbook.h"
#include "workbook/WorkbookWriter.h"
#include "ZipEntry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace tooltest;
using writertest::fileBytes;
using writertest::path;
using writertest::q;

namespace {

using Records = std::vector<std::vector<std::string>>;

// One section of what "csv FILE" prints. Both levels of rows count from zero, so rows[0] is the
// sheet's first row, while the tool's own sheet positions count from one.
struct PrintedSheet {
    std::string name;
    Records rows;
};

// Reads with the tool's CsvReader rather than by splitting lines, so a quoted field that spans
// lines stays one field of one record. Empty text is expected to give no records.
Records parseCsv(const std::string& text)
{
    std::istringstream in(text);
    xlstool::CsvReader reader(in);
    Records rows;
    std::vector<std::string> fields;
    // The same vector is handed to next() on each turn, so push_back has to copy it and must not
    // move from it.
    while (reader.next(fields))
        rows.push_back(fields);
    return rows;
}

// The output of "csv FILE": sections after "=== Sheet N: NAME ===" lines.
std::vector<PrintedSheet> parseAllSheets(const QString& out)
{
    std::vector<PrintedSheet> sheets;
    std::vector<std::string> bodies;
    // The pattern is anchored at both ends, so a heading has to fill its whole line. The greedy
    // name group runs up to the last " ===", which lets a sheet name contain that sequence itself.
    const QRegularExpression heading(QStringLiteral("^=== Sheet (\\d+): (.*) ===$"));
    // Splitting by line also cuts quoted fields that contain line breaks. That does no harm,
    // because the pieces are joined again with the same break before parseCsv sees them.
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        auto m = heading.match(line);
        if (m.hasMatch()) {
            // Positions have to run 1, 2, 3 without a gap: the size is taken before the push, so
            // the first heading is compared with 0 + 1. The failure is recorded in whichever test
            // called this helper.
            EXPECT_EQ(m.captured(1).toInt(), static_cast<int>(sheets.size()) + 1);
            sheets.push_back({m.captured(2).toStdString(), {}});
            bodies.emplace_back();
        } else if (!bodies.empty()) {
            // Lines before the first heading belong to no sheet and are dropped, since bodies is
            // still empty then.
            bodies.back() += line.toStdString() + "\n";
        }
    }
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        std::string body = bodies[i];
        // Output ending in "x\n" splits into "x" and "", which the loop above turns into "x\n\n".
        // Without the pop the last sheet would get an extra empty line. Earlier sheets have no
        // such piece, because the next heading follows directly.
        if (i + 1 == sheets.size() && !body.empty())
            body.pop_back(); // the split's empty piece after the last line break
        sheets[i].rows = parseCsv(body);
    }
    return sheets;
}

// Takes zero-based positions and gives an empty string past the end of the rows or of a row. A
// cell the tool did not print therefore shows up as a failed comparison and not as a read out of
// bounds. Negative positions are not handled.
std::string field(const Records& rows, int row, int col)
{
    if (row < static_cast<int>(rows.size()) && col < static_cast<int>(rows[row].size()))
        return rows[row][col];
    return std::string();
}

// The conversion goes by the string's length, so a NUL in the middle of a CSV text reaches the
// tool's standard input intact.
QByteArray utf8(const std::string& s) { return QByteArray::fromStdString(s); }

// Status 2 is for a command line that makes no sense, while the tests below expect 1 when a
// sensible command fails. Each mistake has to be explained on standard error with nothing on
// standard output.
TEST(XlsTool, commandLineMistakesExitWithStatus2)
{
    QTemporaryDir dir;
    // This workbook is never created. The mistakes in the arguments therefore have to be noticed
    // before the file is opened, or the run would fail over the missing file instead.
    const QString book = dir.filePath(QStringLiteral("b.xls"));
    struct Case {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{}, "Usage: xlstool"},
        {{QStringLiteral("frobnicate")}, "unknown command \"frobnicate\""},
        {{QStringLiteral("csv")}, "csv takes a file"},
        {{QStringLiteral("csv"), book, QStringLiteral("0")}, "sheet position"},
        {{QStringLiteral("csv"), book, QStringLiteral("first")}, "sheet position"},
        {{QStringLiteral("csv"), book, QStringLiteral("1"), QStringLiteral("2")}, "csv takes a file"},
        {{QStringLiteral("csv"), book, QStringLiteral("--bogus")}, "unknown option --bogus"},
        // A password is never an argument (ps shows every argument to every user).
        {{QStringLiteral("csv"), book, QStringLiteral("--password=secret")}, "unknown option --password"},
        {{QStringLiteral("csv"), book, QStringLiteral("--password-stdin=secret")}, "--password-stdin takes no value"},
        // Standard input is empty here.
        {{QStringLiteral("csv"), book, QStringLiteral("--password-stdin")}, "holds no password"},
        {{QStringLiteral("rewrite")}, "rewrite takes a file"},
        {{QStringLiteral("rewrite"), book, QStringLiteral("1001")}, "\"1001\" is no OLD=NEW pair"},
        {{QStringLiteral("rewrite"), book, QStringLiteral("=5")}, "no OLD=NEW pair"},
        {{QStringLiteral("rewrite"), book, QStringLiteral("1=2=3")}, "no OLD=NEW pair"},
        {{QStringLiteral("rewrite"), book, QStringLiteral("--column")}, "--column needs a value"},
        {{QStringLiteral("rewrite"), book, QStringLiteral("--no-backup"), QStringLiteral("--backup=x.xls"),
          QStringLiteral("1=2")},
         "exclude each other"},
        {{QStringLiteral("write")}, "write takes the workbook"},
        {{QStringLiteral("write"), book, QStringLiteral("--prefix-from"), QStringLiteral("0")}, "--prefix-from needs"},
        {{QStringLiteral("write"), book, QStringLiteral("--prefix=yes")}, "--prefix takes no value"},
    };
    // The messages are matched as substrings, so their wording around the quoted part may change
    // without breaking a case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        ToolRun r = runTool(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Checked once after all cases: even the "write" and "rewrite" lines that name b.xls may not
    // leave a file, a backup or a temporary behind.
    EXPECT_TRUE(writertest::fileNames(dir).empty());

    // Help that was asked for is a success and goes to standard output, unlike the usage text for
    // an empty command line, which is an error. After a command, --help wins over that command's
    // missing arguments and prints the same text.
    ToolRun help = runTool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"xlstool csv FILE [POSITION]", "xlstool rewrite FILE", "xlstool write OUT", "单位编码",
                             "XLSTOOL_PASSWORD", "--password-stdin"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(part))) << part;
    EXPECT_EQ(runTool({QStringLiteral("write"), QStringLiteral("--help")}).out, help.out);
}

// Real workbooks with Chinese text and several sheets: every cell the tool prints is what
// ssconvert reads at that address.
TEST(XlsTool, csvPrintsWhatSsconvertReads)
{
    const char* const fixtures[] = {
        "xls/hutool__hutool-poi__src__test__resources__aaa.xls",
        "xls/xlsreader__testfie__ch3sheet.xls",
        "xls/extrame__issue47.xls",
        "xlsx/hutool__hutool-poi__src__test__resources__aaa.xlsx",
        "xlsx/extrame__negatives.xlsx",
    };
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        const QString file = testsupport::fixturePath(QString::fromUtf8(fixture));
        ToolRun r = runTool({QStringLiteral("csv"), file});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Without a position the tool prints all sheets, so the headings are needed to tell them
        // apart. The number of sections is then held against ssconvert's number of sheets before
        // either list is indexed.
        std::vector<PrintedSheet> printed = parseAllSheets(r.out);
        testsupport::SsWorkbook ss = testsupport::ssconvertRead(file);
        ASSERT_TRUE(ss.ok) << ss.error.toStdString();
        ASSERT_EQ(printed.size(), static_cast<std::size_t>(ss.sheets.size()));

        int compared = 0;
        for (std::size_t s = 0; s < printed.size(); ++s) {
            EXPECT_EQ(printed[s].name, ss.sheets[int(s)].name.toStdString());
            const Records& rows = printed[s].rows;
            // Starting at 1 keeps this clear of an empty sheet, where rows[0] does not exist.
            for (std::size_t row = 1; row < rows.size(); ++row)
                EXPECT_EQ(rows[row].size(), rows[0].size()) << "every line equally wide";
            // The walk follows ssconvert's cells, keyed by zero-based row and column. A cell
            // beyond the printed area comes back from field() as empty and so differs from any
            // text ssconvert has there.
            for (auto it = ss.sheets[int(s)].cells.cbegin(); it != ss.sheets[int(s)].cells.cend(); ++it) {
                const testsupport::SsCell& cell = it.value();
                const std::string ours = field(rows, it.key().first, it.key().second);
                SCOPED_TRACE("sheet " + std::to_string(s + 1) + " row " + std::to_string(it.key().first) + " col "
                             + std::to_string(it.key().second));
                // Type 60 is treated as text and must match exactly, while 30 and 40 are treated
                // as numbers. Formula cells and the remaining types are passed over and do not
                // count as compared.
                if (cell.valueType == 60 && !cell.formula) {
                    EXPECT_EQ(ours, cell.value.toStdString());
                    ++compared;
                } else if ((cell.valueType == 30 || cell.valueType == 40) && !cell.formula) {
                    // Dates and times show as ISO text in our output, as serial numbers in
                    // ssconvert's raw export.
                    static const QRegularExpression isoDateTime(
                        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}( \\d{2}:\\d{2}:\\d{2})?|\\d{2}:\\d{2}:\\d{2})$"));
                    // Only a complete match is skipped: "2024-01-31" and "08:30:00" are, a plain
                    // "2024" is still compared as a number. Skipped cells do not raise the count
                    // that is checked at the end.
                    if (isoDateTime.match(QString::fromStdString(ours)).hasMatch())
                        continue;
                    const double expected = cell.value.toDouble();
                    // The tolerance is relative, about 1.5e-11 for 1500.5, and allows for the last
                    // digits of a printed double. For 0 it is 0, so zero must match exactly.
                    // std::stod throws when the printed field is empty or no number, which fails
                    // the test as well.
                    EXPECT_NEAR(std::stod(ours), expected, std::abs(expected) * 1e-14) << ours;
                    ++compared;
                }
            }
        }
        // Guards against a pass that proves nothing: if nearly every cell fell into a skipped
        // branch, the loops above would succeed without having compared much.
        EXPECT_GT(compared, 20);
    }
}

TEST(XlsTool, csvOfOneSheetIsPlainCsvAndBadFilesAreRefused)
{
    const QString file
        = testsupport::fixturePath(QStringLiteral("xls/hutool__hutool-poi__src__test__resources__aaa.xls"));
    // The output for the whole workbook serves as the reference: each single sheet must hold the
    // same rows, only without its heading.
    std::vector<PrintedSheet> all = parseAllSheets(runTool({QStringLiteral("csv"), file}).out);
    ASSERT_EQ(all.size(), 3u);
    // Positions on the command line count from one and the vector from zero, hence the position -
    // 1 below.
    for (int position = 1; position <= 3; ++position) {
        ToolRun r = runTool({QStringLiteral("csv"), file, QString::number(position)});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(r.out.contains(QStringLiteral("=== Sheet")));
        EXPECT_EQ(parseCsv(r.out.toStdString()), all[position - 1].rows) << position;
    }

    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.xls"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some words, not a workbook\n");
    // Closing flushes the text to disk. The tool is another process and could otherwise find an
    // empty file.
    f.close();
    // names is the part of the path that the message must contain. The first case asks for sheet 4
    // of a workbook that was just shown to have 3, so there the file itself is good and only the
    // position fails.
    const struct {
        QStringList args;
        QString names;
    } cases[] = {
        {{QStringLiteral("csv"), file, QStringLiteral("4")}, file},
        {{QStringLiteral("csv"), dir.filePath(QStringLiteral("missing.xls"))}, QStringLiteral("missing.xls")},
        {{QStringLiteral("csv"), text}, QStringLiteral("notes.xls")},
        // A password of the file's own, and none given.
        {{QStringLiteral("csv"), testsupport::fixturePath(QStringLiteral("xls/phpss__data__Reader__XLS__pwtest2.xls"))},
         QStringLiteral("pwtest2.xls")},
    };
    // These command lines are well formed, so the status is 1 and not 2. Standard output must stay
    // empty, so that a caller redirecting it into a file gets no partial CSV.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        ToolRun r = runTool(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("xlstool: ")));
        EXPECT_TRUE(r.err.contains(c.names)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }

    // Excel 5.0/95 and Excel's default password are read.
    for (const char* readable :
         {"parseexcel__sample__Excel__Test95J.xls", "parseexcel__t__excel_files__pers-protected.xls"}) {
        SCOPED_TRACE(readable);
        const ToolRun r = runTool({QStringLiteral("csv"),
                                   testsupport::fixturePath(QStringLiteral("xls/") + QLatin1String(readable)),
                                   QStringLiteral("1")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // More than one record means that something was read below the first row, so an empty
        // sheet would not pass.
        EXPECT_GT(parseCsv(r.out.toStdString()).size(), 1u);
    }
}

// A workbook protected with a password opens with XLSTOOL_PASSWORD or, with --password-stdin,
// the first line of standard input, and prints what its unprotected copy holds; standard input
// wins over the environment; a missing or wrong password is said and nothing is printed.
TEST(XlsTool, csvOfAProtectedWorkbookTakesItsPasswordFromTheEnvironmentOrStandardInput)
{
    // This output is the reference for every successful case below, since the protected workbooks
    // are expected to hold the same data.
    const ToolRun plain
        = runTool({QStringLiteral("csv"), testsupport::fixturePath(QStringLiteral("xlsx/made__plain.xlsx"))});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    // Makes sure the reference is worth comparing with: this row has Chinese text, a code with
    // leading zeros, a fraction and a date. An empty reference would let the comparisons below
    // pass on empty output.
    ASSERT_TRUE(plain.out.contains(QStringLiteral("张三,001234,1500.5,2024-01-31"))) << plain.out.toStdString();

    // The variable is removed first, so a value set in the shell that runs the tests cannot leak
    // in. A null pointer leaves it unset and "" sets it to an empty value; the cases below use
    // both.
    auto environmentWith = [](const char* password) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XLSTOOL_PASSWORD"));
        if (password)
            env.insert(QStringLiteral("XLSTOOL_PASSWORD"), QString::fromUtf8(password));
        return env;
    };
    const QStringList stdinFlag{QStringLiteral("--password-stdin")};
    struct Case {
        const char* file;
        const char* environment; // XLSTOOL_PASSWORD, or nullptr: unset
        QStringList flags;
        QByteArray input;
        int exitCode;
        const char* says; // on standard error; empty when it succeeds
    };
    // Where both sources are given and the run succeeds, the environment holds a wrong password,
    // which shows that standard input was the one used. The failing cases include a password wrong
    // only in the case of a letter and one that is just the beginning of the right one.
    const Case cases[] = {
        {"xlsx/made__xlsx-populate_agile.xlsx", "Pa55word!", {}, {}, 0, ""},
        {"xls/made__libreoffice_rc4_chinese_password.xls", "工资表密码", {}, {}, 0, ""},
        {"xlsx/made__xlsx-populate_agile_chinese_password.xlsx", nullptr, stdinFlag, "工资表密码\n", 0, ""},
        // A line ended as on Windows, and lines after it that are not read.
        {"xlsx/made__officecrypto_standard.xlsx", nullptr, stdinFlag, "Pa55word!\r\nsomething else\n", 0, ""},
        {"xlsx/made__libreoffice_standard_chinese_password.xlsx", "wrong", stdinFlag, "工资表密码", 0, ""},
        // Excel's default password needs none.
        {"xlsx/made__xlsx-populate_agile_default_password.xlsx", nullptr, {}, {}, 0, ""},
        {"xlsx/made__xlsx-populate_agile.xlsx", nullptr, {}, {}, 1, "is password-protected"},
        {"xlsx/made__xlsx-populate_agile.xlsx", "", {}, {}, 1, "XLSTOOL_PASSWORD"},
        {"xlsx/made__xlsx-populate_agile.xlsx", "pa55word!", {}, {}, 1, "the password is wrong"},
        {"xls/made__libreoffice_rc4_chinese_password.xls", "Pa55word!", stdinFlag, "工资表\n", 1,
         "the password is wrong"},
    };
    for (const Case& c : cases) {
        // The null check is needed because a null const char* cannot be appended to a std::string.
        SCOPED_TRACE(std::string(c.file) + " " + (c.environment ? c.environment : "(unset)") + " "
                     + c.input.toStdString());
        QStringList args{QStringLiteral("csv"), testsupport::fixturePath(QString::fromUtf8(c.file))};
        args += c.flags;
        const ToolRun r = runTool(args, c.input, environmentWith(c.environment));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        if (c.exitCode == 0) {
            // The whole output is compared, headings included, so the sheet names must match those
            // of the unprotected copy too.
            EXPECT_EQ(r.out, plain.out);
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        } else {
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("xlstool: "))) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
            // Only the file name is looked for, since the fixture folder depends on where the
            // tests run.
            EXPECT_TRUE(r.err.contains(QFileInfo(QString::fromUtf8(c.file)).fileName())) << r.err.toStdString();
        }
    }
}

// A salary sheet whose code column holds numbers, as the programs meet it.
std::string salaryBook(const QTemporaryDir& dir, const std::vector<double>& codes, bool codesAsText = false,
                       const char* name = "工资数据.xls")
{
    // The extension in the name decides the format, so passing a name that ends in .xlsx gives the
    // same sheet in the other format.
    const std::string file = path(dir, name);
    workbook::WorkbookWriter out(file, std::string("工资"));
    out.setCell(1, 1, "姓名");
    // This heading marks the column that rewrite works on when no --column is given; most tests
    // below rely on that.
    out.setCell(1, 2, "单位编码");
    out.setCell(1, 3, "金额");
    // The writer counts rows and columns from one and row 1 holds the headings, so the first code
    // is in row 2, column 2. The same cell is {1, 1} in the zero-based positions used for reading.
    std::uint32_t row = 2;
    for (double code : codes) {
        out.setCell(row, 1, "职工" + std::to_string(row));
        // As text, 1001 becomes "001001". The zeros show whether a pair matches by the code's
        // value and whether cells that are not replaced keep their spelling.
        if (codesAsText)
            out.setCell(row, 2, "00" + std::to_string(static_cast<long long>(code)));
        else
            out.setNumber(row, 2, code);
        out.setNumber(row, 3, 1001); // same value as a code, in another column
        ++row;
    }
    out.save();
    return file;
}

// Gives the values of one zero-based column of the first sheet without its heading. They are read
// back through the tool's own csv command, which is why some tests also ask ssconvert.
std::vector<std::string> column(const std::string& file, int col)
{
    ToolRun r = runTool({QStringLiteral("csv"), q(file), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<std::string> values;
    Records rows = parseCsv(r.out.toStdString());
    // A row too short for the column yields an empty string, so the result has one entry per data
    // row and stays aligned with the list of codes.
    for (std::size_t i = 1; i < rows.size(); ++i)
        values.push_back(field(rows, static_cast<int>(i), col));
    return values;
}

// Each OLD ends at its chain's end in every order of the pairs, reported with that final code.
TEST(XlsTool, rewriteGivesThePairsOneMeaningInAnyOrder)
{
    struct Case {
        QStringList pairs;
        std::vector<std::string> codes;
        QStringList report; // one line per pair, in the order given
    };
    // In the first case 1001 goes to 2001 and that to 3001, so both cells with 1001 end at 3001.
    // The count for 2001 is still 1, as it covers only cells that held 2001 at the start. "01003"
    // matches the number 1003, so codes compare by value, and for the same reason 1002=001002 is a
    // pair with nothing to do and not a cycle.
    const Case cases[] = {
        {{QStringLiteral("1001=2001"), QStringLiteral("2001=3001"), QStringLiteral("1002=4002")},
         {"3001", "4002", "1003", "3001", "3001"},
         {QStringLiteral("1001 -> 3001: 2 cell(s)"), QStringLiteral("2001 -> 3001: 1 cell(s)"),
          QStringLiteral("1002 -> 4002: 1 cell(s)")}},
        {{QStringLiteral("01003=7")}, {"1001", "1002", "7", "2001", "1001"}, {QStringLiteral("01003 -> 7: 1 cell(s)")}},
        {{QStringLiteral("1001=1002"), QStringLiteral("1002=001002")},
         {"1002", "1002", "1003", "2001", "1002"},
         {QStringLiteral("1001 -> 1002: 2 cell(s)"),
          QStringLiteral("1002 -> 001002: nothing to do (the new code equals the old one)")}},
    };
    for (const Case& c : cases) {
        // next_permutation reaches all orders only from the sorted one, so the indices start as 0,
        // 1, 2. Three pairs give 6 runs, two give 2 and one gives 1.
        std::vector<int> order(static_cast<std::size_t>(c.pairs.size()));
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        bool first = true;
        do {
            // Pairs and report lines are reordered together, because the tool reports in the order
            // in which the pairs were given.
            QStringList pairs, report;
            for (int i : order) {
                pairs << c.pairs[i];
                report << c.report[i];
            }
            SCOPED_TRACE(pairs.join(QLatin1Char(' ')).toStdString());
            // Each order needs a fresh folder: a rewrite changes the workbook and leaves a backup,
            // and both would spoil the next run.
            QTemporaryDir dir;
            const std::string file = salaryBook(dir, {1001, 1002, 1003, 2001, 1001});
            ToolRun r = runTool(QStringList{QStringLiteral("rewrite"), q(file)} + pairs);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            // The line break after the last report line makes that line match to its end. Without
            // it "1 cell(s)" followed by further words would pass as well. Text about the backup
            // may follow.
            EXPECT_TRUE(r.out.startsWith(report.join(QLatin1Char('\n')) + QLatin1Char('\n'))) << r.out.toStdString();
            EXPECT_EQ(column(file, 1), c.codes);
            EXPECT_EQ(column(file, 2), std::vector<std::string>(5, "1001")); // other columns untouched
            // The workbook before the rewrite is kept beside it, and the report says where.
            EXPECT_TRUE(r.out.contains(QString::fromUtf8("工资数据(替换前).xls"))) << r.out.toStdString();
            // The backup must hold the codes from before any replacement, not some state halfway
            // along a chain.
            EXPECT_EQ(column(path(dir, "工资数据(替换前).xls"), 1),
                      (std::vector<std::string>{"1001", "1002", "1003", "2001", "1001"}));
            // In a do-while loop, continue jumps to the condition, so next_permutation still runs
            // and the loop moves on. The slower look through ssconvert therefore happens once per
            // case.
            if (!first)
                continue;
            first = false;
            // ssconvert agrees, and the codes are still numbers.
            testsupport::SsWorkbook ss = writertest::ssRead(file);
            // Row i + 1 skips the heading. The value() calls give a default cell when a sheet or
            // cell is absent, so a missing one fails the comparison and does not crash.
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(ss.sheets.value(0).cells.value({i + 1, 1}).value.toStdString(), c.codes[i]);
                EXPECT_NE(ss.sheets.value(0).cells.value({i + 1, 1}).valueType, 60);
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// Pairs without one meaning change nothing and are named, with the tool's failure status.
TEST(XlsTool, rewriteRefusesCyclesAndTwoPairsForOneCode)
{
    struct Case {
        QStringList pairs;
        const char* named;
    };
    // Messages number the pairs from one as given. In the second case 5=6 is harmless, so the
    // cycle is named from 2 on, and it closes only because 01001 equals 1001. In the last case the
    // codes have 20 digits, more than a signed 64-bit integer holds, and must still be seen as the
    // same code apart from the leading zero.
    const Case cases[] = {
        {{QStringLiteral("1001=1002"), QStringLiteral("1002=1001")}, "Replacements 1 (\"1001\" -> \"1002\") and 2"},
        {{QStringLiteral("5=6"), QStringLiteral("1001=2001"), QStringLiteral("2001=1002"),
          QStringLiteral("1002=01001")},
         "Replacements 2 (\"1001\" -> \"2001\"), 3 (\"2001\" -> \"1002\") and 4"},
        {{QStringLiteral("1001=5"), QStringLiteral("01001=6")}, "Replacements 1 (\"1001\" -> \"5\") and 2"},
        {{QStringLiteral("12345678901234567890=1"), QStringLiteral("012345678901234567890=2")}, "Replacements 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir dir;
        const std::string file = salaryBook(dir, {1001, 1002, 1003, 2001, 1001});
        // Comparing raw bytes is stricter than comparing cells: it also catches a file that was
        // saved again with the same content.
        const std::vector<std::uint8_t> before = fileBytes(file);
        ToolRun r = runTool(QStringList{QStringLiteral("rewrite"), q(file)} + c.pairs);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.named))) << r.err.toStdString();
        EXPECT_EQ(fileBytes(file), before);
        // A refused rewrite must not leave a backup either, since nothing was replaced.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path(dir, "工资数据(替换前).xls"))));
    }
}

// The first case of the order test again, in one shuffled order: 2001=3001 comes before 1001=2001,
// yet the cells with 1001 still have to reach 3001.
TEST(XlsTool, rewriteOfAnXlsxAsOfAnXls)
{
    QTemporaryDir dir;
    const std::string file = salaryBook(dir, {1001, 1002, 1003, 2001, 1001}, false, "工资数据.xlsx");
    ToolRun r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("2001=3001"), QStringLiteral("1001=2001"),
                         QStringLiteral("1002=4002")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(
        QString::fromUtf8("2001 -> 3001: 1 cell(s)\n1001 -> 3001: 2 cell(s)\n1002 -> 4002: 1 cell(s)\n")))
        << r.out.toStdString();
    EXPECT_EQ(column(file, 1), (std::vector<std::string>{"3001", "4002", "1003", "3001", "3001"}));
    EXPECT_EQ(column(file, 2), std::vector<std::string>(5, "1001"));
    // The backup keeps the extension of the workbook, so it remains readable as the format it is
    // in.
    EXPECT_EQ(column(path(dir, "工资数据(替换前).xlsx"), 1),
              (std::vector<std::string>{"1001", "1002", "1003", "2001", "1001"}));
    testsupport::SsWorkbook ss = writertest::ssRead(file);
    EXPECT_EQ(ss.sheets.value(0).cells.value({1, 1}).value, QStringLiteral("3001"));
    EXPECT_NE(ss.sheets.value(0).cells.value({1, 1}).valueType, 60) << "a number stays a number";
}

TEST(XlsTool, rewriteOfAnotherColumnOfTextCodesAndOfNothing)
{
    QTemporaryDir dir;
    // The codes are the texts "001001" and "001002" here, while the amount column holds the number
    // 1001 in both rows.
    const std::string file = salaryBook(dir, {1001, 1002}, true);
    // With --column only the named column changes. The code "001001" also has the value 1001 and
    // would have been replaced if the option were ignored.
    ToolRun r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("--column"), QStringLiteral("金额"),
                         QStringLiteral("1001=5")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(column(file, 2), (std::vector<std::string>{"5", "5"}));
    EXPECT_EQ(column(file, 1), (std::vector<std::string>{"001001", "001002"}));

    // Without --column the code column is meant again. The pair finds "001002" by value, and the
    // new text is "2002" as written in the pair, without the old zeros.
    r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("1002=2002")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(column(file, 1), (std::vector<std::string>{"001001", "2002"}));

    // A pair that matches nothing is no failure, but the file must stay the same to the byte.
    // These bytes are used again below as the state before the next rewrite.
    const std::vector<std::uint8_t> before = fileBytes(file);
    r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("9999=1")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("9999 -> 1: 0 cell(s) (matched no cell)"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("is unchanged"))) << r.out.toStdString();
    EXPECT_EQ(fileBytes(file), before);

    // A backup of one's own choosing, or none.
    const std::string mine = path(dir, "mine.xls");
    r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("--backup"), q(mine), QStringLiteral("2002=3003")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The run in between changed nothing, so before is still what the workbook held when this
    // rewrite began, and the chosen backup must be an exact copy of it.
    EXPECT_EQ(fileBytes(mine), before);
    // Read just before the run with --no-backup. If that run wrote to the usual backup name all
    // the same, these bytes would differ afterwards.
    const std::vector<std::uint8_t> kept = fileBytes(path(dir, "工资数据(替换前).xls"));
    r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("--no-backup"), QStringLiteral("3003=4004")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("kept"))) << r.out.toStdString();
    EXPECT_EQ(fileBytes(path(dir, "工资数据(替换前).xls")), kept);
    // The second code went through three separate runs, 1002 to 2002 to 3003 to 4004, each finding
    // what the one before had saved. The first code was never matched and keeps its zeros.
    EXPECT_EQ(column(file, 1), (std::vector<std::string>{"001001", "4004"}));
}

TEST(XlsTool, rewriteFailuresExitWithStatus1)
{
    QTemporaryDir dir;
    const std::string file = salaryBook(dir, {1001, 1002});
    const std::vector<std::uint8_t> before = fileBytes(file);

    // This name is only the second half of the heading 单位编码, so the failure also shows that a
    // heading must match as a whole and not in part.
    ToolRun r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("--column"), QStringLiteral("编码"),
                         QStringLiteral("1001=2")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("编码"))) << r.err.toStdString();
    EXPECT_EQ(fileBytes(file), before);

    // The workbook has a single sheet with another name, and the tool may not fall back on it when
    // the requested one is absent.
    r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("--sheet"), QStringLiteral("Sheet9"),
                 QStringLiteral("1001=2")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Sheet9"))) << r.err.toStdString();
    EXPECT_EQ(fileBytes(file), before);

    // A code that is no number, or one a number cell cannot hold, changes nothing at all.
    for (const char* bad : {"1002=abc", "1002=12345678901234567"}) {
        r = runTool({QStringLiteral("rewrite"), q(file), QStringLiteral("1001=3001"), QString::fromUtf8(bad),
                     QStringLiteral("3001=4001")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Replacement 2"))) << r.err.toStdString();
        // section() with index 1 takes the part after the "=", so for "1002=abc" the message has
        // to quote abc.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(bad).section(QLatin1Char('='), 1))) << r.err.toStdString();
        EXPECT_EQ(fileBytes(file), before);
    }
    // After all the failed runs the folder holds the workbook alone: no backup and no temporary
    // file was left by any of them.
    EXPECT_EQ(writertest::fileNames(dir), std::vector<std::string>{"工资数据.xls"});

    r = runTool({QStringLiteral("rewrite"), dir.filePath(QStringLiteral("missing.xls")), QStringLiteral("1=2")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("missing.xls"))) << r.err.toStdString();
}

TEST(XlsTool, writeMakesAWorkbookOfTheCsvInBothFormats)
{
    // Six lines but five records, because the fourth record has a line break inside quotes. It
    // also has a doubled quote, which stands for one. The first record has a single field and the
    // last has three empty ones.
    const std::string csv = "数据表：SCOTT.EMP导出之数据\n"
                            "EMPNO,名称,备注\n"
                            "0012,财政局,\"含,逗号\"\n"
                            "7369,\"多行\n文本\",\"引号\"\"内\"\n"
                            ",,\n";
    // Both formats go through both sources of input. The upper-case extension shows that the
    // format is chosen without regard to case.
    for (const char* name : {"out.xls", "out.XLSX"}) {
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(name) + (fromFile ? " from a file" : " from standard input"));
            QTemporaryDir dir;
            const std::string out = path(dir, name);
            // --prefix-from counts rows from one, so 3 leaves the title and the headings without
            // the text prefix.
            QStringList args{QStringLiteral("write"),         q(out),
                             QStringLiteral("--sheet"),       QStringLiteral("导出"),
                             QStringLiteral("--prefix-from"), QStringLiteral("3")};
            ToolRun r;
            if (fromFile) {
                const QString in = dir.filePath(QStringLiteral("in.csv"));
                QFile f(in);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(utf8(csv));
                f.close();
                // With one more file argument the CSV comes from that file; without it, as in the
                // other branch, from standard input.
                r = runTool(args << in);
            } else {
                r = runTool(args, utf8(csv));
            }
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(r.out.toStdString(), "Wrote 5 row(s) to \"" + out + "\" (sheet 导出).\n");

            testsupport::SsWorkbook ss = writertest::ssRead(out);
            ASSERT_EQ(ss.sheets.size(), 1);
            EXPECT_EQ(ss.sheets[0].name, QStringLiteral("导出"));
            const auto& cells = ss.sheets[0].cells;
            // Positions are zero-based. Type 60 is required for each, so "0012" must be stored as
            // text; as a number it would lose its zeros.
            const struct {
                int row, col;
                const char* text;
            } expected[] = {
                {0, 0, "数据表：SCOTT.EMP导出之数据"},
                {1, 1, "名称"},
                {2, 0, "0012"},
                {2, 2, "含,逗号"},
                {3, 1, "多行\n文本"},
                {3, 2, "引号\"内"},
            };
            for (const auto& e : expected) {
                EXPECT_EQ(cells.value({e.row, e.col}).value.toStdString(), e.text);
                EXPECT_EQ(cells.value({e.row, e.col}).valueType, 60);
            }
            EXPECT_TRUE(cells.value({4, 0}).value.isEmpty());

            // Only the .xls is a plain sequence of binary records that can be examined this way,
            // so the prefix is checked in that format alone.
            if (workbook::workbookFormatFor(out) == workbook::WorkbookFormat::Xls) {
                // Rows 3 on carry the text prefix, empty fields included; rows 1 and 2 do not.
                std::vector<bool> prefixed;
                // The formats have to be collected before any cell is checked, since a cell refers
                // to its format by its place in the file's list. Collecting them in file order
                // makes the vector index equal to that number.
                std::size_t textCells = 0;
                const std::vector<writertest::BiffRecord> records = writertest::biffRecords(out);
                for (const writertest::BiffRecord& rec : records)
                    if (rec.type == 0x00E0)
                        prefixed.push_back(writertest::le16(&rec.data[4]) & 0x0008);
                for (const writertest::BiffRecord& rec : records) {
                    if (rec.type != 0x00FD) // LABELSST: row, column, cell format, string
                        continue;
                    const int row = writertest::le16(&rec.data[0]), col = writertest::le16(&rec.data[2]);
                    // at() throws for a format number beyond the list. Rows in the record count
                    // from zero, so row >= 2 means the sheet's third row and those after it.
                    EXPECT_EQ(prefixed.at(writertest::le16(&rec.data[4])), row >= 2) << row << "," << col;
                    ++textCells;
                }
                // One field in the title row and three in each of the other four make 13. The
                // three empty fields of the last row count too: they are stored as empty texts so
                // that they can carry the prefix.
                EXPECT_EQ(textCells, 1u + 3 + 3 + 3 + 3);
                EXPECT_EQ(workbook::readWorkbookFile(out).sheets[0].cells.size(), 1u + 3 + 3 + 3 + 3);
            }
        }
    }
}

TEST(XlsTool, writeFailuresLeaveNoFileAndKeepAnOldOne)
{
    struct Case {
        std::string csv;
        const char* says;
    };
    // The open quote and the text after a closing quote are faults in the CSV itself. The byte
    // 0xFF never occurs in valid UTF-8. In the last case 257 commas put the x in column 258, past
    // the 256 columns an .xls sheet can have.
    const Case cases[] = {
        {"a,b\nc,\"never closed\n", "line 2"},
        {"a,b\n\"x\"y,z\n", "line 2"},
        {"a\nb\xff\n", "CSV line 2"},
        {std::string("a\n") + std::string(257, ',') + "x\n", "column 258"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        QTemporaryDir dir;
        const std::string out = path(dir, "out.xls");
        // The first run finds no file at the target and the second one finds an old file. A
        // failure may neither leave a new file nor touch the old one.
        ToolRun r = runTool({QStringLiteral("write"), q(out)}, utf8(c.csv));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(writertest::fileNames(dir).empty());

        QFile old(q(out));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        r = runTool({QStringLiteral("write"), q(out)}, utf8(c.csv));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(fileBytes(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        // The old file alone in the folder also means that no temporary file remains beside it.
        EXPECT_EQ(writertest::fileNames(dir), std::vector<std::string>{"out.xls"});
    }

    QTemporaryDir dir;
    // A missing folder is reported as such and not created. Below, the target would be fine but
    // the CSV file is missing, and even so no workbook may appear.
    ToolRun r
        = runTool({QStringLiteral("write"), dir.filePath(QStringLiteral("no/such/folder/out.xls"))}, QByteArray("a\n"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("does not exist"))) << r.err.toStdString();
    r = runTool(
        {QStringLiteral("write"), dir.filePath(QStringLiteral("out.xls")), dir.filePath(QStringLiteral("absent.csv"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("absent.csv"))) << r.err.toStdString();
    EXPECT_TRUE(writertest::fileNames(dir).empty());
}

// Runs "xlstool write OUT" fed `rows` generated CSV rows through a pipe; returns the tool's
// peak resident memory in KB (or -1 when it failed).
long peakMemoryWriting(const std::string& out, int rows)
{
    // input[0] is the end that is read and input[1] the one that is written. After the fork both
    // processes hold both ends, and each must close what it does not use.
    int input[2];
    if (::pipe(input) != 0)
        return -1;
    pid_t pid = ::fork();
    // The child makes the pipe its standard input and becomes the tool. Had it kept its copy of
    // the writing end, it would never see the end of the input. Status 127 is reached only if
    // execl fails, and _exit leaves the test program's own exit handlers and buffers alone.
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::close(input[0]);
        ::close(input[1]);
        ::execl(XLSTOOL_PATH, XLSTOOL_PATH, "write", out.c_str(), "--prefix-from", "3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    std::string chunk;
    for (int row = 1; row <= rows; ++row) {
        for (int col = 1; col <= 10; ++col) {
            // Columns 3, 6 and 9 repeat 97 different texts. The others hold row * 31 + col, which
            // never repeats because col stays below 31, so the data has a great many distinct
            // values.
            chunk += col % 3 == 0 ? "单位名称" + std::to_string(row % 97) : std::to_string(row * 31 + col);
            chunk += col < 10 ? ',' : '\n';
        }
        // Rows are sent in pieces of a little over 64 KB, and the last row sends whatever remains.
        // The write waits while the pipe is full, so this process does not pile up rows the tool
        // has not read yet.
        if (chunk.size() > (1 << 16) || row == rows) {
            if (::write(input[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                break;
            chunk.clear();
        }
    }
    ::close(input[1]);
    // wait4 gives the resource use of this one child, where getrusage for children would mix in
    // earlier runs. On Linux ru_maxrss is in KB.
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// Memory stays flat however many rows stream through: ten times the rows, spread over several
// .xls sheets, may not cost more than a few megabytes more.
TEST(XlsTool, writingTenTimesTheRowsTakesNoMoreMemory)
{
    for (const char* name : {"mem.xls", "mem.xlsx"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const long small = peakMemoryWriting(path(dir, name), 30000);
        // Written to the same path as the small run, so the file examined below is the one with
        // 300,000 rows.
        const long large = peakMemoryWriting(path(dir, name), 300000);
        ASSERT_GT(small, 0);
        ASSERT_GT(large, 0);
        // The allowed difference is 8 * 1024 KB, that is 8 MB, for 270,000 further rows.
        EXPECT_LT(large - small, 8 * 1024) << small << " KB for 30,000 rows, " << large << " KB for 300,000";
        // An .xls sheet holds 65536 rows. The first takes that many, and sheets 2 to 4 take 65534
        // new rows each, because two rows at their top are not new ones. Sheet 5 thus begins its
        // new rows at index 2 with row 65536 + 196602 + 1 = 262139, whose first field is 262139 *
        // 31 + 1 = 8126310.
        if (workbook::workbookFormatFor(name) == workbook::WorkbookFormat::Xls) {
            ToolRun r = runTool({QStringLiteral("csv"), q(path(dir, name)), QStringLiteral("5")});
            ASSERT_EQ(r.exitCode, 0);
            Records rows = parseCsv(r.out.toStdString());
            EXPECT_EQ(field(rows, 2, 0), std::to_string((65536 + 3 * 65534 + 1) * 31 + 1)); // row 262139
            // 300000 - 65536 - 196602 leaves 37862 rows for the fifth sheet, and the two at its
            // top make 37864.
            EXPECT_EQ(rows.size(), 300000 - 65536 - 3 * 65534 + 2);
        }
    }
}

TEST(XlsTool, writeKeepsTextsXmlCannotCarryAndLiteralEscapesAsTheyWere)
{
    // A NUL in the middle, other control characters, and texts that read like an escape.
    const std::vector<std::string> texts = {
        std::string("a\0b", 3), "bell\x07x", "tab\there", "_x0041_", "_x005F_x0041_", "_x41_", "x_x0000_",
    };
    // The heading takes the first row, so texts[i] stands in zero-based row i + 1. None of the
    // texts contains a quote, so putting them in quotes is enough and nothing has to be doubled.
    std::string csv = "t\n";
    for (const std::string& t : texts)
        csv += "\"" + t + "\"\n";
    for (const char* name : {"escapes.xls", "escapes.xlsx"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string out = path(dir, name);
        const ToolRun r = runTool({QStringLiteral("write"), q(out)}, utf8(csv));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The two formats differ in what can be checked: the .xlsx is examined as raw XML, where
        // the escapes are visible, and the .xls is read back into texts.
        if (workbook::workbookFormatFor(name) == workbook::WorkbookFormat::Xlsx) {
            // In the sheet's XML: each control character escaped, each literal escape's
            // underscore escaped, nothing cut at the NUL.
            const std::string xml = testsupport::zipEntryText(out, "xl/worksheets/sheet1.xml");
            // "_x41_" has too few digits to be an escape and stays as it is, while "x_x0000_"
            // needs its second underscore written as _x005F_, or a reader would turn the text into
            // a NUL.
            for (const char* part :
                 {"a_x0000_b", "bell_x0007_x", "_x005F_x0041_", "_x005F_x005F_x0041_", "_x41_", "x_x005F_x0000_"})
                EXPECT_NE(xml.find(part), std::string::npos) << part << " in " << xml;
        } else {
            const workbook::Workbook book = workbook::readWorkbookFile(out);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const workbook::Cell* c = book.sheets.at(0).find(static_cast<std::uint32_t>(i + 1), 0);
                ASSERT_NE(c, nullptr) << i;
                // Both sides are std::string, so the comparison covers the full length and a text
                // cut at the NUL would fail.
                EXPECT_EQ(book.text(*c), texts[i]) << i;
            }
        }
        // ssconvert reads both files. It shows the texts of the .xls as they were given (those
        // without control characters, which its own file cannot hold); in .xlsx it decodes no
        // _xHHHH_ at all, so there it shows only the texts that need no escape as given.
        const testsupport::SsWorkbook ss = writertest::ssRead(out);
        ASSERT_TRUE(ss.ok) << ss.error.toStdString();
        const bool xlsx = workbook::workbookFormatFor(name) == workbook::WorkbookFormat::Xlsx;
        // Indices into texts: 0 and 1, with the NUL and the bell, are left out for both formats.
        // The tab at 2 is allowed in XML, and 5 is the text that only resembles an escape.
        for (std::size_t i : xlsx ? std::vector<std::size_t>{2, 5} : std::vector<std::size_t>{2, 3, 4, 5, 6})
            EXPECT_EQ(ss.sheets.value(0).cells.value({int(i + 1), 0}).value.toStdString(), texts[i]) << i;
    }
}

// A read error must not be taken for the end of the input. If it were, the tool would see an empty
// CSV, report success and replace the old file with an empty workbook.
TEST(XlsTool, writeFromStandardInputThatFailsFailsAndKeepsTheTarget)
{
    QTemporaryDir dir;
    const std::string out = path(dir, "out.xls");
    QFile old(q(out));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Standard input is a folder: reading it fails at once.
    QProcess p;
    // QProcess is used directly because here standard input must be a folder, not bytes. A folder
    // can be opened for reading, but reading from it gives an error.
    p.setStandardInputFile(dir.path());
    p.start(QStringLiteral(XLSTOOL_PATH), {QStringLiteral("write"), q(out)});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("standard input"))) << err.toStdString();
    // The success line must not appear, as it would tell the user that a workbook was saved.
    EXPECT_FALSE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("Wrote")));
    EXPECT_EQ(fileBytes(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(writertest::fileNames(dir), std::vector<std::string>{"out.xls"});
}

TEST(XlsTool, writePastTheFileSizeLimitFailsWithItsOwnMessageAndLeavesNoFile)
{
    // Each row has its own texts, so there is little repetition that could shrink the workbook
    // below the limit.
    std::string csv;
    for (int i = 0; i < 40000; ++i)
        csv += std::to_string(i) + ",财政局第" + std::to_string(i * 7) + "号,00" + std::to_string(i * 13) + "\n";
    for (const char* name : {"big.xls", "big.xlsx"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        // TMPDIR is pointed at this folder, so temporary files land where the test can see them
        // and anything left behind is noticed at the end.
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("tmp")));
        const QString out = dir.filePath(QString::fromUtf8(name));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
        p.setProcessEnvironment(env);
        // A limit of 256 KB, far below what the workbook needs.
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("ulimit -f 256 && exec \"$0\" write \"$1\""),
                 QStringLiteral(XLSTOOL_PATH), out});
        // The shell sets the limit and then replaces itself with the tool by exec, so the exit
        // status and any signal seen here are the tool's own.
        ASSERT_TRUE(p.waitForStarted());
        p.write(utf8(csv));
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Writing past the limit raises SIGXFSZ, which by default ends the process. A normal exit
        // therefore shows that the tool survived the signal and treated the failed write as an
        // ordinary error.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "killed by a signal";
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("xlstool: "))) << err.toStdString();
        // The tmp folder is still there, so this list has to cover files only. The check after it
        // looks inside that folder, hidden files included.
        EXPECT_TRUE(writertest::fileNames(dir).empty());
        EXPECT_TRUE(
            QDir(dir.filePath(QStringLiteral("tmp"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

} // namespace
