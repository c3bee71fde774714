#pragma once

#include <QString>

namespace platform {

// The Oracle side of the browser is read-only: only single SELECT statements reach the
// driver. Returns an empty text when `sql` may be sent, else why not (for a DataError).
//
// The test is lexical: the first word (after comments and opening parentheses) must be
// SELECT; a ';' may only end the text (a second statement could hide behind one, even inside
// a string literal, since dialects disagree on escapes); and INTO outside quotes is refused,
// because SELECT ... INTO creates a table on some servers.
QString selectGuardProblem(const QString& sql);

} // namespace platform
