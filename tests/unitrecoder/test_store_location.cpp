// Where the store lives: a ysdw.mdb in the folder the program starts in is used; without one, a
// folder that cannot be written or is the program's own sends the store to the user's data
// folder (an installed copy), any other folder gets it as before.
#include "helper_window.h"

#include "StoreLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace urtest;
namespace location = unitrecoder::storelocation;

namespace {

QString clean(const QString& path) { return QDir::cleanPath(path); }

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// A folder no file can be made in, whoever runs the test: permission bits where they count,
// else (root, or wine, which grants every right) the kernel's process folder.
QString unwritableFolder(const QTemporaryDir& scratch)
{
    const QString folder = scratch.filePath(QStringLiteral("read-only"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (!location::canCreateFilesIn(folder))
        return folder;
#ifdef _WIN32
    return QStringLiteral("Z:/proc");
#else
    return QStringLiteral("/proc");
#endif
}

// The user's data folder moved into the test's own folder for as long as the object lives.
class UserDataMoved {
public:
    explicit UserDataMoved(const QString& base)
    {
        for (const char* name : Names) {
            m_old.append(qgetenv(name));
            m_had.append(qEnvironmentVariableIsSet(name));
            qputenv(name, QDir::toNativeSeparators(base).toLocal8Bit());
        }
    }
    ~UserDataMoved()
    {
        for (int i = 0; i < int(std::size(Names)); ++i) {
            if (m_had[i])
                qputenv(Names[i], m_old[i]);
            else
                qunsetenv(Names[i]);
        }
    }

private:
    static constexpr const char* Names[] = {"APPDATA", "XDG_DATA_HOME"};
    QList<QByteArray> m_old;
    QList<bool> m_had;
};

} // namespace

TEST(StoreLocation, TheStartFolderUnlessItIsTheProgramsOwnOrCannotBeWritten)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString program = scratch.filePath(QStringLiteral("程序"));
    const QString withStore = scratch.filePath(QStringLiteral("有库"));
    const QString plain = scratch.filePath(QStringLiteral("工资"));
    const QString data = scratch.filePath(QStringLiteral("data/unitrecoder"));
    for (const QString& folder : {program, withStore, plain})
        QDir().mkpath(folder);
    touch(withStore + QStringLiteral("/ysdw.mdb"));

    struct Case {
        const char* what;
        QString start;
        QString programFolder;
        bool writable;
        QString expected;
    };
    const Case cases[] = {
        {"a store where it starts is used", withStore, scratch.filePath("elsewhere"), true, withStore},
        {"even in the program's folder (today's zip)", withStore, withStore, true, withStore},
        {"even where nothing can be written", withStore, program, false, withStore},
        {"a writable folder of the user's gets a new one", plain, program, true, plain},
        {"the program's own folder does not", program, program, true, data},
        {"however the program's folder is spelled", program, program + QStringLiteral("/../程序/"), true, data},
        {"nor a folder that cannot be written", plain, program, false, data},
        {"nor one that does not exist", scratch.filePath("gone"), program, true, data},
    };
    for (const Case& c : cases) {
        const QString chosen = location::choose(c.start, c.programFolder, data, [&c](const QString& folder) {
            return c.writable && QFileInfo(folder).isDir();
        });
        EXPECT_EQ(chosen, clean(c.expected + QStringLiteral("/ysdw.mdb"))) << c.what;
        EXPECT_TRUE(QFileInfo(chosen).isAbsolute()) << c.what;
    }
}

TEST(StoreLocation, AFolderIsWritableWhenAFileCanBeMadeThere)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    EXPECT_TRUE(location::canCreateFilesIn(scratch.path()));
    EXPECT_FALSE(location::canCreateFilesIn(scratch.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(location::canCreateFilesIn(unwritableFolder(scratch)));
    // The try leaves nothing behind.
    EXPECT_TRUE(QDir(scratch.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .filter(QStringLiteral(".write-test"))
                    .isEmpty());
}

class StoreLocationWindow : public WindowTest {
protected:
    void TearDown() override
    {
        QFile::setPermissions(m_scratch.filePath(QStringLiteral("read-only")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        WindowTest::TearDown();
    }
    QTemporaryDir m_scratch;
};

// Started from the program's own folder (a shortcut of an installed copy) or from one that
// cannot be written, the window makes and opens its store in the user's data folder.
TEST_F(StoreLocationWindow, WithoutAStoreWhereItStartsTheStoreIsTheUsers)
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    ASSERT_FALSE(QFile::exists(programFolder + QStringLiteral("/ysdw.mdb")));
    for (const QString& start : {programFolder, unwritableFolder(m_scratch)}) {
        SCOPED_TRACE(start.toStdString());
        QTemporaryDir home;
        UserDataMoved moved(home.path());
        ASSERT_TRUE(QDir::setCurrent(start));
        const QString expected = clean(location::userDataFolder() + QStringLiteral("/ysdw.mdb"));
        EXPECT_TRUE(expected.startsWith(clean(home.path()) + QLatin1Char('/')));
        {
            auto window = openWindow();
            EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
            EXPECT_EQ(window->storePath(), expected);
            EXPECT_TRUE(window->qry1()->isOpen());
        }
        EXPECT_TRUE(QFile::exists(expected));
        EXPECT_FALSE(QFile::exists(QDir(start).filePath(QStringLiteral("ysdw.mdb"))));

        // Started again, it finds what it made.
        addBudgetUnits(expected, {{QStringLiteral("101001"), QStringLiteral("财政局")}});
        auto again = openWindow();
        EXPECT_EQ(again->storePath(), expected);
        EXPECT_EQ(gridRows(child<platform::DataGrid>(*again, "dbgrdh1")).size(), 1u);
    }
}

// A store that an unpacked zip made beside the program, double-clicked, is still the one used.
TEST_F(StoreLocationWindow, AStoreBesideTheProgramIsStillFound)
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString besideProgram = programFolder + QStringLiteral("/ysdw.mdb");
    ASSERT_FALSE(QFile::exists(besideProgram));
    QTemporaryDir home;
    UserDataMoved moved(home.path());
    ASSERT_TRUE(QDir::setCurrent(m_scratch.path()));
    {
        auto creator = openWindow(); // a store of the old kind, made where the program starts
    }
    addBudgetUnits(m_scratch.filePath(QStringLiteral("ysdw.mdb")),
                   {{QStringLiteral("101001"), QStringLiteral("财政局")}});
    ASSERT_TRUE(QFile::rename(m_scratch.filePath(QStringLiteral("ysdw.mdb")), besideProgram));

    ASSERT_TRUE(QDir::setCurrent(programFolder));
    {
        auto window = openWindow();
        EXPECT_EQ(window->storePath(), clean(besideProgram));
        EXPECT_EQ(gridRows(child<platform::DataGrid>(*window, "dbgrdh1")),
                  (Rows{{QStringLiteral("101001"), QStringLiteral("财政局"), QStringLiteral("1")}}));
    }
    EXPECT_FALSE(QFile::exists(location::userDataFolder() + QStringLiteral("/ysdw.mdb")));
    QDir::setCurrent(m_scratch.path());
    QFile::remove(besideProgram);
}
