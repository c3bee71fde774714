// The grid over a query: columns, an empty result, rows read as the view scrolls, and the
// current row shared by the view and the query.
#include "GridTestSupport.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include "Wait.h"

using namespace platform;
using namespace gridtest;

namespace {

// Titles are read through the model's horizontal header, in column order, so a missing, extra or
// misplaced column shows up as a difference between two lists.
QStringList titles(const DataGrid& grid)
{
    QStringList out;
    for (int c = 0; c < grid.model()->columnCount(); ++c)
        out << grid.model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

} // namespace

TEST_F(GridOnStore, EveryFieldIsAColumnUnderItsName)
{
    // A single row is enough: each statement below returns it once, hence the row count of 1 in
    // every case.
    addUnits({{"100001", "财政局"}});
    struct Case {
        QString sql;
        QStringList titles;
    };
    // Titles follow the field names of the result: the same column reads "id" in the first case
    // and "ID" in the second, and an alias replaces the column's own name.
    const Case cases[] = {
        {storetest::SelectYsdw, {"预算单位编码", "预算单位名称", "id"}},
        {QStringLiteral("select * from ysdw"), {"ID", "预算单位编码", "预算单位名称"}},
        {QStringLiteral("select 预算单位名称 as 名称 from ysdw"), {"名称"}},
    };
    auto q = openQuery();
    show(*q);
    // One query and one grid serve all cases, so each pass also checks that the columns of the
    // previous statement are gone before the new ones appear.
    for (const Case& c : cases) {
        q->setSql(c.sql);
        EXPECT_EQ(m_grid.model()->columnCount(), 0); // a closed query shows nothing
        q->open();
        EXPECT_EQ(titles(m_grid), c.titles);
        EXPECT_EQ(m_grid.model()->rowCount(), 1);
    }
    // The last statement is still open here and selects only the name, so column 0 now holds the
    // name instead of the code.
    EXPECT_EQ(m_grid.model()->index(0, 0).data().toString(), QStringLiteral("财政局"));
}

TEST_F(GridOnStore, AnEmptyResultShowsTitlesAndNoRows)
{
    auto q = openQuery();
    show(*q);
    QSignalSpy clicks(&m_grid, &DataGrid::cellClicked);
    EXPECT_EQ(titles(m_grid), (QStringList{"预算单位编码", "预算单位名称", "id"}));
    EXPECT_EQ(m_grid.model()->rowCount(), 0);
    EXPECT_FALSE(m_grid.viewport()->grab().isNull());
    // With no rows there is no cell under the click and no row to move to or edit. The keys must
    // neither start an edit nor append a record, so the state stays Browse and the record number
    // stays -1.
    QTest::mouseClick(m_grid.viewport(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::keyClick(&m_grid, Qt::Key_Down);
    QTest::keyClick(&m_grid, Qt::Key_F2);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(q->recordNumber(), -1);
    EXPECT_EQ(q->state(), Query::State::Browse);
}

TEST_F(GridOnStore, RowsAreReadAsTheViewScrolls)
{
    constexpr int Total = 10000;
    // The recursive select counts from 1 up to the limit: i = 9999 still passes the test and
    // yields 10000. arg() fills in only %1, leaving printf's %06d for the database.
    m_session->execute(QStringLiteral("insert into ysdw (预算单位编码, 预算单位名称) "
                                      "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                                      "select printf('%06d', i), 'unit ' || i from n")
                           .arg(Total),
                       {});
    auto q = openQuery();
    show(*q);
    DataGridModel* model = m_grid.gridModel();
    // Only the first block is read at open, and showing it reads no more.
    EXPECT_EQ(model->rowCount(), Query::BlockSize);
    EXPECT_TRUE(model->canFetchMore(QModelIndex()));

    m_grid.scrollToBottom();
    EXPECT_TRUE(testsupport::waitUntil([&] { return model->rowCount() == 2 * Query::BlockSize; }));
    // The bottom moves down whenever more rows arrive, so the scroll is repeated. The cap of 100
    // passes turns a model that stops reading into a failed expectation instead of an endless
    // loop.
    for (int i = 0; i < 100 && model->canFetchMore(QModelIndex()); ++i) {
        m_grid.scrollToBottom();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(model->rowCount(), Total);
    EXPECT_FALSE(model->canFetchMore(QModelIndex()));
    EXPECT_EQ(model->index(Total - 1, 0).data().toString(), QStringLiteral("010000"));
    EXPECT_EQ(model->index(Total - 1, 1).data().toString(), QStringLiteral("unit 10000"));
}

TEST_F(GridOnStore, ClicksAndKeysMoveTheQueryAndTheQueryMovesTheView)
{
    addUnits({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}});
    auto q = openQuery();
    show(*q);
    // The record number is taken inside the handler, which proves that the query has already moved
    // when the click is signalled.
    std::vector<std::pair<int, int>> clicked; // column clicked, record number at that moment
    QObject::connect(&m_grid, &DataGrid::cellClicked,
                     [&](int column) { clicked.emplace_back(column, q->recordNumber()); });
    std::vector<std::pair<int, Qt::KeyboardModifiers>> released;
    QObject::connect(&m_grid, &DataGrid::keyReleased,
                     [&](int key, Qt::KeyboardModifiers mods) { released.emplace_back(key, mods); });

    // Rows count from 0 and records from 1: a click on row 2, column 1 must give the pair (1, 3).
    QTest::mouseClick(m_grid.viewport(), Qt::LeftButton, {}, cellCentre(2, 1));
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], std::make_pair(1, 3));
    EXPECT_EQ(q->recordNumber(), 3);

    struct KeyCase {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int record; // the query's record number afterwards
        int column; // the view's current column afterwards
    };
    // The cases build on each other, so their order matters: from record 3, column 1, Down goes to
    // 4, Shift+Up back to 3, Tab only changes the column, and the page keys reach the first and
    // last of the four records.
    const KeyCase keys[] = {
        {Qt::Key_Down, Qt::NoModifier, 4, 1},     {Qt::Key_Up, Qt::ShiftModifier, 3, 1},
        {Qt::Key_Tab, Qt::NoModifier, 3, 2},      {Qt::Key_PageUp, Qt::ControlModifier, 1, 2},
        {Qt::Key_PageDown, Qt::NoModifier, 4, 2},
    };
    for (const KeyCase& k : keys) {
        released.clear();
        QTest::keyPress(&m_grid, k.key, k.mods);
        QTest::keyRelease(&m_grid, k.key, k.mods);
        EXPECT_EQ(q->recordNumber(), k.record) << k.key;
        EXPECT_EQ(m_grid.currentIndex().column(), k.column) << k.key;
        // Held modifiers are released after the key, each with its own signal.
        ASSERT_EQ(released.size(), k.mods == Qt::NoModifier ? 1u : 2u) << k.key;
        // The key comes first, with its modifier still reported as held.
        EXPECT_EQ(released[0].first, k.key);
        EXPECT_EQ(released[0].second, k.mods);
    }

    // The query moved by a handler: the view follows without any click signal.
    q->moveTo(2);
    EXPECT_EQ(m_grid.currentIndex().row(), 1);
    ASSERT_TRUE(q->locate(QStringLiteral("预算单位名称"), QStringLiteral("c")));
    EXPECT_EQ(m_grid.currentIndex().row(), 2);
    EXPECT_EQ(clicked.size(), 1u);
    EXPECT_EQ(q->state(), Query::State::Browse);
}

TEST_F(GridOnStore, TheIndicatorMarksTheCurrentRowAndItsState)
{
    addUnits({{"1", "a"}, {"2", "b"}});
    auto q = openQuery();
    show(*q);
    // The row's state is shown as the text of its vertical header, which is empty for rows that
    // are not current.
    auto marker = [&](int row) { return m_grid.model()->headerData(row, Qt::Vertical).toString(); };
    EXPECT_EQ(marker(0), DataGridModel::CurrentMarker);
    EXPECT_EQ(marker(1), QString());
    q->next();
    EXPECT_EQ(marker(0), QString());
    EXPECT_EQ(marker(1), DataGridModel::CurrentMarker);
    q->edit();
    EXPECT_EQ(marker(1), DataGridModel::EditMarker);
    q->cancel();
    // The appended record takes a row of its own at the end, going from 2 rows to 3, and becomes
    // current. Cancelling removes that row again.
    q->append();
    EXPECT_EQ(m_grid.model()->rowCount(), 3);
    EXPECT_EQ(marker(2), DataGridModel::InsertMarker);
    EXPECT_EQ(m_grid.currentIndex().row(), 2);
    q->cancel();
    EXPECT_EQ(m_grid.model()->rowCount(), 2);
}

TEST_F(GridOnStore, SelectionStaysVisibleWithoutFocusOnlyWhenAsked)
{
    EXPECT_FALSE(m_grid.selectionVisibleWithoutFocus());
    // A copy is kept because the setter below changes the grid's own palette. While the option is
    // off, the inactive highlight equals the base colour, so a selection blends into the
    // background.
    const QPalette hidden = m_grid.palette();
    EXPECT_EQ(hidden.color(QPalette::Inactive, QPalette::Highlight), hidden.color(QPalette::Inactive, QPalette::Base));
    m_grid.setSelectionVisibleWithoutFocus(true);
    const QPalette shown = m_grid.palette();
    EXPECT_EQ(shown.color(QPalette::Inactive, QPalette::Highlight), shown.color(QPalette::Active, QPalette::Highlight));
    // Matching the active highlight would not be enough if that colour were itself the
    // background's.
    EXPECT_NE(shown.color(QPalette::Inactive, QPalette::Highlight), shown.color(QPalette::Inactive, QPalette::Base));
}
