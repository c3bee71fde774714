// One replacement per old code in the store, compared by value: adding a second asks whether
// to replace the first (naming both), two copies cannot both store one, and a store that
// already holds two opens with them marked.
#include "helper_window.h"

#include "ConnectionStrings.h"
#include "ReplacementStore.h"

#include "data/DataError.h"
#include "data/Query.h"

#include <QGroupBox>
#include <QPushButton>
#include <QTest>

using namespace urtest;

namespace {

QString store(const QString& storePath) { return unitrecoder::storeOpenString(storePath, "8056"); }

const Rows Units = {{"104002", QString::fromUtf8("某单位")},
                    {"104005", QString::fromUtf8("某单位")},
                    {"104007", QString::fromUtf8("某单位")},
                    {"104009", QString::fromUtf8("某单位")}};

} // namespace

class ReplacementRules : public WindowTest {
protected:
    void add(TForm1& window, const QString& oldCode, const QString& newCode)
    {
        typeInto(child<QLineEdit>(window, "lbledtjk"), oldCode);
        typeInto(child<QLineEdit>(window, "lbledt1"), newCode);
        typeInto(child<QLineEdit>(window, "lbl2"), QString::fromUtf8("某单位"));
        QTest::mouseClick(child<QPushButton>(window, "btn3"), Qt::LeftButton);
    }
};

TEST_F(ReplacementRules, ASecondRuleForOneCodeAsksBeforeReplacingTheFirst)
{
    // The new codes are budget units: leaving the new-code field asks nothing of its own.
    seedStore(Units);
    auto window = openWindow();
    add(*window, "4010", "104002");
    ASSERT_EQ(replacements(storePath()).size(), 1u);
    EXPECT_TRUE(prompts->asked().empty()) << "a first rule asks nothing";

    // The same code written otherwise (the code fields take 6 characters): asked, naming both; No keeps the first.
    prompts->answerYes(false);
    add(*window, "004010", "104005");
    ASSERT_EQ(prompts->asked().size(), 1u);
    const platform::ScriptedPrompts::Asked asked = prompts->asked().front();
    EXPECT_EQ(asked.caption, QString::fromUtf8("替换确认"));
    EXPECT_TRUE(asked.text.contains(QString::fromUtf8("4010  → 104002"))
                || asked.text.contains(QString::fromUtf8("4010 → 104002")))
        << asked.text.toStdString();
    EXPECT_TRUE(asked.detail.contains(QString::fromUtf8("004010  → 104005"))
                || asked.detail.contains(QString::fromUtf8("004010 → 104005")))
        << asked.detail.toStdString();
    Rows rows = replacements(storePath());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], QStringLiteral("104002"));

    // Yes replaces it: still one row.
    prompts->clear();
    prompts->answerYes(true);
    add(*window, "004010", "104005");
    rows = replacements(storePath());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], QStringLiteral("004010"));
    EXPECT_EQ(rows[0][2], QStringLiteral("104005"));
    // Saving the very same rule again asks nothing.
    prompts->clear();
    add(*window, "004010", "104005");
    EXPECT_TRUE(prompts->asked().empty());
    EXPECT_EQ(replacements(storePath()).size(), 1u);
}

// Two copies on one store: what one saves while the other asks makes the other's save fail,
// saying so, and the store keeps one row for the code.
TEST_F(ReplacementRules, TwoCopiesCannotStoreTwoRulesForOneCode)
{
    seedStore({}, {{"104010", "", "104002", ""}});
    auto window = openWindow();
    prompts->answerYes(true);
    prompts->onAsked = [&](const platform::ScriptedPrompts::Asked& asked) {
        if (asked.caption != QString::fromUtf8("替换确认"))
            return;
        // The other copy, meanwhile: removes the rule and stores its own.
        platform::Query q;
        q.setConnectionString(store(storePath()));
        q.setSql(QStringLiteral("delete from thdwlb"));
        q.execute();
        addReplacements(storePath(), {{"104010", "", "104009", ""}});
    };
    add(*window, "104010", "104005");
    prompts->onAsked = nullptr;
    ASSERT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(prompts->errors().first().contains(QStringLiteral("104010")))
        << prompts->errors().first().toStdString();
    const Rows rows = replacements(storePath());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], QStringLiteral("104009"));

    // The store's own check, without a window: the second of two saves that read the same state loses.
    unitrecoder::ReplacementStore first(store(storePath())), second(store(storePath()));
    const auto seenByBoth = first.rowsFor("555");
    ASSERT_TRUE(seenByBoth.empty());
    first.save({-1, "555", "", "556", ""}, {});
    try {
        second.save({-1, "0555", "", "557", ""}, {});
        ADD_FAILURE() << "stored a second rule";
    } catch (const platform::DataError& e) {
        EXPECT_EQ(e.kind(), platform::DataError::Kind::Duplicate);
    }
    EXPECT_EQ(second.rowsFor("555.0").size(), 1u);
}

TEST_F(ReplacementRules, AStoreHoldingTwoRulesForOneCodeOpensWithThemMarked)
{
    seedStore(Units, {{"104010", "", "104002", ""}, {"0104010", "", "104005", ""}, {"201001", "", "201002", ""}});
    auto window = openWindow();
    EXPECT_TRUE(prompts->errors().isEmpty());
    const QString title = child<QGroupBox>(*window, "grp3")->title();
    EXPECT_TRUE(title.contains(QString::fromUtf8("104010（2 行）"))) << title.toStdString();
    EXPECT_EQ(gridRows(child<platform::DataGrid>(*window, "dbgrdh2")).size(), 3u);
    // Adding the rule anew, with Yes, leaves one row and the mark goes.
    prompts->answerYes(true);
    add(*window, "104010", "104007");
    const Rows rows = replacements(storePath());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(child<QGroupBox>(*window, "grp3")->title(), QString::fromUtf8("替换列表"));
}
