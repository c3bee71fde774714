// Saving: beside the target and renamed over it, so an old file is replaced whole or kept;
// failures are clear errors that leave nothing behind. Bad values are refused one by one.
#include "WriterTestSupport.h"

#include "workbook/WorkbookWriter.h"

#include <QFile>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace writertest;
using workbook::TextPrefix;
using workbook::WorkbookError;
using workbook::WorkbookWriter;

namespace {

// Checks what lies in the folder before, during and after a save, and that a refused value does
// not spoil the workbook. The tests fill a WorkbookWriter, end it by save, close or destruction,
// and then compare the folder's file names and the target's bytes. The new file is kept beside the
// target until it is saved, so a plain listing reveals leftovers. fill writes the same cells each
// time, which allows comparing two files byte for byte, while FileSizeLimit and runUnprivileged
// bring about failures of writing and of permission.
const char* const Formats[] = {"out.xls", "out.xlsx"};

// Truncates a file that exists already. The ASSERT leaves only this helper, not the calling test,
// and the bytes are on disk on return because QFile closes itself.
void writeFile(const std::string& file, const std::vector<std::uint8_t>& bytes)
{
    QFile f(q(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// The title counts as one of the rows, so 500 gives a title and 499 rows of data. Multiplying by
// the row keeps the texts distinct, and at 20000 rows the largest product, 2094580000, still fits
// 32 bits.
void fill(WorkbookWriter& out, std::uint32_t rows)
{
    out.setCell(1, 1, "标题");
    for (std::uint32_t row = 2; row <= rows; ++row) {
        out.setCell(row, 1, "编号" + std::to_string(row * 7919), TextPrefix::Quote);
        out.setCell(row, 2, std::to_string(row * 104729), TextPrefix::Quote);
    }
}

TEST(Save, anExistingFileIsReplacedWholeAndOnlyBySave)
{
    for (const char* name : Formats) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string file = path(dir, name);
        // One mebibyte, more than the new workbook needs, so that a file overwritten in place
        // would show a leftover tail. The size comparison after the save confirms this assumption.
        const std::vector<std::uint8_t> old(1 << 20, 'J');
        writeFile(file, old);
        ::chmod(file.c_str(), 0640);
        {
            WorkbookWriter out(file);
            fill(out, 500);
            EXPECT_EQ(fileBytes(file), old);      // untouched while rows are written
            EXPECT_EQ(fileNames(dir).size(), 2u); // the target and the hidden new file
            out.save();
        }
        // The hidden file has become the target, so a single name remains.
        EXPECT_EQ(fileNames(dir), std::vector<std::string>{name});
        std::vector<std::uint8_t> now = fileBytes(file);
        EXPECT_LT(now.size(), old.size());
        struct stat st { };
        ::stat(file.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u); // the replaced file keeps its permissions
        testsupport::SsWorkbook book = ssRead(file);
        ASSERT_EQ(book.sheets.size(), 1);
        EXPECT_EQ(book.sheets[0].cells.value({499, 1}).value, QString::number(500 * 104729));

        if (workbook::workbookFormatFor(name) == workbook::WorkbookFormat::Xls) {
            // Nothing of the old content survives: the file is exactly a fresh workbook.
            const std::string fresh = path(dir, "fresh.xls");
            // Repeats the same calls for a target that did not exist. The comparison holds only
            // while equal input gives equal bytes, so fill must stay free of anything that varies
            // between runs.
            WorkbookWriter out(fresh);
            fill(out, 500);
            out.save();
            EXPECT_EQ(fileBytes(fresh), now);
        }
    }
}

// The 254-byte name leaves one byte below the limit, so the file written beside the target cannot
// simply be named by adding a suffix. The listing includes hidden files, so the name starting with
// a dot is seen too.
TEST(Save, namesOfEveryKindAreSavedUnderExactlyThatName)
{
    const std::string names[] = {
        "oracle导出数据表.xls",
        "with spaces and 'quotes'.xlsx",
        std::string(250, 'n') + ".xls", // near the 255-byte limit of a file name
        ".hidden.xls",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        WorkbookWriter out(path(dir, name.c_str()));
        out.setCell(1, 1, "x");
        out.save();
        EXPECT_EQ(fileNames(dir), std::vector<std::string>{name});
    }
}

// Covers both ways of giving up: destruction without a save where no file existed, and close()
// where an old one did.
TEST(Save, aWorkbookNotSavedLeavesNothingAndKeepsTheOldFile)
{
    for (const char* name : Formats) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string file = path(dir, name);
        {
            WorkbookWriter out(file);
            fill(out, 100);
        } // destroyed unsaved
        EXPECT_TRUE(fileNames(dir).empty());

        writeFile(file, {'o', 'l', 'd'});
        WorkbookWriter out(file);
        fill(out, 100);
        out.close();
        EXPECT_EQ(fileNames(dir), std::vector<std::string>{name});
        EXPECT_EQ(fileBytes(file), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        // Saving after close() is a mistake of the caller, so it is a logic_error and not a
        // WorkbookError.
        EXPECT_THROW(out.save(), std::logic_error);
    }
}

TEST(Save, anUnwritableTargetIsReportedBeforeAnyWorkAndLeavesNothing)
{
    QTemporaryDir dir;
    const std::string locked = path(dir, "locked");
    const std::string open = path(dir, "open");
    // Mode 0555 lets the child enter the folder but not create files in it.
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ::chmod(dir.path().toUtf8().constData(), 0755);
    ::chmod(open.c_str(), 0777); // whatever the umask
    // Renaming over a file needs write permission on the folder alone, so the writer has to look
    // at the file's own mode. The folder is open to everyone to single out that check.
    const std::string readOnlyFile = open + "/readonly.xls";
    writeFile(readOnlyFile, {'o', 'l', 'd'});
    ::chmod(readOnlyFile.c_str(), 0444);

    // Kinds are compared as text because an exception cannot leave the child process; only a
    // string comes back through the pipe.
    struct Case {
        std::string target;
        const char* expectedKind;
        const char* messagePart;
    };
    const Case cases[] = {
        {locked + "/out.xls", "ReadOnly", "is not writable"},
        {locked + "/out.xlsx", "ReadOnly", "is not writable"},
        {readOnlyFile, "ReadOnly", "read-only"},
        {path(dir, "missing") + "/out.xls", "WriteFailed", "does not exist"},
        {open, "WriteFailed", "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Only the constructor runs, which shows that the error comes before any cell is written.
        // The outcome is returned and not checked here, as a failed expectation in the child would
        // not reach this process.
        std::string result = runUnprivileged([&] {
            try {
                WorkbookWriter out(c.target);
                return std::string("no error");
            } catch (const WorkbookError& e) {
                const char* kind = e.kind() == WorkbookError::Kind::ReadOnly ? "ReadOnly"
                    : e.kind() == WorkbookError::Kind::WriteFailed           ? "WriteFailed"
                                                                             : "other";
                return std::string(kind) + "|" + e.what();
            }
        });
        // When the child fails in another way the result has no bar, find gives npos, and the
        // whole message is compared and shown.
        EXPECT_EQ(result.substr(0, result.find('|')), c.expectedKind) << result;
        EXPECT_NE(result.find(c.messagePart), std::string::npos) << result;
        // The message must name the folder concerned, which is the target without its last part.
        EXPECT_NE(result.find(c.target.substr(0, c.target.rfind('/'))), std::string::npos) << result;
    }
    EXPECT_TRUE(QDir(q(locked)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(QDir(q(open)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("readonly.xls")});
    EXPECT_EQ(fileBytes(readOnlyFile), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

// Files may grow only to `limit` bytes while it lives: the disk filling up, made deterministic.
class FileSizeLimit {
public:
    // The limit holds for the whole process and every file it writes, so an instance should live
    // only around the writes meant to fail.
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignored before the limit is lowered: by default this signal ends the process, whereas
        // when it is ignored the write fails with an error that the writer can report.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_saved;
        // Only the soft limit changes, so the destructor can raise it again without special
        // rights.
        l.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    // Goes backwards: the limit is lifted first, so there is no moment with a low limit and the
    // old signal handling.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

TEST(Save, aWriteFailureIsReportedAndKeepsTheOldFileWithoutLeftovers)
{
    for (const char* name : Formats) {
        QTemporaryDir dir;
        const std::string file = path(dir, name);
        const std::uint32_t rows = 20000;
        // Size of the complete workbook, to fail once while rows arrive and once while saving.
        {
            WorkbookWriter out(path(dir, (std::string("probe-") + name).c_str()));
            fill(out, rows);
            out.save();
        }
        const auto full = static_cast<rlim_t>(fileBytes(path(dir, (std::string("probe-") + name).c_str())).size());
        // Removed so that the listing below can expect the target alone.
        QFile::remove(dir.filePath(QStringLiteral("probe-") + QString::fromUtf8(name)));

        // The small limit is reached early, while rows still arrive; the other falls 512 bytes
        // short of the complete file, so nearly everything is written before the failure.
        for (rlim_t limit : {rlim_t(64 * 1024), full - 512}) {
            SCOPED_TRACE(std::string(name) + " limit " + std::to_string(limit));
            writeFile(file, {'o', 'l', 'd'});
            std::string message;
            try {
                WorkbookWriter out(file);
                // Declared after the writer and so destroyed before it: the limit is already
                // lifted when the writer cleans up, and also when the catch block runs.
                FileSizeLimit guard(limit);
                fill(out, rows);
                out.save();
            } catch (const WorkbookError& e) {
                EXPECT_EQ(e.kind(), WorkbookError::Kind::WriteFailed);
                message = e.what();
            }
            // Fails as well when nothing was thrown, since the message then stays empty.
            EXPECT_FALSE(message.empty());
            EXPECT_EQ(fileBytes(file), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
            EXPECT_EQ(fileNames(dir), std::vector<std::string>{name});
        }
    }
}

TEST(BadValues, areRefusedWithAClearErrorAndTheWorkbookGoesOn)
{
    struct Case {
        const char* format;
        std::uint32_t column;
        std::string text;
        const char* messagePart;
    };
    // The lengths and columns are each one past what is allowed: 32767 characters, 256 columns in
    // .xls, 16384 in .xlsx.
    const Case cases[] = {
        {"xls", 1, "\xff\xfe", "not valid UTF-8"},
        {"xls", 1, "\xc0\xaf", "not valid UTF-8"},      // overlong '/'
        {"xlsx", 1, "\xed\xa0\x80", "not valid UTF-8"}, // a lone surrogate
        {"xls", 1, "abc\xe4\xb8", "not valid UTF-8"},   // cut in the middle of a character
        {"xls", 1, std::string(32768, 'x'), "at most 32,767"},
        {"xlsx", 1, std::string(32768, 'x'), "at most 32,767"},
        {"xls", 257, "x", "save as .xlsx"},
        {"xlsx", 16385, "x", "16384 columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " column " + std::to_string(c.column) + " " + c.messagePart);
        QTemporaryDir dir;
        const std::string file = path(dir, (std::string("bad.") + c.format).c_str());
        WorkbookWriter out(file);
        out.setCell(1, 1, "before");
        try {
            // The refusal must come from this call and not from the later save, so that the caller
            // knows which cell is at fault.
            out.setCell(2, c.column, c.text);
            ADD_FAILURE() << "no error";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), WorkbookError::Kind::BadValue);
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
            // The message counts rows and columns from 1, as the caller does.
            EXPECT_NE(std::string(e.what()).find("row 2, column " + std::to_string(c.column)), std::string::npos)
                << e.what();
        }
        out.setCell(3, 1, "after");
        out.save();
        testsupport::SsWorkbook book = ssRead(file);
        EXPECT_EQ(book.sheets.value(0).cells.value({0, 0}).value, QStringLiteral("before"));
        EXPECT_EQ(book.sheets.value(0).cells.value({2, 0}).value, QStringLiteral("after"));
        // Exactly the two good cells: the refused one leaves not even an empty cell.
        EXPECT_EQ(book.sheets.value(0).cells.size(), 2);
    }

    // The limits themselves are accepted.
    QTemporaryDir dir;
    WorkbookWriter out(path(dir, "edge.xls"));
    // Column 256 with 32767 characters sits on both limits at once and is read back below at
    // column index 255.
    out.setCell(1, 256, std::string(32767, 'y'));
    out.setCell(1, 300, ""); // an empty cell past the last column writes, and loses, nothing
    out.save();
    workbook::Workbook book = workbook::readWorkbookFile(path(dir, "edge.xls"));
    EXPECT_EQ(book.text(*book.sheets[0].find(0, 255)), std::string(32767, 'y'));
}

TEST(BadValues, sheetNamesAWorkbookCannotHoldAreRefused)
{
    // The long name has 32 characters, one more than the 31 a sheet name may have. The others are
    // the empty name, the forbidden characters, and an apostrophe at either end.
    const char* const bad[] = {"",         "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二",
                               "a/b",      "a\\b",
                               "a[1]",     "x:y",
                               "a?b",      "a*",
                               "'quoted'", "end'"};
    QTemporaryDir dir;
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        try {
            WorkbookWriter out(path(dir, "n.xls"), std::string(name));
            ADD_FAILURE() << "accepted";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), WorkbookError::Kind::BadValue);
        }
    }
    // The name is refused in the constructor, and no file may be left by then.
    EXPECT_TRUE(fileNames(dir).empty());
    // An apostrophe inside the name is allowed; only the first and last places are barred.
    WorkbookWriter out(path(dir, "n.xlsx"), std::string("工资 2024 (1) 'ok"));
    out.save();
    EXPECT_EQ(ssRead(path(dir, "n.xlsx")).sheets.value(0).name, QStringLiteral("工资 2024 (1) 'ok"));
}

TEST(BadValues, cellsOutOfOrderAreAProgrammingError)
{
    QTemporaryDir dir;
    WorkbookWriter out(path(dir, "order.xls"));
    out.setCell(2, 3, "x");
    EXPECT_THROW(out.setCell(2, 3, "again"), std::logic_error);
    EXPECT_THROW(out.setCell(2, 2, "left"), std::logic_error);
    // The row decides first: a column further right does not make up for going back a row.
    EXPECT_THROW(out.setCell(1, 9, "up"), std::logic_error);
    // invalid_argument is itself a logic_error, so naming it here is the stricter check and tells
    // a zero index apart from a wrong order.
    EXPECT_THROW(out.setCell(0, 1, "zero"), std::invalid_argument);
    EXPECT_THROW(out.setCell(3, 0, "zero"), std::invalid_argument);
    // Accepted because the refused calls did not move the position. Had the attempt at row 3
    // counted, going back to row 2 would fail.
    out.setCell(2, 4, "right");
    out.save();
    EXPECT_THROW(out.setCell(5, 1, "late"), std::logic_error);
    // The cells in columns 3 and 4 of row 2; none of the refused calls added one.
    EXPECT_EQ(ssRead(path(dir, "order.xls")).sheets.value(0).cells.size(), 2);
}

} // namespace
