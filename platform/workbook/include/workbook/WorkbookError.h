#pragma once

#include <stdexcept>
#include <string>

namespace workbook {

// Every failure of the workbook engine. The message is in plain words and names the file
// (when the failing call knows it); `kind` lets callers and tests tell the causes apart
// without parsing the text.
class WorkbookError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,    // the file does not exist (or vanished)
        Unreadable,  // no permission to read, I/O error
        NotWorkbook, // not a compound file, or one without a workbook stream
        Encrypted,   // password-protected (FILEPASS)
        OldFormat,   // BIFF5/7 and older
        Damaged,     // broken sector chains, loops, counts past the data, truncated records
        ReadOnly,    // the file or its folder cannot be written
        Locked,      // another program holds a lock on the file
        WriteFailed, // writing the new file failed (disk full, I/O error); the old file stays
        NoSuchSheet,
        NoSuchColumn,
        BadValue,    // a code that is not a number
        Unsupported, // a request the engine does not do
        Cancelled,   // stopped on request before the file was replaced; it is unchanged
    };

    WorkbookError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

} // namespace workbook
