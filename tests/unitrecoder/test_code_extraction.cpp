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
    int skipped;
};

} // namespace

TEST(CodeExtraction, ExtractsTheBracketedCodesOfDigitsLineByLine)
{
    const QString yi = QString::fromUtf8("乕"); // GBK 81 5B: its second byte is the code of "["
    ASSERT_EQ(platform::toGbk(yi), QByteArray("\x81\x5B"));

    const std::vector<ExtractionCase> cases = {
        {"one code after Chinese text", QString::fromUtf8("北京市财政局[123456]无预算指标"), {"123456"}, 0},
        {"two codes on one line, left first", QString::fromUtf8("单位[111111]和单位[222222]"), {"111111", "222222"}, 0},
        {"a code occurring twice stays twice",
         QString::fromUtf8("甲[333333]\r\n乙[444444]\r\n丙[333333]"),
         {"333333", "444444", "333333"},
         0},
        {"lines ended by CR LF, CR or LF",
         QString::fromUtf8("[100001]\r\n[100002]\r[100003]\n[100004]"),
         {"100001", "100002", "100003", "100004"},
         0},
        {"a code of fewer than 6 digits is taken as it is", QString::fromUtf8("单位[12] 无指标"), {"12"}, 0},
        {"a bracket left open at the end of its line is skipped",
         QString::fromUtf8("单位[12\n[654321]"),
         {"654321"},
         1},
        {"a bracket ending the line is skipped", QString::fromUtf8("单位[\n"), {}, 1},
        {"a bracket opened inside another: the outer is skipped", QString::fromUtf8("[12[345678]"), {"345678"}, 1},
        {"a bracket inside another, then a real code",
         QString::fromUtf8("[1[2345678] x [999999]"),
         {"2345678", "999999"},
         1},
        {"a name in brackets is skipped", QString::fromUtf8("[北京市财政局]"), {}, 1},
        {"a person's name in brackets is skipped", QString::fromUtf8("人员[张三]，单位[101003]"), {"101003"}, 1},
        {"digits mixed with Chinese are skipped", QString::fromUtf8("[1北京市]"), {}, 1},
        {"an open bracket before a code", QString::fromUtf8("[12345中文[654321]"), {"654321"}, 1},
        {"blanks around the digits are dropped", QString::fromUtf8("单位[ 101003 ]"), {"101003"}, 0},
        {"20 digits are a code", QString::fromUtf8("[10101500000000001234]"), {"10101500000000001234"}, 0},
        {"21 digits are too many", QString::fromUtf8("[101015000000000012345]"), {}, 1},
        {"empty brackets are skipped", QString::fromUtf8("[]"), {}, 1},
        {"no bracket at all", QString::fromUtf8("没有编码的文本\r\n第二行"), {}, 0},
        {"empty text", QString(), {}, 0},
        {"a double-byte character whose second byte is 0x5B is no bracket",
         QString::fromUtf8("单位") + yi + QString::fromUtf8("名[123456]"),
         {"123456"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractedCodes found = extractCodes(c.text);
        EXPECT_EQ(found.codes, c.codes);
        EXPECT_EQ(found.skipped, c.skipped);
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

TEST(CodeExtraction, HighlightsTheCodeAtItsFirstOccurrence)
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
        {"a short code is selected alone", QString::fromUtf8("x[12]\nabc"), "12", "12"},
        {"a 20-digit code whole", QString::fromUtf8("单位[10101500000000001234]"), "10101500000000001234",
         "10101500000000001234"},
        {"before Chinese text", QString::fromUtf8("[12345中文"), "12345", "12345"},
        {"before Chinese text, four digits", QString::fromUtf8("[1234中文"), "1234", "1234"},
        {"a Chinese text looked for", QString::fromUtf8("[北京市财政局]"), QString::fromUtf8("北京市"),
         QString::fromUtf8("北京市")},
        {"at the end of the text", QString::fromUtf8("[1234"), "1234", "1234"},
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
