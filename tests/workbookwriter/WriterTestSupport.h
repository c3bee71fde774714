#pragma once
// Helpers for the writer's tests: reading back what was written, and running a piece of work
// without root's rights.

#include "Ssconvert.h"
#include "cfb/CompoundFile.h"
#include "workbook/Workbook.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace writertest {

inline std::string path(const QTemporaryDir& dir, const char* name)
{
    return dir.filePath(QString::fromUtf8(name)).toStdString();
}

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// What ssconvert reads, failing the test when it cannot.
inline testsupport::SsWorkbook ssRead(const std::string& file)
{
    testsupport::SsWorkbook book = testsupport::ssconvertRead(q(file));
    EXPECT_TRUE(book.ok) << book.error.toStdString();
    return book;
}

inline std::vector<std::string> fileNames(const QTemporaryDir& dir)
{
    std::vector<std::string> names;
    for (const QString& n : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        names.push_back(n.toStdString());
    return names;
}

inline std::vector<std::uint8_t> fileBytes(const std::string& file) { return workbook::readFileBytes(file); }

struct BiffRecord {
    std::uint16_t type;
    std::vector<std::uint8_t> data;
    std::uint64_t offset; // of the header in the stream
};

// The records of an .xls file's workbook stream, as a structural check independent of readers.
inline std::vector<BiffRecord> biffRecords(const std::string& file, std::vector<std::uint8_t>* streamOut = nullptr)
{
    workbook::CompoundFile cfb = workbook::CompoundFile::parse(fileBytes(file));
    std::vector<std::uint8_t> stream = cfb.readStream("Workbook");
    std::vector<BiffRecord> records;
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        std::uint16_t type = static_cast<std::uint16_t>(stream[at] | (stream[at + 1] << 8));
        std::uint16_t size = static_cast<std::uint16_t>(stream[at + 2] | (stream[at + 3] << 8));
        if (at + 4 + size > stream.size())
            break;
        records.push_back(
            {type, std::vector<std::uint8_t>(stream.begin() + at + 4, stream.begin() + at + 4 + size), at});
        at += 4 + size;
    }
    if (streamOut)
        *streamOut = std::move(stream);
    return records;
}

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }

// Runs `work` in a child process that, when this one is root, gives up root's rights first
// (root may write anywhere, so a folder's permissions would test nothing). Returns what
// `work` returns, or a description of how the child failed.
inline std::string runUnprivileged(const std::function<std::string()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            result = "could not drop root's rights";
        } else {
            try {
                result = work();
            } catch (const std::exception& e) {
                result = std::string("uncaught: ") + e.what();
            }
        }
        ssize_t ignored = ::write(fds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return "child crashed";
    return result;
}

} // namespace writertest
