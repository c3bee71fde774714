// Record-number colours: the rule, and the colour actually painted in every cell state.
#include "GridTestSupport.h"
#include "grid/RecordColor.h"

#include <QHeaderView>
#include <QLineEdit>
#include "Wait.h"

using namespace platform;
using namespace gridtest;

TEST(RecordNumberColor, OddAndAppendingRedEvenBlue)
{
    const QColor red(255, 0, 0), blue(0, 0, 255);
    const std::pair<int, QColor> cases[]
        = {{1, red}, {2, blue}, {3, red}, {4, blue}, {-1, red}, {1001, red}, {1000, blue}};
    for (const auto& [record, colour] : cases)
        EXPECT_EQ(recordNumberColor(record), colour) << record;
}

namespace {

struct Ink {
    int red = 0;
    int blue = 0;
};

// Pixels of clearly red and clearly blue text inside one cell of the painted grid.
Ink inkIn(const QImage& image, const QRect& cell)
{
    Ink ink;
    for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y) {
        for (int x = cell.left() + 2; x < cell.right() - 1; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                ++ink.red;
            if (c.blue() > 180 && c.red() < 90 && c.green() < 90)
                ++ink.blue;
        }
    }
    return ink;
}

} // namespace

TEST_F(GridOnStore, EveryCellIsPaintedInItsRecordColourInEveryState)
{
    addUnits({{"111111", "WWWWWWWW"}, {"222222", "WWWWWWWW"}, {"333333", "WWWWWWWW"}});
    auto q = openQuery();
    show(*q);
    QFont font = m_grid.font();
    font.setPixelSize(16);
    font.setBold(true);
    m_grid.setFont(font);
    m_grid.verticalHeader()->setDefaultSectionSize(26);
    m_grid.setSelectionVisibleWithoutFocus(true);

    struct State {
        const char* name;
        int currentRow; // selected and current
        bool focused;
    };
    const State states[] = {
        {"first row current, focused", 0, true},
        {"second row current, focused", 1, true},
        {"third row current, focused", 2, true},
        {"second row current, no focus", 1, false},
    };
    QLineEdit elsewhere; // takes the focus away from the grid
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        m_grid.setCurrentIndex(m_grid.model()->index(s.currentRow, 1));
        ASSERT_TRUE(m_grid.selectionModel()->isSelected(m_grid.model()->index(s.currentRow, 1)));
        if (s.focused) {
            m_grid.activateWindow();
            m_grid.setFocus();
        } else {
            elsewhere.show();
            elsewhere.activateWindow();
            ASSERT_TRUE(testsupport::waitUntil([&] { return !m_grid.isActiveWindow(); }));
        }
        const QImage image = m_grid.viewport()->grab().toImage();
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 2; ++column) {
                const Ink ink = inkIn(image, m_grid.visualRect(m_grid.model()->index(row, column)));
                const bool odd = row % 2 == 0;
                EXPECT_GT(odd ? ink.red : ink.blue, 20) << "row " << row << " column " << column;
                EXPECT_EQ(odd ? ink.blue : ink.red, 0) << "row " << row << " column " << column;
            }
        }
        elsewhere.hide();
    }

    // The row being appended is record -1: red, where a fourth record would be blue.
    m_grid.activateWindow();
    q->append();
    q->setValue(QStringLiteral("预算单位名称"), QStringLiteral("WWWWWWWW"));
    EXPECT_EQ(m_grid.gridModel()->recordNumberOfRow(3), -1);
    const QImage image = m_grid.viewport()->grab().toImage();
    const Ink ink = inkIn(image, m_grid.visualRect(m_grid.model()->index(3, 1)));
    EXPECT_GT(ink.red, 20);
    EXPECT_EQ(ink.blue, 0);
    q->cancel();
}

TEST_F(GridOnStore, ColouringCanBeSwitchedOff)
{
    addUnits({{"1", "a"}, {"2", "b"}});
    auto q = openQuery();
    show(*q);
    EXPECT_TRUE(m_grid.recordColoring());
    EXPECT_EQ(m_grid.model()->index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 0, 255));
    m_grid.setRecordColoring(false);
    EXPECT_FALSE(m_grid.model()->index(1, 0).data(Qt::ForegroundRole).isValid());
}
