#pragma once

// Checks on what an error box says to its user: the part above "详细信息：" is Chinese, names
// the file or object, and holds no English sentence; the system's own words may follow below.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace testsupport {

// The user's part of a shown message: everything above the system's own words.
inline QString userPart(const QString& shown)
{
    const qsizetype detail = shown.indexOf(QStringLiteral("详细信息："));
    return detail < 0 ? shown : shown.left(detail);
}

// Use as EXPECT_TRUE(isWordedForUser(shown, {file})).
inline ::testing::AssertionResult isWordedForUser(const QString& shown, const QStringList& names)
{
    QString words = userPart(shown).trimmed();
    if (words.isEmpty())
        return ::testing::AssertionFailure() << "nothing for the user in: " << shown.toStdString();
    for (const QString& name : names) {
        if (!words.contains(name))
            return ::testing::AssertionFailure()
                << "does not name " << name.toStdString() << ": " << shown.toStdString();
        words.remove(name);
    }
    const QChar first = words.at(0);
    if (first.script() != QChar::Script_Han && first != QChar(0x201C))
        return ::testing::AssertionFailure() << "does not begin in Chinese: " << shown.toStdString();
    // Three English words in a row make a sentence; a name, a setting or "Excel 97-2003" do not.
    static const QRegularExpression sentence(QStringLiteral("[A-Za-z]{2,}[ ,;:'.]+[A-Za-z]{2,}[ ,;:'.]+[A-Za-z]{2,}"));
    const QRegularExpressionMatch english = sentence.match(words);
    if (english.hasMatch())
        return ::testing::AssertionFailure()
            << "English in the user's words (\"" << english.captured().toStdString() << "\"): " << shown.toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
