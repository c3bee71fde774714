/*
 * Checks the conversions between Qt strings and GBK bytes: lengths, round trips, the mapping
 * between byte offsets and character indexes, and the choice of encoding for a text file.
 */
#include "text/Gbk.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Gbk, LengthsCountAsciiOneAndChineseTwo)
{
    struct Case {
        const char* text;
        int bytes;
    };
    // The bracketed case has 8 ASCII characters and 2 Chinese ones: 8 + 4 = 12. The last one is a
    // full-width space, which takes two bytes.
    const Case cases[] = {{"", 0}, {"abc", 3}, {"单位", 4}, {"[123456]预算", 12}, {"　", 2}};
    for (const Case& c : cases)
        EXPECT_EQ(gbkLength(QString::fromUtf8(c.text)), c.bytes) << c.text;
}

TEST(Gbk, RoundTripsChineseText)
{
    const QString s = QStringLiteral("无指标单位编码 [610001] 财政局");
    EXPECT_EQ(fromGbk(toGbk(s)), s);
    EXPECT_EQ(toGbk(QStringLiteral("中")), QByteArray("\xD6\xD0"));
}

TEST(Gbk, OffsetsMapToTheSameCharacters)
{
    const QString s = QStringLiteral("单位a[123]");
    // bytes: 单(0,1) 位(2,3) a(4) [(5) 1(6)...
    struct Case {
        int byteOffset;
        int charIndex;
    };
    // Offset 1 is the second byte of the first character and maps to its start. The text has 10
    // bytes and 8 characters, so 10 is the end, and 99 is held there too.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {4, 2}, {5, 3}, {6, 4}, {10, 8}, {99, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(charIndexOfGbkOffset(s, c.byteOffset), c.charIndex) << c.byteOffset;
    EXPECT_EQ(gbkOffsetOfCharIndex(s, 3), 5);
    // A character outside GBK is written as one '?': offsets after it still line up.
    const QString emoji = QStringLiteral("a😀b");
    // The emoji takes two QChars but one byte as '?', so b has index 3 and offset 2.
    EXPECT_EQ(charIndexOfGbkOffset(emoji, 2), 3);
    EXPECT_EQ(gbkOffsetOfCharIndex(emoji, 3), 2);
}

TEST(Gbk, TextFilesAreUtf8WhenValidElseGbk)
{
    const QString s = QStringLiteral("预算单位[610001]");
    EXPECT_EQ(decodeTextFile(s.toUtf8()), s);
    EXPECT_EQ(decodeTextFile(QByteArray("\xEF\xBB\xBF") + s.toUtf8()), s);
    EXPECT_EQ(decodeTextFile(toGbk(s)), s);
    EXPECT_FALSE(isValidUtf8(QByteArray("\xC0\x80"))); // overlong
    EXPECT_FALSE(isValidUtf8(QByteArray("\xE4\xB8"))); // truncated
    EXPECT_TRUE(isValidUtf8(QByteArray("plain ascii")));
}

TEST(Gbk, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(toGbk(QStringLiteral("a😀b")), QByteArray("a?b"));
    EXPECT_FALSE(fromGbk(QByteArray("\xFF")).isEmpty());
}
