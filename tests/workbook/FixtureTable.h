#pragma once

// The real workbooks to read, and what their manifest says about each: the whole shared corpus
// when it lies beside the checkout, otherwise the set kept in the repository.

#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <string>
#include <vector>

namespace wbtest {

enum class Expect {
    Opens,     // a workbook (Excel 97-2003, 5.0/95, or an older single sheet): must open
    MayRefuse, // a file its source marks as corrupt: opens, or refused as damaged
    // Opens, but ssconvert cannot read it to compare: gnumeric asks for a password where the
    // file uses Excel's default one with RC4 CryptoAPI.
    OpensWithoutOracle,
    // Encrypted with a password of its own: refused without it, read with it where the
    // manifest knows it.
    PasswordProtected,
    OldFormat,
    Damaged, // the container itself is broken
    NotWorkbook,
};

struct Fixture {
    std::string file;  // name inside the set's xls folder
    std::string path;  // where it is read from
    std::string notes; // the manifest's notes column
    Expect expect = Expect::Opens;
    std::string password; // PasswordProtected: "password=..." of the notes; empty when unknown
};

struct FixtureSet {
    QString xlsDir;      // the folder holding the workbooks and their MANIFEST.tsv
    QString description; // which set it is, for the test's output
};

// The shared corpus when present, else the repository's own: a smaller set is said, never silent.
inline FixtureSet xlsFixtureSet()
{
    const QString shared = testsupport::sharedFixturesDir();
    if (!shared.isEmpty() && QDir(shared).exists(QStringLiteral("xls")))
        return {QDir(shared).filePath(QStringLiteral("xls")), QStringLiteral("the shared corpus")};
    return {QDir(QStringLiteral(REPO_FIXTURES_DIR)).filePath(QStringLiteral("xls")),
            QStringLiteral("the repository's own set (no shared corpus beside the checkout)")};
}

inline std::vector<Fixture> allXlsFixtures()
{
    const QDir dir(xlsFixtureSet().xlsDir);
    QMap<QString, QString> notes;
    QFile manifest(dir.filePath(QStringLiteral("MANIFEST.tsv")));
    if (manifest.open(QIODevice::ReadOnly)) {
        QTextStream in(&manifest);
        in.readLine();
        while (!in.atEnd()) {
            const QStringList f = in.readLine().split(QLatin1Char('\t'));
            if (f.size() >= 5)
                notes.insert(f[0], f[4]);
        }
    }
    std::vector<Fixture> out;
    const QStringList files
        = dir.entryList({QStringLiteral("*.xls"), QStringLiteral("*.XLS")}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        Fixture fx;
        fx.file = f.toStdString();
        fx.path = dir.filePath(f).toStdString();
        const QString n = notes.value(f);
        fx.notes = n.toStdString();
        // Excel's default password ("VelvetSweatshop") opens without asking; a password of
        // the file's own is asked for, whatever its format.
        if (n.contains(QLatin1String("ENCRYPTED")) && !n.contains(QLatin1String("default-password"))) {
            fx.expect = Expect::PasswordProtected;
            const int at = n.indexOf(QLatin1String("password="));
            if (at >= 0) {
                const int from = at + 9;
                int to = from;
                while (to < n.size() && n[to] != QLatin1Char(';') && n[to] != QLatin1Char(' '))
                    ++to;
                fx.password = n.mid(from, to - from).toStdString();
            }
        } else if (n.contains(QLatin1String("RC4-CryptoAPI")) && n.contains(QLatin1String("default-password")))
            fx.expect = Expect::OpensWithoutOracle;
        else if (n.contains(QLatin1String("unreadable CFB")))
            fx.expect = Expect::Damaged;
        else if (n.startsWith(QLatin1String("not-BIFF")))
            fx.expect = Expect::NotWorkbook;
        else if (n.contains(QLatin1String("CORRUPT")))
            fx.expect = Expect::MayRefuse;
        out.push_back(fx);
    }
    return out;
}

inline std::string fixtureName(const std::string& file)
{
    std::string s;
    for (char c : file)
        s += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return s;
}

} // namespace wbtest
