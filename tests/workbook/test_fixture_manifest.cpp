// The repository's own workbooks each carry a manifest row naming where they come from and
// under which licence, and are the shared corpus's files unchanged when that corpus is there;
// the few made here (source "made here") name the script in the repository that made them.

#include "TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

QMap<QString, QStringList> manifestRows(const QString& path)
{
    QMap<QString, QStringList> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    QTextStream in(&f);
    in.readLine();
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty())
            rows.insert(line.section(QLatin1Char('\t'), 0, 0), line.split(QLatin1Char('\t')));
    }
    return rows;
}

QByteArray digestOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

} // namespace

namespace {

const QString MadeHere = QStringLiteral("made here");

// The folder's workbooks each have a complete manifest row, and each row a workbook.
void checkFolder(const QString& folder, const QStringList& patterns)
{
    const QDir xls(QDir(QStringLiteral(REPO_FIXTURES_DIR)).filePath(folder));
    const QMap<QString, QStringList> rows = manifestRows(xls.filePath(QStringLiteral("MANIFEST.tsv")));
    ASSERT_FALSE(rows.isEmpty()) << "no rows in " << xls.filePath(QStringLiteral("MANIFEST.tsv")).toStdString();

    const QStringList files = xls.entryList(patterns, QDir::Files);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(rows.contains(file)) << "a workbook with no manifest row";
        const QStringList& row = rows[file];
        ASSERT_GE(row.size(), 4);
        EXPECT_FALSE(row[1].trimmed().isEmpty()) << "no source repository";
        EXPECT_FALSE(row[2].trimmed().isEmpty()) << "no source path";
        EXPECT_FALSE(row[3].trimmed().isEmpty()) << "no licence";
        if (row[1] == MadeHere) {
            EXPECT_TRUE(
                QFile::exists(QDir(QStringLiteral(REPO_FIXTURES_DIR)).filePath(QStringLiteral("../../") + row[2])))
                << "no script " << row[2].toStdString();
        }
    }
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        EXPECT_TRUE(files.contains(it.key())) << "a manifest row with no workbook: " << it.key().toStdString();

    // Copied, never edited: the same bytes and the same row as the shared corpus, when it is there.
    const QString shared = testsupport::sharedFixturesDir();
    if (shared.isEmpty()) {
        std::printf("No shared corpus beside the checkout: the copies are not compared with it\n");
        return;
    }
    const QDir sharedXls(QDir(shared).filePath(folder));
    const QMap<QString, QStringList> sharedRows = manifestRows(sharedXls.filePath(QStringLiteral("MANIFEST.tsv")));
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        if (rows[file].value(1) == MadeHere)
            continue;
        EXPECT_EQ(digestOf(xls.filePath(file)), digestOf(sharedXls.filePath(file)));
        EXPECT_EQ(rows.value(file), sharedRows.value(file));
    }
}

} // namespace

TEST(FixtureManifest, EveryRepositoryWorkbookHasItsSourceAndLicence)
{
    checkFolder(QStringLiteral("xls"), {QStringLiteral("*.xls"), QStringLiteral("*.XLS")});
}

TEST(FixtureManifest, EveryRepositoryXlsxWorkbookHasItsSourceAndLicence)
{
    checkFolder(QStringLiteral("xlsx"), {QStringLiteral("*.xlsx")});
}

TEST(FixtureCopy, AFailedCopyStopsTheTestInsteadOfLeavingNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = testsupport::copyFixture(QStringLiteral("xls/calamine__date.xls"), dir);
    EXPECT_EQ(digestOf(copy), digestOf(testsupport::fixturePath(QStringLiteral("xls/calamine__date.xls"))));

    EXPECT_THROW(testsupport::fixturePath(QStringLiteral("xls/no-such-workbook.xls")), std::runtime_error);
    EXPECT_THROW(testsupport::copyFixture(QStringLiteral("xls/no-such-workbook.xls"), dir), std::runtime_error);
    // A target folder that is gone.
    QTemporaryDir gone;
    ASSERT_TRUE(gone.remove());
    EXPECT_THROW(testsupport::copyFixture(QStringLiteral("xls/calamine__date.xls"), gone), std::runtime_error);
}
