#pragma once

#include <QString>

namespace platform {

// The Oracle side of the browser is read-only: only single SELECT statements reach the
// driver. Returns an empty text when `sql` may be sent, else why not (for a DataError).
//
// The text is read as the server reads it: quoted identifiers ("a;b", "" doubled), string
// literals ('x;y', '' doubled) and comments (-- to the end of the line, /* */) are passed
// over, so a table whose name holds ";" or "INTO" opens. Outside them the first word (after
// comments and opening parentheses) must be SELECT, a ';' may only end the text, and the word
// INTO is refused, because SELECT ... INTO creates a table on some servers.
//
// Where Oracle and PostgreSQL (the servers this connection reaches) would read the text
// differently, it is refused rather than guessed at: a backslash before a quote inside a
// literal (an escape to some servers, not to others), Oracle's q'[...]' quoting, PostgreSQL's
// $tag$ quoting, a comment opened inside a comment (nested to PostgreSQL, not to Oracle), and a
// quote or comment left open. A line comment ends at a CR as well as a LF, the earlier end.
QString selectGuardProblem(const QString& sql);

} // namespace platform
