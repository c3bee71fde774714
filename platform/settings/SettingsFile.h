#pragma once

#include "data/DataError.h"

#include <QHash>
#include <QString>
#include <optional>

namespace platform {

// A value of a settings file that cannot be read as the user wrote it: its kind (one of the
// Settings* kinds) and names say the file, the line, the section and key; the windows word it.
class SettingsFileError : public DataError {
public:
    using DataError::DataError;
};

// A settings file a user edits by hand, in the INI layout, read exactly as written:
//   [section]
//   key=value
//   ; a comment (also "#"), on a line of its own
// A value is everything after the first "=", without the spaces around it; ";", ",", "=",
// "%", quotes inside and backslashes belong to it (options=Database=orcl;Port=55433; keeps
// both attributes). A value wrapped whole in double quotes loses those two quotes, and
// nothing inside them is interpreted. Section and key names are compared without case.
//
// A line that cannot be read is not dropped: reading any key of its section reports it, as
// does reading a key whose value cannot be read (a quote never closed, a key given twice,
// bytes that are not UTF-8). Lines before the first section belong to the section "".
class SettingsFile {
public:
    // Reads the file; a file that does not exist holds no values. Throws SettingsFileError
    // when it exists but cannot be read.
    static SettingsFile read(const QString& path);
    // The same from text already read (`path` names it in messages).
    static SettingsFile parse(const QByteArray& bytes, const QString& path);

    // The value, or nothing when the key is absent. Throws SettingsFileError when the value
    // or a line of the section cannot be read.
    std::optional<QString> value(const QString& section, const QString& key) const;

    const QString& path() const { return m_path; }

private:
    // Why a value or a section cannot be read.
    struct Problem {
        DataError::Kind kind = DataError::Kind::Other;
        QStringList names;
        QString message;
    };
    struct Entry {
        QString value;
        std::optional<Problem> problem; // none when the value can be read
        int line = 0;
    };
    static QString id(const QString& section, const QString& key);

    QString m_path;
    QHash<QString, Entry> m_entries;          // by id(section, key)
    QHash<QString, Problem> m_sectionProblem; // by lower-case section: the first unreadable line
};

} // namespace platform
