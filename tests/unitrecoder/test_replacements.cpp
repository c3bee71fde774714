// The entry panel and the replacement list: the Enter chain, the two look-ups, add and advance
// with the proposed new code, the row click, modify in the grid and delete.
#include "helper_window.h"
#include "Wait.h"

#include "text/Gbk.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

using namespace urtest;

namespace {

const QString Incomplete = QString::fromUtf8("信息不全!请检查!");

// Budget units in code order: record numbers 1..5.
const Rows Units = {{"101001", QString::fromUtf8("北京市财政局")},
                    {"101002", QString::fromUtf8("北京市教育局")},
                    {"101003", QString::fromUtf8("北京市文化局")},
                    {"201002", QString::fromUtf8("朝阳区教育局")},
                    {"301001", QString::fromUtf8("海淀区财政局")}};

} // namespace

class Replacements : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Stored in another order than the codes': the list shows them sorted.
        seedStore({Units[3], Units[0], Units[4], Units[2], Units[1]});
        window = openWindow();
        oldCode = child<QLineEdit>(*window, "lbledtjk");
        newCode = child<QLineEdit>(*window, "lbledt1");
        oldName = child<QLineEdit>(*window, "lbl1");
        newName = child<QLineEdit>(*window, "lbl2");
        add = child<QPushButton>(*window, "btn3");
        memo = child<QPlainTextEdit>(*window, "mmo1");
        left = child<platform::DataGrid>(*window, "dbgrdh1");
        right = child<platform::DataGrid>(*window, "dbgrdh2");
    }
    void TearDown() override
    {
        window.reset();
        WindowTest::TearDown();
    }

    void loadReport(const QString& text)
    {
        writeFile(path("report.txt"), platform::toGbk(text));
        prompts->answerFile(path("report.txt"));
        child<QAction>(*window, "A1")->trigger();
    }
    QString highlighted() const { return memo->textCursor().selectedText(); }
    int highlightStart() const { return memo->textCursor().selectionStart(); }

    std::unique_ptr<TForm1> window;
    QLineEdit* oldCode = nullptr;
    QLineEdit* newCode = nullptr;
    QLineEdit* oldName = nullptr;
    QLineEdit* newName = nullptr;
    QPushButton* add = nullptr;
    QPlainTextEdit* memo = nullptr;
    platform::DataGrid* left = nullptr;
    platform::DataGrid* right = nullptr;
};

TEST_F(Replacements, EnterMovesTheFocusAndLeavingAFieldLooksItsCodeUp)
{
    loadReport(QString::fromUtf8("甲[999999]\n乙[101002]\n丙[101003]\n丁[101002]\n"));
    ASSERT_EQ(window->errorCodes(), (QStringList{"999999", "101002", "101003", "101002"}));
    EXPECT_EQ(window->currentCodeIndex(), 0); // 999999 is not a budget unit: nothing found

    // A code in the list: name, grid row, highlight of its first occurrence, index of its first position.
    typeInto(oldCode, "101002");
    QTest::keyClick(oldCode, Qt::Key_Return);
    EXPECT_TRUE(newCode->hasFocus());
    EXPECT_EQ(oldName->text(), QString::fromUtf8("北京市教育局"));
    EXPECT_EQ(window->qry1()->recordNumber(), 2);
    EXPECT_EQ(left->currentIndex().row(), 1);
    EXPECT_EQ(highlighted(), QStringLiteral("101002"));
    EXPECT_EQ(highlightStart(), memo->toPlainText().indexOf("101002"));
    EXPECT_EQ(window->currentCodeIndex(), 1);

    // A code not in the list clears the name the earlier look-up put there; the row, highlight
    // and index stay.
    focus(oldCode);
    typeInto(oldCode, "555555");
    QTest::keyClick(oldCode, Qt::Key_Return);
    EXPECT_TRUE(oldName->text().isEmpty());
    EXPECT_EQ(window->qry1()->recordNumber(), 2);
    EXPECT_EQ(highlighted(), QStringLiteral("101002"));
    EXPECT_EQ(window->currentCodeIndex(), 1);

    // Leaving by Tab looks up too; the look-up compares the whole text as typed.
    typeInto(oldCode, "101003");
    QTest::keyClick(oldCode, Qt::Key_Tab);
    EXPECT_FALSE(oldCode->hasFocus());
    EXPECT_EQ(oldName->text(), QString::fromUtf8("北京市文化局"));
    EXPECT_EQ(window->currentCodeIndex(), 2);
    EXPECT_EQ(window->qry1()->recordNumber(), 3);

    // The new code: name and grid row; no highlight, no index change. Enter goes on to the button.
    typeInto(newCode, "301001");
    QTest::keyClick(newCode, Qt::Key_Return);
    EXPECT_TRUE(add->hasFocus());
    EXPECT_EQ(newName->text(), QString::fromUtf8("海淀区财政局"));
    EXPECT_EQ(window->qry1()->recordNumber(), 5);
    EXPECT_EQ(highlighted(), QStringLiteral("101003"));
    EXPECT_EQ(window->currentCodeIndex(), 2);

    // Keys reach the fields unchanged, none cut (what is no code is refused when the field is left).
    typeInto(oldCode, "ab12345678");
    EXPECT_EQ(oldCode->text(), QStringLiteral("ab12345678"));
    EXPECT_TRUE(prompts->asked().size() == 1u) << "only the file dialog was expected";
}

TEST_F(Replacements, AnUnknownNewCodeWithATypedNameOffersToAddTheUnit)
{
    // Blank name: nothing is asked.
    typeInto(newCode, "401001");
    QTest::keyClick(newCode, Qt::Key_Tab);
    EXPECT_TRUE(prompts->asked().empty());

    // With a name: asked; No keeps the list as it is.
    typeInto(newName, QString::fromUtf8("石景山区财政局"));
    prompts->answerYes(false);
    typeInto(newCode, "401001");
    QTest::keyClick(newCode, Qt::Key_Return);
    ASSERT_EQ(prompts->asked().size(), 1u);
    EXPECT_EQ(prompts->asked()[0].kind, QStringLiteral("yesno"));
    EXPECT_EQ(prompts->asked()[0].text, QString::fromUtf8("添加此预算单位记录吗？"));
    EXPECT_EQ(prompts->asked()[0].caption, QString::fromUtf8("记录添加确认"));
    EXPECT_EQ(budgetUnits(storePath()).size(), 5u);

    // Yes stores the unit at once and shows it in the list.
    prompts->answerYes(true);
    focus(newCode);
    QTest::keyClick(newCode, Qt::Key_Return);
    const Rows stored = budgetUnits(storePath());
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored.back(), (QStringList{"401001", QString::fromUtf8("石景山区财政局")}));
    EXPECT_EQ(gridRows(left).size(), 6u);

    // Now known: leaving the field only looks it up.
    prompts->clear();
    focus(newCode);
    QTest::keyClick(newCode, Qt::Key_Tab);
    EXPECT_TRUE(prompts->asked().empty());
    EXPECT_TRUE(prompts->errors().isEmpty());
}

TEST_F(Replacements, AddSavesAndOffersTheNextCodeWithAProposal)
{
    loadReport(QString::fromUtf8("单位[101003]无指标\n单位[201003]，单位[301009]\n"));
    ASSERT_EQ(window->errorCodes(), (QStringList{"101003", "201003", "301009"}));
    EXPECT_EQ(oldName->text(), QString::fromUtf8("北京市文化局"));

    // The keyboard road: new code, Enter, Space on the button.
    typeInto(newCode, "101001");
    QTest::keyClick(newCode, Qt::Key_Return);
    ASSERT_TRUE(add->hasFocus());
    QTest::keyClick(add, Qt::Key_Space);
    EXPECT_EQ(replacements(storePath()),
              (Rows{{"101003", QString::fromUtf8("北京市文化局"), "101001", QString::fromUtf8("北京市财政局")}}));
    EXPECT_EQ(gridRows(right).size(), 1u);

    // Next code, with its first three digits and "002" proposed, both looked up.
    EXPECT_EQ(window->currentCodeIndex(), 1);
    EXPECT_EQ(oldCode->text(), QStringLiteral("201003"));
    EXPECT_EQ(newCode->text(), QStringLiteral("201002"));
    EXPECT_EQ(newName->text(), QString::fromUtf8("朝阳区教育局"));
    EXPECT_TRUE(oldName->text().isEmpty()); // not a unit: no name of another code
    EXPECT_EQ(highlighted(), QStringLiteral("201003"));
    EXPECT_TRUE(oldCode->hasFocus());

    // The old name may be typed; a click on the button saves.
    typeInto(oldName, QString::fromUtf8("朝阳区文化局"));
    QTest::mouseClick(add, Qt::LeftButton);
    // A proposal that is no unit leaves the new name empty and asks nothing.
    EXPECT_EQ(oldCode->text(), QStringLiteral("301009"));
    EXPECT_EQ(newCode->text(), QStringLiteral("301002"));
    EXPECT_TRUE(newName->text().isEmpty());
    EXPECT_EQ(highlighted(), QStringLiteral("301009"));

    typeInto(newCode, "301001");
    QTest::keyClick(newCode, Qt::Key_Return);
    EXPECT_EQ(newName->text(), QString::fromUtf8("海淀区财政局"));
    QTest::keyClick(add, Qt::Key_Space);

    // After the last code nothing is offered: every code of the report has its replacement.
    EXPECT_TRUE(oldCode->text().isEmpty());
    EXPECT_TRUE(newCode->text().isEmpty());
    EXPECT_TRUE(newName->text().isEmpty());
    const Rows stored = replacements(storePath());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0],
              (QStringList{"101003", QString::fromUtf8("北京市文化局"), "101001", QString::fromUtf8("北京市财政局")}));
    EXPECT_EQ(stored[1],
              (QStringList{"201003", QString::fromUtf8("朝阳区文化局"), "201002", QString::fromUtf8("朝阳区教育局")}));
    EXPECT_EQ(stored[2], (QStringList{"301009", "", "301001", QString::fromUtf8("海淀区财政局")}));
    EXPECT_EQ(gridRows(right).size(), 3u);
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
    EXPECT_EQ(prompts->asked().size(), 1u); // the file dialog only
}

TEST_F(Replacements, AnIncompleteEntryIsRefusedWithItsMessage)
{
    struct Case {
        const char* name;
        QString oldCode, oldName, newCode, newName;
        bool saved;
        QString missing;     // the fields the message names
        const char* focused; // where the focus goes: the first missing field
    };
    const std::vector<Case> cases = {
        {"new code empty", "101003", "x", "", QString::fromUtf8("名称"), false, QString::fromUtf8("替换成此编码"),
         "lbledt1"},
        {"new name blank", "101003", "x", "101001", "  ", false, QString::fromUtf8("新编码的单位名称"), "lbl2"},
        {"old code blank", " ", "x", "101001", QString::fromUtf8("名称"), false, QString::fromUtf8("无指标单位编码"),
         "lbledtjk"},
        {"all three missing", "", "x", "", "", false,
         QString::fromUtf8("无指标单位编码、替换成此编码、新编码的单位名称"), "lbledtjk"},
        {"old name empty is fine", "101003", "", "101001", QString::fromUtf8("名称"), true, QString(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        focus(oldName); // leaving the old-code field looks its code up: before the texts are set
        oldCode->setText(c.oldCode);
        oldName->setText(c.oldName);
        newCode->setText(c.newCode);
        newName->setText(c.newName);
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_EQ(replacements(storePath()).size(), c.saved ? 1u : 0u);
        if (!c.saved) {
            EXPECT_EQ(prompts->messages(),
                      QStringList{Incomplete + QString::fromUtf8("还没有填写：%1。").arg(c.missing)});
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.focused));
        }
    }
    // Values are stored as typed, untrimmed.
    EXPECT_EQ(replacements(storePath()).front(), (QStringList{"101003", "", "101001", QString::fromUtf8("名称")}));
}

TEST_F(Replacements, WithoutAnErrorTextTheAddClearsThePanelForTheNextEntry)
{
    typeInto(oldCode, "101003");
    QTest::keyClick(oldCode, Qt::Key_Return);
    typeInto(newCode, "101001");
    QTest::keyClick(newCode, Qt::Key_Return);
    QTest::keyClick(add, Qt::Key_Space);

    EXPECT_EQ(replacements(storePath()).size(), 1u);
    for (QLineEdit* field : {oldCode, oldName, newCode, newName})
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
    EXPECT_TRUE(oldCode->hasFocus());
    EXPECT_EQ(window->currentCodeIndex(), 0);
    EXPECT_TRUE(prompts->asked().empty());
}

TEST_F(Replacements, AUnitCodeAtTwoConsecutivePositionsIsOfferedOnce)
{
    loadReport(QString::fromUtf8("[101003]\n[101003]\n[555555]\n"));
    ASSERT_EQ(window->errorCodes(), (QStringList{"101003", "101003", "555555"}));
    typeInto(newCode, "101001");
    QTest::keyClick(newCode, Qt::Key_Return);
    QTest::keyClick(add, Qt::Key_Space);
    // The look-up run by the add no longer sends the panel back to the code just replaced.
    EXPECT_EQ(oldCode->text(), QStringLiteral("555555"));
    EXPECT_EQ(window->currentCodeIndex(), 2);
    typeInto(newCode, "101001");
    QTest::keyClick(newCode, Qt::Key_Return);
    QTest::keyClick(add, Qt::Key_Space);
    EXPECT_TRUE(oldCode->text().isEmpty());
    EXPECT_EQ(replacements(storePath()).size(), 2u);
}

TEST_F(Replacements, ARowClickCopiesTheReplacementIntoThePanel)
{
    addReplacements(storePath(),
                    {{"201003", QString::fromUtf8("朝阳区文化局"), "201002", QString::fromUtf8("朝阳区教育局")},
                     {"101003", QString::fromUtf8("北京市文化局"), "101001", QString::fromUtf8("北京市财政局")}});
    window = openWindow();
    oldCode = child<QLineEdit>(*window, "lbledtjk");
    newCode = child<QLineEdit>(*window, "lbledt1");
    oldName = child<QLineEdit>(*window, "lbl1");
    newName = child<QLineEdit>(*window, "lbl2");
    right = child<platform::DataGrid>(*window, "dbgrdh2");
    left = child<platform::DataGrid>(*window, "dbgrdh1");
    ASSERT_EQ(gridRows(right).size(), 2u);
    EXPECT_EQ(gridRows(right)[0][0], QStringLiteral("101003")); // ordered by old code

    clickCell(right, 1, 3);
    EXPECT_EQ(oldCode->text(), QStringLiteral("201003"));
    EXPECT_EQ(oldName->text(), QString::fromUtf8("朝阳区文化局"));
    EXPECT_EQ(newCode->text(), QStringLiteral("201002"));
    EXPECT_EQ(newName->text(), QString::fromUtf8("朝阳区教育局"));
    EXPECT_EQ(window->qry1()->recordNumber(), 1); // no look-up ran
    EXPECT_EQ(window->currentCodeIndex(), 0);

    // A click on a budget unit overwrites the new code and name, without a look-up question.
    clickCell(left, 4, 0);
    EXPECT_EQ(newCode->text(), QStringLiteral("301001"));
    EXPECT_EQ(newName->text(), QString::fromUtf8("海淀区财政局"));

    // Saving the panel edits the row of that old code, once the clerk has seen both rules.
    prompts->answerYes(true);
    QTest::mouseClick(child<QPushButton>(*window, "btn3"), Qt::LeftButton);
    const Rows stored = replacements(storePath());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0],
              (QStringList{"201003", QString::fromUtf8("朝阳区文化局"), "301001", QString::fromUtf8("海淀区财政局")}));
    ASSERT_EQ(prompts->asked().size(), 1u);
    EXPECT_TRUE(prompts->asked()[0].text.contains(QString::fromUtf8("201003 朝阳区文化局 → 201002 朝阳区教育局")))
        << prompts->asked()[0].text.toStdString();
}

TEST_F(Replacements, ModifyMakesTheGridEditableAndDeleteAsksFirst)
{
    addReplacements(storePath(),
                    {{"101003", QString::fromUtf8("北京市文化局"), "101001", QString::fromUtf8("北京市财政局")},
                     {"201003", QString::fromUtf8("朝阳区文化局"), "201002", QString::fromUtf8("朝阳区教育局")}});
    window = openWindow();
    right = child<platform::DataGrid>(*window, "dbgrdh2");
    EXPECT_TRUE(right->isReadOnly());

    child<QAction>(*window, "N6")->trigger();
    EXPECT_FALSE(right->isReadOnly());

    // An edit in place is posted, unchecked, when the row is left.
    const QModelIndex cell = right->model()->index(0, 2);
    right->setCurrentIndex(cell);
    right->edit(cell);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor, right);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "ABCDEFGHIJ");
    QTest::keyClick(editor, Qt::Key_Return);
    clickCell(right, 1, 0);
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return replacements(storePath())[0][2] == QStringLiteral("ABCDEFGHIJ"); }));

    // Delete: No changes nothing; Yes removes the current row from the store.
    auto* remove = child<QAction>(*window, "D3");
    prompts->answerYes(false);
    remove->trigger();
    EXPECT_EQ(replacements(storePath()).size(), 2u);
    ASSERT_EQ(prompts->asked().size(), 1u);
    EXPECT_EQ(prompts->asked()[0].text, QString::fromUtf8("删除此替换条件吗？"));
    EXPECT_EQ(prompts->asked()[0].caption, QString::fromUtf8("记录删除确认"));

    clickCell(right, 1, 0);
    prompts->answerYes(true);
    remove->trigger();
    EXPECT_EQ(replacements(storePath()),
              (Rows{{"101003", QString::fromUtf8("北京市文化局"), "ABCDEFGHIJ", QString::fromUtf8("北京市财政局")}}));
    prompts->answerYes(true);
    remove->trigger();
    EXPECT_TRUE(replacements(storePath()).empty());
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();

    // On an empty list the deletion is refused with the data layer's error.
    prompts->answerYes(true);
    remove->trigger();
    EXPECT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(Replacements, TheRealQuestionBoxWorksWhileTheFieldIsBeingLeft)
{
    // The question of the add-unit command comes up while the focus is leaving the field: with
    // the real message box (a nested event loop) the answer still lands and the focus moves on.
    prompts.reset();
    QString asked;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::Yes)->click();
        } else if (!QApplication::activeWindow()) {
            // What the window manager does when a dialog closes; the offscreen platform does not.
            QApplication::setActiveWindow(window.get());
        }
    });
    answerer.start(20);

    typeInto(newCode, "401001");
    typeInto(newName, QString::fromUtf8("石景山区财政局"));
    focus(newCode);
    QTest::keyClick(newCode, Qt::Key_Return);
    EXPECT_EQ(asked, QString::fromUtf8("添加此预算单位记录吗？"));
    EXPECT_EQ(budgetUnits(storePath()).back(), (QStringList{"401001", QString::fromUtf8("石景山区财政局")}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return add->hasFocus(); }));
}

TEST_F(Replacements, AnEditLeftInTheGridIsKeptWhenTheWindowCloses)
{
    addReplacements(storePath(),
                    {{"101003", QString::fromUtf8("北京市文化局"), "101001", QString::fromUtf8("北京市财政局")}});
    window = openWindow();
    right = child<platform::DataGrid>(*window, "dbgrdh2");
    child<QAction>(*window, "N6")->trigger();

    auto editCell = [&](const QString& text) {
        const QModelIndex cell = right->model()->index(0, 3);
        right->setCurrentIndex(cell);
        right->edit(cell);
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, right);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
    };

    // The editor still open, the row not left: closing keeps the text.
    editCell("ABC");
    EXPECT_TRUE(window->close());
    EXPECT_EQ(replacements(storePath())[0][3], QStringLiteral("ABC"));
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();

    // Text the store refuses (longer than 26 characters): said so; the window stays open once.
    window = openWindow();
    right = child<platform::DataGrid>(*window, "dbgrdh2");
    child<QAction>(*window, "N6")->trigger();
    editCell(QString(27, QLatin1Char('x')));
    EXPECT_FALSE(window->close());
    EXPECT_EQ(prompts->errors().size(), 1);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(replacements(storePath())[0][3], QStringLiteral("ABC"));
}
