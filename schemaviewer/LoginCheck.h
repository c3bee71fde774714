#pragma once

#include <QString>

// What the login fields may hold. The SID names a registry key, an ODBC data source and the
// tnsnames.ora entry; host and port go into that entry; user and password into the ODBC
// connection string. A character that would change which key, section, entry or attribute
// is written is refused before anything is written.
namespace schemaviewer::logincheck {

struct LoginFields {
    QString host;
    QString port;
    QString sid;
    QString user;
    QString password;
};

// The message for the first field that cannot be used, or an empty text. The message never
// repeats the password.
QString problem(const LoginFields& fields);

// Whether a SID can name a registry key below ODBC.INI (the login window's pre-fill opens
// that key; a SID read from a hand-edited tnsnames.ora is checked the same way).
bool isUsableSid(const QString& sid);

} // namespace schemaviewer::logincheck
