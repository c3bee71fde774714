// The text rules of the error-text panel, counted in GBK bytes: tables of cases.
#include "CodeExtraction.h"
#include "ConnectionStrings.h"
#include "text/Gbk.h"

#include "data/ConnectionString.h"

#include <gtest/gtest.h>

using namespace unitrecoder;

namespace {

struct ExtractionCase {
    const char* name;
    QString text;
    QStringList codes;
};

} // namespace

TEST(CodeExtraction, ExtractsTheBracketedCodesLineByLine)
{
    const QString yi = QString::fromUtf8("乕"); // GBK 81 5B: its second byte is the code of "["
    ASSERT_EQ(platform::toGbk(yi), QByteArray("\x81\x5B"));

    const std::vector<ExtractionCase> cases = {
        {"one code after Chinese text", QString::fromUtf8("北京市财政局[123456]无预算指标"), {"123456"}},
        {"two codes on one line, left first", QString::fromUtf8("单位[111111]和单位[222222]"), {"111111", "222222"}},
        {"a code occurring twice stays twice",
         QString::fromUtf8("甲[333333]\r\n乙[444444]\r\n丙[333333]"),
         {"333333", "444444", "333333"}},
        {"lines ended by CR LF, CR or LF",
         QString::fromUtf8("[100001]\r\n[100002]\r[100003]\n[100004]"),
         {"100001", "100002", "100003", "100004"}},
        {"a bracket followed by fewer than 6 characters takes what follows",
         QString::fromUtf8("单位[12] 无指标"),
         {QString::fromUtf8("12] 无")}},
        {"a bracket at the end of its line", QString::fromUtf8("单位[12\n[654321]"), {"12", "654321"}},
        {"a bracket ending the line yields an empty code", QString::fromUtf8("单位[\n"), {""}},
        // "[12[345678]": the first pass removes "[12[3456"; the second finds no "[" and takes
        // the first 6 bytes of what is left, removing nothing.
        {"a bracket inside the 7 bytes after another", QString::fromUtf8("[12[345678]"), {"12[345", "78]"}},
        {"a bracket inside the removed bytes, then a real code",
         QString::fromUtf8("[1[2345678] x [999999]"),
         {"1[2345", "999999", "78] x "}},
        {"Chinese after the bracket: 6 bytes are 3 characters",
         QString::fromUtf8("[北京市财政局]"),
         {QString::fromUtf8("北京市")}},
        {"a character cut by the 6-byte limit is left out",
         QString::fromUtf8("[1北京市]"),
         {QString::fromUtf8("1北京")}},
        {"a character cut by the 8-byte removal goes with it",
         QString::fromUtf8("[12345中文[654321]"),
         {"12345", "654321"}},
        {"no bracket at all", QString::fromUtf8("没有编码的文本\r\n第二行"), {}},
        {"empty text", QString(), {}},
        {"a double-byte character whose second byte is 0x5B is no bracket",
         QString::fromUtf8("单位") + yi + QString::fromUtf8("名[123456]"),
         {"123456"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractCodes(c.text), c.codes);
    }
}

TEST(CodeExtraction, CountsNonOverlappingOccurrences)
{
    struct Case {
        QString text;
        QString pattern;
        int count;
    };
    const std::vector<Case> cases = {
        {"a[b[c", "[", 2}, {"aaaa", "aa", 2}, {"aaa", "aa", 1},
        {"ABab", "a", 1}, // case-sensitive
        {"", "[", 0},      {"abc", "", 0},    {QString::fromUtf8("北京[北京]"), QString::fromUtf8("北京"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.pattern.toStdString());
        EXPECT_EQ(CountOccurrences(c.text, c.pattern), c.count);
    }
}

TEST(CodeExtraction, HighlightsSixGbkBytesFromTheFirstOccurrence)
{
    struct Case {
        const char* name;
        QString text;
        QString code;
        QString selected; // the characters the panel selects; empty: nothing
    };
    const std::vector<Case> cases = {
        {"after Chinese text on the same line", QString::fromUtf8("说明\n北京市[123456]无指标"), "123456", "123456"},
        {"inside a longer number on an earlier line", QString::fromUtf8("9123456789\n[123456]"), "123456", "123456"},
        {"a short code runs on: the line break counts 2 bytes", QString::fromUtf8("x[12]\nabc"), "12]",
         QString::fromUtf8("12]\na")},
        {"a Chinese character cut by the 6 bytes is selected whole", QString::fromUtf8("[12345中文"), "12345",
         QString::fromUtf8("12345中")},
        {"6 bytes ending on a character boundary", QString::fromUtf8("[1234中文"), "1234", QString::fromUtf8("1234中")},
        {"at the end of the text", QString::fromUtf8("[1234"), "1234", "1234"},
        {"a Chinese code", QString::fromUtf8("[北京市财政局]"), QString::fromUtf8("北京市"),
         QString::fromUtf8("北京市")},
        {"a code not in the text", QString::fromUtf8("[123456]"), "654321", ""},
        {"an empty code", QString::fromUtf8("[123456]"), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextSpan span = codeHighlight(c.text, c.code);
        if (c.selected.isEmpty()) {
            EXPECT_FALSE(span.isValid());
        } else {
            ASSERT_TRUE(span.isValid());
            EXPECT_EQ(c.text.mid(span.start, span.length), c.selected);
            EXPECT_EQ(span.start, c.text.indexOf(c.code));
        }
    }
}

TEST(CodeExtraction, ProposesTheFirstThreeBytesFollowedBy002)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"123456", "123002"},
        {"12", "12002"},
        {"", "002"},
        {QString::fromUtf8("北京"), QString::fromUtf8("北002")}, // 3 bytes would halve 京
        {"1北京", QString::fromUtf8("1北002")},
    };
    for (const auto& [code, proposal] : cases)
        EXPECT_EQ(proposedNewCode(code), proposal) << code.toStdString();
}

TEST(CodeExtraction, TrimsOnlyBlanksAndControlCharacters)
{
    EXPECT_EQ(trimBlanks(QString::fromUtf8(" \t123456 \r\n")), QStringLiteral("123456"));
    EXPECT_EQ(trimBlanks(QString::fromUtf8("　123　")), QString::fromUtf8("　123　"));
    EXPECT_EQ(trimBlanks(QStringLiteral("   ")), QString());
}

TEST(ConnectionStrings, OutsideTextCannotChangeWhatTheStringSays)
{
    const QString path = QStringLiteral("/tmp/a;Provider=Evil;\"x\"/ysdw.mdb");
    const QString password = QStringLiteral("p;w\"d ");
    const platform::ConnectionString store(storeOpenString(path, password));
    EXPECT_EQ(store.kind(), platform::ConnectionString::Kind::Store);
    EXPECT_EQ(store.value("Data Source"), path);
    EXPECT_EQ(store.value("Jet OLEDB:Database Password"), password);
    EXPECT_EQ(store.value("Mode"), QStringLiteral("ReadWrite"));

    const platform::ConnectionString created(storeCreateString(path, password));
    EXPECT_EQ(created.value("Data Source"), path);
    EXPECT_EQ(created.value("Jet OLEDB:Database Password"), password);

    const platform::ConnectionString workbook(workbookString(path));
    EXPECT_EQ(workbook.kind(), platform::ConnectionString::Kind::Workbook);
    EXPECT_EQ(workbook.value("Data Source"), path);
    EXPECT_EQ(workbook.value("Provider"), QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    EXPECT_FALSE(workbook.contains("Password"));
    // A workbook's password, typed by the user, cannot add a key or end the string either.
    const platform::ConnectionString protectedBook(workbookString(path, password));
    EXPECT_EQ(protectedBook.value("Data Source"), path);
    EXPECT_EQ(protectedBook.value("Password"), password);
    EXPECT_EQ(protectedBook.value("Extended Properties"), QStringLiteral("Excel 8.0"));
    EXPECT_EQ(platform::ConnectionString(workbookString(path, QStringLiteral("a;Provider=x"))).value("Provider"),
              QStringLiteral("Microsoft.Jet.OLEDB.4.0"));

    // Plain values are written as they are.
    EXPECT_EQ(storeOpenString("/w/ysdw.mdb", "8056"),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/w/ysdw.mdb;Mode=ReadWrite;"
                             "Persist Security Info=false;Jet OLEDB:Database Password=8056"));
    EXPECT_EQ(workbookString("/w/工资数据.xls"),
              QString::fromUtf8("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/w/工资数据.xls;"
                                "Extended Properties=Excel 8.0;Persist Security Info=False"));
}

TEST(ConnectionStrings, SheetNamesAreBracketedSafely)
{
    EXPECT_EQ(bracketedName(QString::fromUtf8("工资表")), QString::fromUtf8("[工资表]"));
    EXPECT_EQ(bracketedName(QStringLiteral("a]b")), QStringLiteral("[a]]b]"));
    EXPECT_EQ(bracketedName(QStringLiteral("]")), QStringLiteral("[]]]"));
}
