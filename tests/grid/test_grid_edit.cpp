// Editing in place: a changed cell is posted to the store when its row is left, a refused
// row stays in edit with the error shown, and a read-only grid does not edit.
#include "GridTestSupport.h"
#include "prompts/Prompts.h"

#include <QApplication>
#include <QLineEdit>
#include "Wait.h"

using namespace platform;
using namespace gridtest;

namespace {

// Opens the editor on the current cell and replaces its text.
QLineEdit* typeIntoCurrentCell(DataGrid& grid, const QString& text)
{
    QTest::keyClick(&grid, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor)
        return nullptr;
    editor->selectAll();
    // Typed as key events carrying their text (Chinese has no key of its own).
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
    return editor;
}

} // namespace

TEST_F(GridOnStore, AnEditedCellIsPostedWhenItsRowIsLeft)
{
    struct Case {
        const char* name;
        std::function<void(GridOnStore&, QLineEdit*)> leaveRow;
    };
    const Case cases[] = {
        {"Enter, then Down",
         [](GridOnStore& t, QLineEdit* editor) {
             QTest::keyClick(editor, Qt::Key_Return);
             EXPECT_EQ(t.storedRows().at(0), QStringLiteral("1|a")); // not yet: the row is not left
             QTest::keyClick(&t.m_grid, Qt::Key_Down);
         }},
        {"Down while editing", [](GridOnStore&, QLineEdit* editor) { QTest::keyClick(editor, Qt::Key_Down); }},
        {"click on another row",
         [](GridOnStore& t, QLineEdit*) {
             QTest::mouseClick(t.m_grid.viewport(), Qt::LeftButton, {}, t.cellCentre(2, 0));
         }},
    };
    addUnits({{"1", "a"}, {"2", "b"}, {"3", "c"}});
    auto q = openQuery();
    show(*q);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_session->execute(QStringLiteral("update ysdw set 预算单位名称 = 'a' where 预算单位编码 = '1'"), {});
        q->open();
        m_grid.setCurrentIndex(m_grid.model()->index(0, 1));
        QLineEdit* editor = typeIntoCurrentCell(m_grid, QStringLiteral("新名称"));
        ASSERT_NE(editor, nullptr);
        c.leaveRow(*this, editor);
        EXPECT_EQ(q->state(), Query::State::Browse);
        EXPECT_NE(m_grid.currentIndex().row(), 0);
        EXPECT_EQ(storedRows(), (QStringList{"1|新名称", "2|b", "3|c"}));
        EXPECT_EQ(m_grid.model()->index(0, 1).data().toString(), QStringLiteral("新名称"));
    }
}

TEST_F(GridOnStore, ARefusedRowStaysInEditWithTheErrorShown)
{
    struct Case {
        const char* name;
        std::function<void(GridOnStore&, QLineEdit*)> leaveRow;
    };
    const Case cases[] = {
        {"Down while editing", [](GridOnStore&, QLineEdit* editor) { QTest::keyClick(editor, Qt::Key_Down); }},
        {"click on another row",
         [](GridOnStore& t, QLineEdit*) {
             QTest::mouseClick(t.m_grid.viewport(), Qt::LeftButton, {}, t.cellCentre(1, 0));
         }},
    };
    addUnits({{"1", "a"}, {"2", "b"}});
    auto q = openQuery();
    show(*q);
    std::vector<int> clicked;
    QObject::connect(&m_grid, &DataGrid::cellClicked, [&](int column) { clicked.push_back(column); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompts prompts;
        q->open();
        clicked.clear();
        m_grid.setCurrentIndex(m_grid.model()->index(0, 1));
        const QString tooLong(30, QChar(0x540d));
        QLineEdit* editor = typeIntoCurrentCell(m_grid, tooLong);
        ASSERT_NE(editor, nullptr);
        c.leaveRow(*this, editor);

        ASSERT_EQ(prompts.errors().size(), 1);
        EXPECT_TRUE(prompts.errors().at(0).contains(QStringLiteral("预算单位名称 holds at most 26 characters")))
            << prompts.errors().at(0).toStdString();
        EXPECT_EQ(q->state(), Query::State::Edit);
        EXPECT_EQ(q->recordNumber(), 1);
        EXPECT_TRUE(testsupport::waitUntil([&] { return m_grid.currentIndex().row() == 0; }));
        EXPECT_TRUE(clicked.empty()); // no click handler runs on a row the query did not reach
        EXPECT_EQ(m_grid.model()->index(0, 1).data().toString(), tooLong); // nothing typed is lost
        EXPECT_EQ(storedRows(), (QStringList{"1|a", "2|b"}));

        // Corrected, the row posts when it is left.
        m_grid.setCurrentIndex(m_grid.model()->index(0, 1));
        editor = typeIntoCurrentCell(m_grid, QStringLiteral("短名"));
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_Down);
        EXPECT_EQ(q->state(), Query::State::Browse);
        EXPECT_EQ(storedRows(), (QStringList{"1|短名", "2|b"}));
        EXPECT_EQ(prompts.errors().size(), 1);
        m_session->execute(QStringLiteral("update ysdw set 预算单位名称 = 'a' where 预算单位编码 = '1'"), {});
    }
}

TEST_F(GridOnStore, AnUnchangedCellDoesNotEditTheRow)
{
    addUnits({{"1", "a"}});
    auto q = openQuery();
    show(*q);
    m_grid.setCurrentIndex(m_grid.model()->index(0, 1));
    QLineEdit* editor = typeIntoCurrentCell(m_grid, QStringLiteral("a"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(q->state(), Query::State::Browse);
}

TEST_F(GridOnStore, AReadOnlyGridDoesNotEdit)
{
    addUnits({{"1", "a"}, {"2", "b"}});
    auto q = openQuery();
    show(*q);
    m_grid.setReadOnly(true);
    EXPECT_TRUE(m_grid.isReadOnly());
    m_grid.setCurrentIndex(m_grid.model()->index(0, 1));
    EXPECT_FALSE(m_grid.model()->flags(m_grid.currentIndex()) & Qt::ItemIsEditable);
    QTest::keyClick(&m_grid, Qt::Key_F2);
    QTest::keyClicks(&m_grid, QStringLiteral("xyz"));
    QTest::mouseDClick(m_grid.viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
    EXPECT_FALSE(m_grid.isEditing());
    EXPECT_FALSE(m_grid.model()->setData(m_grid.currentIndex(), QStringLiteral("z")));
    EXPECT_EQ(q->state(), Query::State::Browse);

    // Switched back, the same cell edits.
    m_grid.setReadOnly(false);
    m_grid.setCurrentIndex(m_grid.model()->index(0, 1));
    ASSERT_NE(typeIntoCurrentCell(m_grid, QStringLiteral("z")), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(storedRows(), (QStringList{"1|z", "2|b"}));
}

TEST_F(GridOnStore, AResultThatCannotBeWrittenIsNotEditable)
{
    addUnits({{"1", "a"}});
    auto q = openQuery(QStringLiteral("select count(*) as n from ysdw"));
    show(*q);
    EXPECT_FALSE(q->isUpdatable());
    EXPECT_FALSE(m_grid.model()->flags(m_grid.model()->index(0, 0)) & Qt::ItemIsEditable);
}
