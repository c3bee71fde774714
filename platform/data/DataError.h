#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <stdexcept>

namespace platform {

// Every failure of the data layer and its back ends. `message()` is the provider's own text
// (which file or table, what is wrong), for support staff and logs. The windows do not show it
// alone: prompts/FailureText turns the kind and the names it carries into the user's words,
// and adds the message below them.
class DataError : public std::runtime_error {
public:
    // What went wrong, as far as the user can act on it. `names()` holds, in this order, what
    // each kind's words name; a name not known is left empty.
    enum class Kind {
        Other,          // none of these: the message says what it is
        Internal,       // a call or statement the program should not have made
        NotOpen,        // a row operation on a result that is not open: source
        NoRow,          // a row operation on an empty result: source
        NoSuchField,    // source, field
        ReadOnlyResult, // the rows of this result cannot be changed: source
        RowGone,        // the row was deleted by someone else meanwhile: source, table
        Duplicate,      // a row with this key exists already: source, table, key
        Cancelled,      // a statement cancelled on request (Esc, closing): source
        NoProvider,     // the connection string's provider is not built in: provider
        // The local store: source is its file.
        TooLong,        // source, column, the column's width in characters
        NotWholeNumber, // source, column
        StoreBusy,      // another program or connection holds it locked: source
        StoreReadOnly,  // no right to write it or its folder: source
        DiskFull,       // source
        StoreDamaged,   // source
        StoreEmpty,     // the file of the store's name is empty: source
        StoreNotAStore, // the file of the store's name is of another kind: source
        StoreIo,        // reading or writing failed: source
        StoreFailed,    // a statement the store refused: source
        WrongPassword,  // the store opens with another password, or is no store: source, and the
                        // program's advice on where its password is set (its users' words; empty:
                        // the general advice)
        StoreNotNamed,  // the connection string names no store file
        // Opening the local store refused the file and left it as it was: source is the file.
        StoreMissing,            // no file of that name
        StoreIsFolder,           // the name is a folder's
        StoreNoReadRight,        // no right to read the file
        StoreNoWriteRight,       // no right to change the file
        StoreFolderNoWriteRight, // no right to write in its folder, where the store keeps its log
        StoreNotOpened,          // the system did not open the file
        StoreUnreadable,         // its first bytes could not be read
        StoreWithoutPassword,    // a store with no password, opened with one
        StoreNeedsPassword,      // another kind of file, or a store with a password opened without one
        StoreKeyFailed,          // the store's encryption could not be set up
        StoreLocked,             // another program holds it locked
        StoreBroken,             // damaged or cut short
        StoreReadFailed,         // reading it failed
        // Creating a local store made nothing: source is the file, then its folder where named.
        StoreExists,        // a file of that name exists already, and was left as it was
        StoreFolderMissing, // source, folder
        StoreFolderNoRight, // no right to write in the folder: source, folder
        StoreNotCreated,    // writing the new file failed
        // ODBC: source is the data source (or driver) connected through.
        DriverManager,    // unixODBC (odbc32) cannot be used
        NotRegistered,    // no such data source: source
        DriverMissing,    // the data source's driver cannot be loaded: source
        NoDriverSetUp,    // registered, but no driver named for it: source
        ConnectFailed,    // the database refused or could not be reached: source, user
        QueryFailed,      // the database did not run or read a query: source
        ReadStopped,      // reading a result's rows failed before its end; the rows read stay: source, rows read
        StatementRefused, // not sent: the connection takes single SELECT statements only
        ConnectionLost,   // the connection to the data source was lost: source
        // A settings file a user edits by hand: file, then line, section and key where known.
        SettingsUnreadable,    // the file exists but cannot be read: file
        SettingsNotKeyValue,   // a line of a section is no "key=value": file, line, section
        SettingsNotUtf8,       // file, line, section, key
        SettingsUnclosedQuote, // a value opens a double quote it never closes: file, line, section, key
        SettingsRepeatedKey,   // file, line, section, key, the line that set it first
        // The registry.
        RegistryUnreadable, // the hive file cannot be read: file
        RegistryDamaged,    // the hive file is damaged: file
        RegistryNotText,    // a value read as text holds another type: key, value name
        RegistryNotWritten, // a value cannot be written: key, value name
        // A workbook: source is the file; cause() is the workbook engine's error.
        Workbook,
    };

    explicit DataError(const QString& message)
        : DataError(Kind::Other, QStringList(), message)
    {
    }
    DataError(Kind kind, QStringList names, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_kind(kind)
        , m_names(std::move(names))
    {
    }

    // The workbook engine's error behind a failure of the workbook back end.
    static DataError fromWorkbook(const QString& file, const QString& message, std::exception_ptr cause)
    {
        DataError e(Kind::Workbook, QStringList{file}, message);
        e.m_cause = std::move(cause);
        return e;
    }

    const QString& message() const noexcept { return m_message; }
    Kind kind() const noexcept { return m_kind; }
    const QStringList& names() const noexcept { return m_names; }
    QString name(int i) const { return m_names.value(i); }
    std::exception_ptr cause() const noexcept { return m_cause; }

private:
    QString m_message;
    Kind m_kind;
    QStringList m_names;
    std::exception_ptr m_cause;
};

} // namespace platform
