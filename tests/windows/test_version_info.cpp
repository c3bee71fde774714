// Every program's file properties, as Windows' Explorer and an office's inventory tools read them:
// the version resource read back through the Win32 API (under wine, wine's own version.dll).
#include <gtest/gtest.h>
#include <windows.h>

#include <QString>
#include <vector>

namespace {

// One text of a file's version resource ("ProductName", "FileVersion", ...), for its first
// language; empty when missing.
QString versionText(const QString& file, const char* name)
{
    const std::wstring path = file.toStdWString();
    DWORD ignored = 0;
    // A size of 0 means no version data could be read; the empty string returned then fails the
    // caller's comparisons, so a missing resource is not passed over.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return QString();
    // The queries below return pointers into this buffer, so they need no freeing but are valid
    // only while it lives.
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return QString();
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    // The length is in bytes and is checked before the first entry is read, since the table may be
    // shorter than one language and code page pair.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length)
        || length < sizeof(Translation))
        return QString();
    // Both numbers are written as four hex digits padded with zeros: language 0x0804 with code
    // page 0x04b0 gives \StringFileInfo\080404b0\ProductName. Without the padding the block's name
    // would not match.
    const QString key = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                            .arg(translations[0].language, 4, 16, QLatin1Char('0'))
                            .arg(translations[0].codePage, 4, 16, QLatin1Char('0'))
                            .arg(QLatin1String(name));
    wchar_t* text = nullptr;
    if (!VerQueryValueW(data.data(), key.toStdWString().c_str(), reinterpret_cast<void**>(&text), &length) || !text)
        return QString();
    // Copies the text up to its terminating null before the buffer is released.
    return QString::fromWCharArray(text);
}

} // namespace

TEST(VersionInfo, EveryProgramNamesTheProductItsVersionAndItself)
{
    struct Program {
        const char* path;
        const char* name;
        QString description;
    };
    const Program programs[] = {
        {SCHEMAVIEWER_EXE, "schemaviewer", QStringLiteral("数据库浏览")},
        {UNITRECODER_EXE, "unitrecoder", QStringLiteral("单位编码替换")},
        {XLSTOOL_EXE, "xlstool", QStringLiteral("xlstool")},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const QString file = QString::fromUtf8(p.path);
        EXPECT_EQ(versionText(file, "ProductName"), QStringLiteral("财务数据库工具 (financetools)"));
        EXPECT_EQ(versionText(file, "ProductVersion"), QStringLiteral(PROJECT_VERSION));
        EXPECT_EQ(versionText(file, "FileVersion"), QStringLiteral(PROJECT_VERSION));
        EXPECT_EQ(versionText(file, "OriginalFilename"), QLatin1String(p.name) + QStringLiteral(".exe"));
        // Only a part of the description has to match, but a missing one still fails, as an empty
        // string contains none of these names.
        EXPECT_TRUE(versionText(file, "FileDescription").contains(p.description));
    }
}

TEST(VersionInfo, BothWindowProgramsCarryTheirIcon)
{
    for (const char* path : {SCHEMAVIEWER_EXE, UNITRECODER_EXE}) {
        SCOPED_TRACE(path);
        // Mapped as data for its resources only: none of the program's code runs.
        HMODULE module = LoadLibraryExW(QString::fromUtf8(path).toStdWString().c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // A failed load ends the test here, with no handle to release; the icon check below only
        // records its failure, so FreeLibrary is still reached.
        ASSERT_TRUE(module);
        // The name Qt's windows take their icon by.
        EXPECT_TRUE(FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14))); // RT_GROUP_ICON
        FreeLibrary(module);
    }
}
