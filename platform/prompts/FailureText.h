#pragma once

// What a window tells its user about a failure that comes from below it (data layer, store,
// ODBC, registry, workbook engine, file handling): one place that turns each kind of error and
// the file or object it names into a Chinese sentence saying what failed and what to do. The
// error's own text (the driver's, the system's or the engine's words) follows it, for support
// staff; the errors keep those texts, which the command-line tool and the logs use.

#include <QString>

#include <exception>

namespace platform {

struct FailureText {
    QString text;   // the user's words: what failed, naming the file or object, and what to do
    QString detail; // the system's or driver's own words; may be empty

    // The text, then the detail under "详细信息：".
    QString toString() const;
};

// `file` is the file the caller was working on: named when the error itself names none.
FailureText failureText(const std::exception& failure, const QString& file = QString());
FailureText failureText(std::exception_ptr failure, const QString& file = QString());

// The reason to show under a caller's own headline, which already names the table or file and
// what failed: a query the database refused, or a failure with no words of its own for the
// user, needs only its own text (after "详细信息："); any other failure says in the user's words
// what it is (the connection lost, the disk full), then its own text.
QString failureReason(const std::exception& failure, const QString& file = QString());

// failureText(...).toString(), for an error box.
QString failureMessage(std::exception_ptr failure, const QString& file = QString());

} // namespace platform
