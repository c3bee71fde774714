#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace workbook {

// What a failure names, where the failing call knows it. The windows (platform/prompts
// FailureText) and xlstool word a failure from its kind and these; neither parses the text.
struct ErrorSubject {
    std::string file;      // the file as the caller named it
    std::string sheet;     // a sheet's name
    std::uint32_t row = 0; // a 1-based row of the sheet, or of a list; 0: not known
    std::string column;    // a column's heading
    std::string code;      // a code of the rewrite
    std::string format;    // a file format, for OldFormat and OldFormatRewrite ("Excel 5.0/95")
};

// Every failure of the workbook engine. The message is in plain English and names the file
// (when the failing call knows it); it is the detail support staff read under the user's words.
// `kind` and `subject` let callers and tests tell the causes apart without parsing the text.
class WorkbookError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,         // the file does not exist (or vanished)
        Unreadable,       // no permission to read, I/O error
        NotWorkbook,      // not a compound file, or one without a workbook stream
        Encrypted,        // encrypted in a way the engine cannot decrypt
        PasswordNeeded,   // protected with a password, and none was given
        WrongPassword,    // the password given does not open it
        ProtectedRewrite, // protected (by a password, or Excel's default one): shown, not rewritten
        OldFormat,        // a format too old to read (an Excel 4.0 workbook of several sheets): format
        OldFormatRewrite, // BIFF5/7 and older: shown, not rewritten: format
        Damaged,          // broken sector chains, loops, counts past the data, truncated records
        ReadOnly,         // the file or its folder cannot be written
        Locked,           // another program holds a lock on the file
        WriteFailed,      // writing the new file failed (disk full, I/O error); the old file stays
        DiskFull,         // as WriteFailed, because the disk is full
        NoSuchSheet,      // sheet
        NoSuchColumn,     // column
        BadValue,         // a code that is not a number: code
        Unsupported,      // a request the engine does not do
        Cancelled,        // stopped on request before the file was replaced; it is unchanged
        Changed,          // the file changed since it was looked at (a preview, a backup to restore)
        BadList,          // the replacement list as a whole has no single meaning (a cycle, two rules for one code)
    };

    WorkbookError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }
    WorkbookError(Kind kind, ErrorSubject subject, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
        , m_subject(std::move(subject))
    {
    }

    Kind kind() const noexcept { return m_kind; }
    const ErrorSubject& subject() const noexcept { return m_subject; }

private:
    Kind m_kind;
    ErrorSubject m_subject;
};

} // namespace workbook
