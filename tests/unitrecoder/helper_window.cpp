#include "helper_window.h"

#include "ConnectionStrings.h"
#include "Settings.h"
#include "Ssconvert.h"

#include "data/Query.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QSettings>
#include <QTest>

namespace urtest {

namespace {
const QString DefaultPassword = QStringLiteral("8056");
}

void WindowTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    // Neither the user's configuration nor the caller's environment may reach the test.
    qunsetenv(unitrecoder::StorePasswordEnvironment);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
#ifdef Q_OS_WIN
    // There the native settings are the registry, which setPath does not move: the program's
    // key is set aside for the test and put back afterwards.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, unitrecoder::SettingsOrganisation,
                       unitrecoder::SettingsApplication);
    for (const QString& key : settings.allKeys())
        m_setAside.insert(key, settings.value(key));
    settings.clear();
#endif
    prompts = std::make_unique<platform::ScriptedPrompts>();
    // The rewrite's preview is confirmed wherever a test does not say otherwise.
    prompts->answerAlways(PreviewCaption, true);
}

void WindowTest::TearDown()
{
    prompts.reset();
#ifdef Q_OS_WIN
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, unitrecoder::SettingsOrganisation,
                       unitrecoder::SettingsApplication);
    settings.clear();
    for (auto it = m_setAside.cbegin(); it != m_setAside.cend(); ++it)
        settings.setValue(it.key(), it.value());
#endif
    QDir::setCurrent(m_previousDir);
}

void WindowTest::seedStore(const Rows& units, const Rows& replacementRows)
{
    {
        auto creator = std::make_unique<TForm1>(); // creates the store and its tables
    }
    addBudgetUnits(storePath(), units);
    addReplacements(storePath(), replacementRows);
}

std::unique_ptr<TForm1> WindowTest::openWindow()
{
    auto window = std::make_unique<TForm1>();
    window->show();
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return window;
}

Rows queryRows(const QString& connectionString, const QString& sql, const QStringList& fields)
{
    platform::Query query;
    query.setConnectionString(connectionString);
    query.setSql(sql);
    query.open();
    Rows rows;
    for (query.first(); !query.eof(); query.next()) {
        QStringList row;
        for (const QString& field : fields)
            row << query.text(field);
        rows.push_back(row);
    }
    return rows;
}

Rows budgetUnits(const QString& storePath)
{
    return queryRows(unitrecoder::storeOpenString(storePath, DefaultPassword),
                     QStringLiteral("select 预算单位编码,预算单位名称 from ysdw order by id"),
                     {QStringLiteral("预算单位编码"), QStringLiteral("预算单位名称")});
}

Rows replacements(const QString& storePath)
{
    return queryRows(unitrecoder::storeOpenString(storePath, DefaultPassword),
                     QStringLiteral("select 替换单位编码,替换单位名称,新单位编码,新单位名称 from thdwlb order by id"),
                     {QStringLiteral("替换单位编码"), QStringLiteral("替换单位名称"), QStringLiteral("新单位编码"),
                      QStringLiteral("新单位名称")});
}

static void appendRows(const QString& storePath, const QString& sql, const QStringList& fields, const Rows& rows)
{
    platform::Query query;
    query.setConnectionString(unitrecoder::storeOpenString(storePath, DefaultPassword));
    query.setSql(sql);
    query.open();
    for (const QStringList& row : rows) {
        query.append();
        for (int i = 0; i < fields.size(); ++i)
            query.setValue(fields.at(i), row.at(i));
        query.post();
    }
}

void addBudgetUnits(const QString& storePath, const Rows& codeAndName)
{
    appendRows(storePath, QStringLiteral("select 预算单位编码,预算单位名称,id from ysdw order by id"),
               {QStringLiteral("预算单位编码"), QStringLiteral("预算单位名称")}, codeAndName);
}

void addReplacements(const QString& storePath, const Rows& rows)
{
    appendRows(storePath,
               QStringLiteral("select 替换单位编码,替换单位名称,新单位编码,新单位名称,id from thdwlb order by id"),
               {QStringLiteral("替换单位编码"), QStringLiteral("替换单位名称"), QStringLiteral("新单位编码"),
                QStringLiteral("新单位名称")},
               rows);
}

QStringList gridHeadings(const platform::DataGrid* grid)
{
    QStringList headings;
    const QAbstractItemModel* model = grid->model();
    for (int c = 0; c < model->columnCount(); ++c)
        headings << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return headings;
}

Rows gridRows(const platform::DataGrid* grid)
{
    QAbstractItemModel* model = grid->model();
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    Rows rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model->columnCount(); ++c)
            row << model->data(model->index(r, c), Qt::DisplayRole).toString();
        rows.push_back(row);
    }
    return rows;
}

void clickCell(platform::DataGrid* grid, int row, int column)
{
    const QModelIndex index = grid->model()->index(row, column);
    ASSERT_TRUE(index.isValid()) << "no cell " << row << "," << column;
    grid->scrollTo(index);
    const QPoint centre = grid->visualRect(index).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

void focus(QWidget* widget)
{
    widget->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(widget->hasFocus()) << widget->objectName().toStdString();
}

void typeInto(QLineEdit* field, const QString& text)
{
    focus(field);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            // Chinese text arrives the way an input method commits it.
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(field, &commit);
        }
    }
}

QString makeWorkbook(const QString& xlsPath, const QString& csv)
{
    const QString csvPath = xlsPath + QStringLiteral(".csv");
    writeFile(csvPath, csv.toUtf8());
    const QString error = testsupport::ssconvertWrite(csvPath, xlsPath);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    QFile::remove(csvPath);
    return xlsPath;
}

QString makeWorkbookWithoutWorksheets(const QString& xlsPath)
{
    makeWorkbook(xlsPath, QString());
    QByteArray bytes = readFile(xlsPath);
    // The sheet's BOUNDSHEET record: type 0x0085, length, stream position (4 bytes), visibility,
    // sheet type (0 worksheet, 2 chart), name length, name flags, name.
    int found = -1;
    for (int at = bytes.indexOf(QByteArray("\x85\x00", 2)); at >= 0 && at + 12 <= bytes.size();
         at = bytes.indexOf(QByteArray("\x85\x00", 2), at + 1)) {
        const int length = static_cast<quint8>(bytes[at + 2]) | (static_cast<quint8>(bytes[at + 3]) << 8);
        const int chars = static_cast<quint8>(bytes[at + 10]);
        const int nameBytes = (bytes[at + 11] & 1) ? 2 * chars : chars;
        if (chars > 0 && length == 8 + nameBytes && bytes[at + 9] == 0) {
            EXPECT_EQ(found, -1) << "more than one sheet record";
            found = at;
        }
    }
    EXPECT_GE(found, 0) << "no sheet record in " << xlsPath.toStdString();
    if (found >= 0) {
        bytes[found + 9] = 0x02;
        writeFile(xlsPath, bytes);
    }
    return xlsPath;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace urtest
