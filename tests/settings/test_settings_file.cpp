// A settings file is read as its user wrote it: no character of a value is taken as a comment,
// a list separator or an escape, and a value that cannot be read is reported, never cut.
#include "prompts/FailureText.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using platform::SettingsFile;
using platform::SettingsFileError;

namespace {

// Checks how SettingsFile turns the bytes of an ini text into values and how it reports what it
// cannot read. The first two tests hand text to parse() together with this path, which comes back
// in the errors, and then ask value() for a section and key. A key that is not there gives
// nullopt, while a fault in the text surfaces as a SettingsFileError from value() and not from
// parse(). The last test goes through read() on real files, where an unreadable file already fails
// in read().
const QString Path = QStringLiteral("/home/u/.config/schemaviewer/schemaviewer.ini");

} // namespace

TEST(SettingsFile, ValuesAreKeptAsWritten)
{
    struct Case {
        const char* name;
        QByteArray text;
        QString section, key;
        // nullopt means the key is absent, which differs from a key with nothing after its equals
        // sign: that one gives an empty string.
        std::optional<QString> value;
    };
    // A line splits at its first equals sign only, so options=Database=orcl;Port=55433; has the
    // key options and everything after it as the value. One outer pair of quotes is removed and
    // the inside is left alone: "C:\new\x ""y""" gives C:\new\x ""y"", with doubled quotes still
    // doubled and \n still two characters. Keys above the first section header are found under an
    // empty section name.
    const Case cases[] = {
        {"semicolons stay in an unquoted value", "[odbc]\noptions=Database=orcl;Port=55433;\n", "odbc", "options",
         QStringLiteral("Database=orcl;Port=55433;")},
        {"a quoted value loses only its quotes", "[odbc]\noptions=\"Database=orcl;Port=55433;\"\n", "odbc", "options",
         QStringLiteral("Database=orcl;Port=55433;")},
        {"commas are no list", "[odbc]\noptions=A=1,2;B=x, y\n", "odbc", "options", QStringLiteral("A=1,2;B=x, y")},
        {"spaces around the equals sign go, inner ones stay", "[odbc]\n  options =  DBQ=%SERVER%; DBA=R;  \n", "odbc",
         "options", QStringLiteral("DBQ=%SERVER%; DBA=R;")},
        {"backslashes are the user's", "[odbc]\ndriver=C:\\oracle\\bin\\sqora32.dll\n", "odbc", "driver",
         QStringLiteral("C:\\oracle\\bin\\sqora32.dll")},
        {"nothing is interpreted inside quotes", "[odbc]\ndriver=\"C:\\new\\x \"\"y\"\"\"\n", "odbc", "driver",
         QStringLiteral("C:\\new\\x \"\"y\"\"")},
        {"CR LF lines, a byte-order mark, comments", "\xEF\xBB\xBF; comment\r\n[odbc]\r\n# also\r\ndriver=/d.so\r\n",
         "odbc", "driver", QStringLiteral("/d.so")},
        {"names without case", "[ODBC]\nDriver=/d.so\n", "odbc", "driver", QStringLiteral("/d.so")},
        {"Chinese text", "[odbc]\noptions=说明=财务;\n", "odbc", "options", QStringLiteral("说明=财务;")},
        {"an empty value", "[odbc]\noptions=\n", "odbc", "options", QString()},
        {"a key of another section", "[other]\noptions=x\n[odbc]\ndriver=/d.so\n", "odbc", "options", std::nullopt},
        {"keys before any section", "driver=/d.so\n", "", "driver", QStringLiteral("/d.so")},
        {"no file text", "", "odbc", "driver", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsFile file = SettingsFile::parse(c.text, Path);
        // Both sides are optionals, so an absent key and an empty value cannot pass for each
        // other.
        EXPECT_EQ(file.value(c.section, c.key), c.value);
    }
}

TEST(SettingsFile, AValueThatCannotBeReadIsReportedWithFileAndKey)
{
    using Kind = platform::DataError::Kind;
    struct Case {
        const char* name;
        QByteArray text;
        QString key;
        Kind kind;
        QString line; // the line named
        QString said; // part of the user's words besides the file and the section
    };
    const Case cases[] = {
        {"a quote never closed", "[odbc]\noptions=\"Database=orcl;Port=55433;\n", "options",
         Kind::SettingsUnclosedQuote, "2", "options"},
        {"a lone quote", "[odbc]\noptions=\"\n", "options", Kind::SettingsUnclosedQuote, "2", "双引号"},
        {"a key given twice", "[odbc]\noptions=Port=1;\noptions=Port=2;\n", "options", Kind::SettingsRepeatedKey, "3",
         "第 2 行"},
        {"bytes that are not UTF-8", "[odbc]\noptions=\xd5\xca\xce\xf1;\n", "options", Kind::SettingsNotUtf8, "2",
         "UTF-8"},
        {"a line of the section that is no key=value", "[odbc]\nDatabase orcl\noptions=Port=1;\n", "options",
         Kind::SettingsNotKeyValue, "2", "第 2 行"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outside the try block, because parsing a faulty text must not throw; the fault is
        // reported when a value is asked for.
        const SettingsFile file = SettingsFile::parse(c.text, Path);
        try {
            file.value(QStringLiteral("odbc"), c.key);
            // Reached only when no exception came, which would mean a damaged value was handed out
            // silently.
            ADD_FAILURE() << "read without a word";
        } catch (const SettingsFileError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            // Named as the system names it (with backslashes on Windows), with the line.
            EXPECT_EQ(e.name(0), QDir::toNativeSeparators(Path));
            EXPECT_EQ(e.name(1), c.line);
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(Path))) << e.message().toStdString();
            // The user's words name the file, the section and what to do.
            const QString said = platform::failureText(e).text;
            // The exception's own message and the text shown to the user are built separately, so
            // the path is checked in both.
            EXPECT_TRUE(said.contains(QDir::toNativeSeparators(Path))) << said.toStdString();
            EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("[odbc]"))) << said.toStdString();
        }
    }
    // A fault in one section leaves the others readable.
    const SettingsFile file = SettingsFile::parse("[other]\nbroken line\nx=\"open\n[odbc]\ndriver=/d.so\n", Path);
    EXPECT_EQ(file.value(QStringLiteral("odbc"), QStringLiteral("driver")), QStringLiteral("/d.so"));
    // Only the exception type is checked, since either of the two faults could be the one
    // reported.
    EXPECT_THROW(file.value(QStringLiteral("other"), QStringLiteral("x")), SettingsFileError);
}

TEST(SettingsFile, ReadsTheFileAndReportsOneThatCannotBeRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file that does not exist is no error: it reads as settings without any values.
    EXPECT_EQ(SettingsFile::read(dir.filePath(QStringLiteral("missing.ini")))
                  .value(QStringLiteral("odbc"), QStringLiteral("driver")),
              std::nullopt);

    const QString path = dir.filePath(QStringLiteral("s.ini"));
    {
        // The inner block closes the file, which flushes the buffered text to disk before read()
        // opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[odbc]\noptions=Database=orcl;Port=55433;\n");
    }
    EXPECT_EQ(SettingsFile::read(path).value(QStringLiteral("odbc"), QStringLiteral("options")),
              QStringLiteral("Database=orcl;Port=55433;"));

    // A folder where the file should be cannot be read.
    const QString folder = dir.filePath(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkpath(folder));
    try {
        // Here read() itself must throw, without any value being asked for.
        SettingsFile::read(folder);
        ADD_FAILURE() << "read a folder";
    } catch (const SettingsFileError& e) {
        EXPECT_EQ(e.kind(), platform::DataError::Kind::SettingsUnreadable);
        EXPECT_TRUE(platform::failureText(e).text.contains(QStringLiteral("folder.ini")));
    }
}
