// The safe replacement of a workbook on Windows: the rewrite and the writer replace the file in
// one step (MoveFileExW), and a file another program holds (open for writing, or locked with
// LockFileEx) or marked read-only is refused and left as it was, with nothing left beside it.
// The rewrite keeps the previous workbook as its backup, the file's attributes, and removes what
// an interrupted rewrite left.
#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"
#include "workbook/WorkbookError.h"
#include "workbook/WorkbookWriter.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using workbook::WorkbookError;

namespace {

std::wstring wide(const QString& s) { return s.toStdWString(); }

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The codes of the first column, below the heading.
std::vector<std::string> codes(const QString& path)
{
    const workbook::Workbook book = workbook::readWorkbookFile(path.toStdString());
    std::vector<std::string> out;
    for (const workbook::Cell& c : book.sheets.at(0).cells)
        if (c.col == 0 && c.row > 0)
            out.push_back(book.text(c));
    return out;
}

class SafeFileWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A Chinese folder and file name: the engine hands the system UTF-16 names.
        const QString folder = m_dir.filePath(QStringLiteral("工资表"));
        ASSERT_TRUE(QDir().mkpath(folder));
        m_path = folder + QStringLiteral("/十二月工资.xls");
        workbook::WorkbookWriter writer(m_path.toStdString());
        writer.setCell(1, 1, std::string("单位编码"));
        writer.setCell(1, 2, std::string("单位名称"));
        writer.setCell(2, 1, std::string("101001"));
        writer.setCell(2, 2, std::string("财政局"));
        writer.setCell(3, 1, std::string("101002"));
        writer.setCell(3, 2, std::string("教育局"));
        writer.save();
        m_before = bytesOf(m_path);
        ASSERT_FALSE(m_before.isEmpty());
    }

    workbook::RewriteResult rewrite(const std::string& backupPath = {}, const std::string& path = {})
    {
        const workbook::RewriteRequest request{path.empty() ? m_path.toStdString() : path,
                                               "Sheet1",
                                               "单位编码",
                                               {{"101001", "209001"}},
                                               backupPath};
        return workbook::rewriteWorkbook(request);
    }

    // Nothing but the workbook in its folder: no temporary file left behind.
    QStringList folderEntries() const
    {
        return QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_before;
};

} // namespace

TEST_F(SafeFileWindows, TheRewriteReplacesTheFileWhole)
{
    const workbook::RewriteResult result = rewrite();
    EXPECT_TRUE(result.fileWritten);
    EXPECT_EQ(result.cellsChanged, 1u);
    EXPECT_EQ(codes(m_path), (std::vector<std::string>{"209001", "101002"}));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("十二月工资.xls")});
}

TEST_F(SafeFileWindows, ThePreviousWorkbookIsKeptAsTheBackupOneGenerationDeep)
{
    // Named the Windows way, with backslashes: the backup lands in the same folder.
    const std::string native = QDir::toNativeSeparators(m_path).toStdString();
    const std::string backup = workbook::backupPathBeside(native, "替换前");
    const QString backupFile = QFileInfo(m_path).absolutePath() + QStringLiteral("/十二月工资(替换前).xls");
    ASSERT_EQ(QDir::fromNativeSeparators(QString::fromStdString(backup)), backupFile);

    const workbook::RewriteResult first = rewrite(backup, native);
    EXPECT_TRUE(first.fileWritten);
    EXPECT_EQ(first.backupPath, backup);
    EXPECT_EQ(bytesOf(backupFile), m_before);
    EXPECT_EQ(codes(m_path), (std::vector<std::string>{"209001", "101002"}));

    // The next rewrite's backup is the workbook as the first one left it.
    const QByteArray between = bytesOf(m_path);
    const workbook::RewriteRequest again{native, "Sheet1", "单位编码", {{"101002", "209002"}}, backup};
    EXPECT_TRUE(workbook::rewriteWorkbook(again).fileWritten);
    EXPECT_EQ(bytesOf(backupFile), between);
    EXPECT_EQ(codes(m_path), (std::vector<std::string>{"209001", "209002"}));
    EXPECT_EQ(folderEntries(),
              (QStringList{QStringLiteral("十二月工资(替换前).xls"), QStringLiteral("十二月工资.xls")}));
}

TEST_F(SafeFileWindows, TheRewrittenFileKeepsItsAttributes)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(wide(m_path).c_str(), kept));
    EXPECT_TRUE(rewrite().fileWritten);
    EXPECT_EQ(GetFileAttributesW(wide(m_path).c_str()) & (kept | FILE_ATTRIBUTE_READONLY), kept);
    EXPECT_EQ(codes(m_path), (std::vector<std::string>{"209001", "101002"}));
}

TEST_F(SafeFileWindows, WhatAnInterruptedRewriteLeftIsRemovedByTheNext)
{
    // Named as a rewrite's temporary file of this workbook; another workbook's is left alone.
    const QString folder = QFileInfo(m_path).absolutePath();
    const QString leftover = folder + QStringLiteral("/.十二月工资.xls.rewrite-1a2b3c.tmp");
    const QString other = folder + QStringLiteral("/.一月工资.xls.rewrite-1a2b3c.tmp");
    for (const QString& name : {leftover, other}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a workbook");
    }
    EXPECT_TRUE(rewrite().fileWritten);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_EQ(codes(m_path), (std::vector<std::string>{"209001", "101002"}));
}

TEST_F(SafeFileWindows, AFileAnotherProgramHoldsIsRefusedAndKept)
{
    struct Holder {
        const char* name;
        DWORD access;
        DWORD share;
        bool lockWhole;
    };
    const Holder holders[] = {
        {"open for writing", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, false},
        {"locked with LockFileEx", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.name);
        HANDLE other = CreateFileW(wide(m_path).c_str(), h.access, h.share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        OVERLAPPED whole{};
        if (h.lockWhole) {
            ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
        }
        try {
            rewrite();
            ADD_FAILURE() << "the rewrite went through";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), WorkbookError::Kind::Locked) << e.what();
        }
        if (h.lockWhole)
            UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(other);
        EXPECT_EQ(bytesOf(m_path), m_before);
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("十二月工资.xls")});
    }
    // Once let go, the same rewrite goes through.
    EXPECT_TRUE(rewrite().fileWritten);
}

TEST_F(SafeFileWindows, AReadOnlyFileIsRefusedByTheRewriteAndTheWriter)
{
    ASSERT_TRUE(SetFileAttributesW(wide(m_path).c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        rewrite();
        ADD_FAILURE() << "the rewrite went through";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::ReadOnly) << e.what();
    }
    try {
        workbook::WorkbookWriter writer(m_path.toStdString());
        writer.setCell(1, 1, std::string("x"));
        writer.save();
        ADD_FAILURE() << "the writer replaced a read-only file";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), WorkbookError::Kind::ReadOnly) << e.what();
    }
    SetFileAttributesW(wide(m_path).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(bytesOf(m_path), m_before);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("十二月工资.xls")});
}

TEST_F(SafeFileWindows, TheWriterReplacesAnExistingWorkbook)
{
    workbook::WorkbookWriter writer(m_path.toStdString());
    writer.setCell(1, 1, std::string("单位编码"));
    writer.setCell(2, 1, std::string("309001"));
    writer.save();
    EXPECT_EQ(codes(m_path), std::vector<std::string>{"309001"});
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("十二月工资.xls")});
}
