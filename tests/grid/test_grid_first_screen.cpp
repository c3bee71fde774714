// What the grid reads to show a query, and how it measures and paints the cells itself:
// sized as the style sizes a text item, numbers to the right, a text too wide for its column
// elided inside the cell.
#include "MemoryBackend.h"
#include "Wait.h"
#include "data/Query.h"
#include "grid/DataGrid.h"
#include "grid/DataGridModel.h"

#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {

std::shared_ptr<testsupport::MemoryTable> table(const QString& name, int rows)
{
    auto t = testsupport::makeMemoryTable(name,
                                          {QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("amount")});
    for (int i = 1; i <= rows; ++i)
        t->addRow({QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("预算单位%1").arg(i), i * 100});
    return t;
}

std::unique_ptr<Query> query(const QString& name)
{
    auto q = std::make_unique<Query>();
    q->setConnectionString(testsupport::memoryConnectionString(name));
    q->setSql(QStringLiteral("select * from ") + name);
    return q;
}

void showGrid(DataGrid& grid, QSize size)
{
    grid.resize(size);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
}

// A table `name` of one text column holding `values`, open in `grid`.
std::unique_ptr<Query> showValues(DataGrid& grid, const QString& name, const QList<QVariant>& values)
{
    auto t = testsupport::makeMemoryTable(name, {QStringLiteral("t")});
    for (const QVariant& value : values)
        t->addRow({value});
    auto q = query(name);
    grid.setQuery(q.get());
    showGrid(grid, QSize(600, 400));
    q->open();
    q->fetchAll();
    return q;
}

// The font a grid draws its cells in, and one line of `layout`'s text laid out in it.
QFont cellFontOf(const QWidget& grid)
{
    QFont font = grid.font();
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}

void layOutLine(QTextLayout& layout)
{
    QTextOption oneLine;
    oneLine.setWrapMode(QTextOption::ManualWrap);
    layout.setTextOption(oneLine);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

int visibleRows(const DataGrid& grid)
{
    return grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize() + 1;
}

} // namespace

TEST(GridFirstScreen, AQueryShownInTheGridOpensWithAScreenfulAndReadsOnAsTheViewScrolls)
{
    auto rows = table(QStringLiteral("big"), 5000);
    for (const QSize size : {QSize(400, 200), QSize(400, 700), QSize(400, 3000)}) {
        SCOPED_TRACE(std::to_string(size.height()) + " pixels high");
        DataGrid grid;
        auto q = query(QStringLiteral("big"));
        grid.setQuery(q.get());
        showGrid(grid, size);
        rows->rowsHandedOut = 0;
        q->open();
        QCoreApplication::processEvents();
        const int read = static_cast<int>(rows->rowsHandedOut);
        // Every visible row, but not a whole block unless the grid shows that many.
        EXPECT_GE(read, std::min(visibleRows(grid), Query::BlockSize));
        EXPECT_LE(read, Query::BlockSize);
        if (size.height() < 1000) {
            EXPECT_LT(read, Query::BlockSize / 2);
        }
        EXPECT_EQ(grid.model()->rowCount(), read);

        grid.scrollToBottom();
        ASSERT_TRUE(testsupport::waitUntil([&] { return q->rowCount() > read; }));
        EXPECT_LE(q->rowCount() - read, Query::BlockSize);
    }
}

TEST(GridFirstScreen, AQueryTakenFromTheGridReadsWholeBlocksAgain)
{
    auto rows = table(QStringLiteral("taken"), 1000);
    DataGrid grid;
    auto q = query(QStringLiteral("taken"));
    grid.setQuery(q.get());
    showGrid(grid, QSize(400, 200));
    EXPECT_LT(q->openRows(), Query::BlockSize);
    grid.setQuery(nullptr);
    EXPECT_EQ(q->openRows(), Query::BlockSize);
    q->open();
    EXPECT_EQ(q->rowCount(), Query::BlockSize);
}

TEST(GridCells, AreSizedAsTheStyleSizesATextItem)
{
    auto t = testsupport::makeMemoryTable(QStringLiteral("texts"), {QStringLiteral("t")});
    const QStringList texts = {QString(),
                               QStringLiteral("0012"),
                               QStringLiteral("BUDGETCORE"),
                               QStringLiteral("预算单位名称很长的一个单位"),
                               QStringLiteral("mixed 中文 123.45"),
                               QStringLiteral("WWWWWWWWWWWWWWWWWWWW")};
    for (const QString& text : texts)
        t->addRow({text.isNull() ? QVariant() : QVariant(text)});
    DataGrid grid;
    auto q = query(QStringLiteral("texts"));
    grid.setQuery(q.get());
    showGrid(grid, QSize(600, 400));
    q->open();

    QStyledItemDelegate styled;
    QStyleOptionViewItem option;
    option.initFrom(grid.viewport());
    option.font = grid.font();
    option.widget = &grid;
    for (int row = 0; row < texts.size(); ++row) {
        SCOPED_TRACE(texts[row].toStdString());
        const QModelIndex index = grid.model()->index(row, 0);
        const int ours = grid.itemDelegate()->sizeHint(option, index).width();
        const int style = styled.sizeHint(option, index).width();
        // Within a pixel or two: the grid's cells skip kerning pairs, which the style applies.
        EXPECT_NEAR(ours, style, 2);
    }
}

TEST(GridCells, AreMeasuredAsWideAsTheirTextIsLaidOut)
{
    // Texts measured from their characters' advances and texts that need a layout (tabs,
    // combining marks, other scripts, other spaces) alike: as wide as a line of the cell font
    // draws them, so that a column sized to them shows them whole and needs no widening.
    const QStringList texts = {QStringLiteral("0012"),
                               QStringLiteral("BUDGETCORE"),
                               QStringLiteral("AVAWAY Ty.,;"),
                               QStringLiteral("预算单位名称很长的一个单位"),
                               QStringLiteral("预算单位12，（第3月）"),
                               QStringLiteral("mixed 中文 123.45"),
                               QStringLiteral("ATTA"), // ink past the last advance
                               QStringLiteral("AT."),
                               QStringLiteral("一个"),
                               QStringLiteral("个 "),
                               QStringLiteral("trailing spaces   "),
                               QStringLiteral("  leading"),
                               QStringLiteral("Ｆｕｌｌ－ｗｉｄｔｈ１２"),
                               QStringLiteral("Ünïcödé äöü ß €"),
                               QStringLiteral("tab\there"),
                               QStringLiteral("e\u0301\u0301 combining"),
                               QStringLiteral("ideographic\u3000space"),
                               QStringLiteral("non\u00A0breaking\u00A0"),
                               QStringLiteral("العربية"),
                               QStringLiteral("\U0001F600 outside the BMP")};
    QList<QVariant> values = {QVariant()};
    for (const QString& text : texts)
        values.append(text);
    DataGrid grid;
    auto q = showValues(grid, QStringLiteral("measured"), values);

    QStyleOptionViewItem option;
    option.initFrom(grid.viewport());
    option.font = grid.font();
    option.widget = &grid;
    const int margins = grid.itemDelegate()->sizeHint(option, grid.model()->index(0, 0)).width();
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        QTextLayout layout(texts[i], cellFontOf(grid));
        layOutLine(layout);
        const int laidOut = int(std::ceil(layout.lineAt(0).naturalTextWidth()));
        EXPECT_EQ(grid.itemDelegate()->sizeHint(option, grid.model()->index(i + 1, 0)).width(), laidOut + margins);
    }
}

TEST(GridCells, ColumnsFitTheRowsOnScreenAndWidenForRowsScrolledIntoView)
{
    // A wide value on screen sizes its column; one read but below the screen does not, until
    // it is scrolled into view.
    auto t = testsupport::makeMemoryTable(QStringLiteral("sizing"), {QStringLiteral("top"), QStringLiteral("below")});
    const QString wide = QStringLiteral("一个很长很长很长的单位名称");
    for (int r = 0; r < 40; ++r)
        t->addRow({r == 1 ? wide : QStringLiteral("x"), r == 25 ? wide : QStringLiteral("y")});
    DataGrid grid;
    auto q = query(QStringLiteral("sizing"));
    grid.setQuery(q.get());
    showGrid(grid, QSize(600, 200));
    q->open();
    QCoreApplication::processEvents();
    ASSERT_GT(q->rowCount(), 25) << "the wide value below the screen was read";
    ASSERT_LT(grid.rowAt(grid.viewport()->height() - 1), 25);
    const int wideWidth = grid.itemDelegate()->sizeHint(QStyleOptionViewItem(), grid.model()->index(1, 0)).width();
    EXPECT_GE(grid.columnWidth(0), wideWidth);
    const int narrow = grid.columnWidth(1);
    EXPECT_LT(narrow, wideWidth);

    grid.scrollTo(grid.model()->index(25, 1));
    grid.viewport()->repaint();
    ASSERT_TRUE(testsupport::waitUntil([&] { return grid.columnWidth(1) > narrow; }));
    EXPECT_GE(grid.columnWidth(1), QFontMetrics(grid.font()).horizontalAdvance(wide));
}

namespace {

// Columns of the image with ink (pixels far from the background) inside `rect`.
QList<int> inkColumns(const QImage& image, const QRect& rect)
{
    const QColor background = image.pixelColor(rect.left() + 1, rect.top() + 1);
    QList<int> columns;
    for (int x = rect.left(); x <= rect.right(); ++x) {
        for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                    + qAbs(c.blue() - background.blue())
                > 150) {
                columns.append(x);
                break;
            }
        }
    }
    return columns;
}

} // namespace

TEST(GridCells, NumbersSitRightTextsLeftAndATooWideTextIsElidedInsideItsCell)
{
    auto t = table(QStringLiteral("paint"), 3);
    t->addRow({QStringLiteral("x"), QStringLiteral("一个很长很长很长很长很长很长的单位名称"), 7});
    DataGrid grid;
    auto q = query(QStringLiteral("paint"));
    grid.setQuery(q.get());
    showGrid(grid, QSize(600, 300));
    q->open();
    grid.setColumnWidth(0, 120);
    grid.setColumnWidth(1, 90); // narrower than the long name
    grid.setColumnWidth(2, 120);
    grid.clearSelection();
    grid.setCurrentIndex(QModelIndex());
    QCoreApplication::processEvents();
    const QImage image = grid.viewport()->grab().toImage();

    auto cell = [&](int row, int column) { return grid.visualRect(grid.model()->index(row, column)); };
    // A text to the left of its cell, a number to the right.
    const QList<int> code = inkColumns(image, cell(0, 0).adjusted(1, 0, -2, 0));
    const QList<int> amount = inkColumns(image, cell(0, 2).adjusted(1, 0, -2, 0));
    ASSERT_FALSE(code.isEmpty());
    ASSERT_FALSE(amount.isEmpty());
    EXPECT_LT(code.first() - cell(0, 0).left(), 10);
    EXPECT_GT(code.last() - cell(0, 0).left(), 20);
    EXPECT_LT(cell(0, 2).right() - amount.last(), 10);
    EXPECT_GT(amount.first() - cell(0, 2).left(), 40);

    // The long name is cut short inside its cell, clear of its right edge, and nothing of it
    // runs on into the next cell (whose number sits at the far right).
    const QRect longCell = cell(3, 1);
    const QList<int> name = inkColumns(image, longCell.adjusted(1, 0, -2, 0));
    ASSERT_FALSE(name.isEmpty());
    EXPECT_GT(name.last(), longCell.left() + longCell.width() / 2);
    EXPECT_LT(name.last(), longCell.right() - 2);
    const QList<int> nextCell = inkColumns(image, QRect(cell(3, 2).left() + 2, longCell.top(), 40, longCell.height()));
    EXPECT_TRUE(nextCell.isEmpty()) << "ink right of the long name's cell";
}

TEST(GridFirstScreen, AClosedQueryLeavesNoScrollingAndAReopenedOneScrollsAgain)
{
    table(QStringLiteral("scrolling"), 2000);
    DataGrid grid;
    auto q = query(QStringLiteral("scrolling"));
    grid.setQuery(q.get());
    showGrid(grid, QSize(160, 200)); // narrower than the columns
    q->open();
    QCoreApplication::processEvents();
    EXPECT_GT(grid.verticalScrollBar()->maximum(), 0);
    EXPECT_GT(grid.horizontalScrollBar()->maximum(), 0);

    q->close();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return grid.verticalScrollBar()->maximum() == 0 && grid.horizontalScrollBar()->maximum() == 0; }));
    // The scroll area hides a bar one event after its range went (a queued call): waited for.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !grid.verticalScrollBar()->isVisible(); }));

    // Closed and opened again at once, as showing another table does.
    q->close();
    q->open();
    QCoreApplication::processEvents();
    EXPECT_GT(grid.verticalScrollBar()->maximum(), 0);
    EXPECT_GT(grid.horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(grid.verticalScrollBar()->isVisible());
}

namespace {

// The window as the screen shows it once it has done all it had to (a few events, some queued
// by others, each possibly late on a busy machine): the same picture twice in a row.
QImage onScreen(QWidget& window)
{
    QImage last;
    for (int i = 0; i < 50; ++i) {
        QTest::qWait(10);
        QImage now = window.screen()->grabWindow(window.winId()).toImage();
        if (!last.isNull() && now == last)
            break;
        last = now;
    }
    return last;
}

} // namespace

TEST(GridPaint, AfterAnotherResultTheScreenIsWhatAWholeRepaintDraws)
{
    // Shapes that show no scroll bar, both, only the vertical one, only the horizontal one.
    struct Shape {
        const char* name;
        int columns;
        int rows;
        int width; // characters per value
    };
    const Shape shapes[] = {{"few", 2, 3, 4}, {"wide", 8, 2000, 10}, {"tall", 2, 2000, 4}, {"long", 9, 4, 14}};
    for (const Shape& shape : shapes) {
        QStringList fields;
        for (int c = 0; c < shape.columns; ++c)
            fields << QStringLiteral("%1_%2").arg(QLatin1String(shape.name)).arg(c);
        auto t = testsupport::makeMemoryTable(QLatin1String(shape.name), fields);
        for (int r = 0; r < shape.rows; ++r) {
            std::vector<QVariant> values;
            for (int c = 0; c < shape.columns; ++c)
                values.emplace_back(QString(shape.width, QLatin1Char('a' + (r + c) % 26)));
            t->addRow(values);
        }
    }

    QWidget window;
    auto* grid = new DataGrid(&window);
    grid->setGeometry(10, 10, 380, 220);
    window.resize(400, 240);
    Query q;
    grid->setQuery(&q);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (const char* name : {"few", "wide", "tall", "wide", "long", "few", "long", "tall", "few", "wide"}) {
        SCOPED_TRACE(name);
        q.setConnectionString(testsupport::memoryConnectionString(QLatin1String(name)));
        q.setSql(QStringLiteral("select * from ") + QLatin1String(name));
        q.open();
        const QImage shown = onScreen(window);
        window.repaint(); // everything drawn afresh
        const QImage whole = onScreen(window);
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(shown == whole) << "parts of the window were left as the previous result drew them";
    }
}

TEST(GridPaint, GridLinesAreWhereTheViewDrawsThem)
{
    // The grid draws its own lines; the view draws them when given a pen style. Both alike, for
    // the whole viewport and for a part of it, scrolled and not.
    auto t = table(QStringLiteral("lines"), 300);
    auto picture = [&](bool viewsLines, QPoint scrolledTo, QRect part) {
        DataGrid grid;
        if (viewsLines)
            grid.setGridStyle(Qt::SolidLine);
        auto q = query(QStringLiteral("lines"));
        grid.setQuery(q.get());
        showGrid(grid, QSize(300, 200));
        q->open();
        QCoreApplication::processEvents();
        grid.horizontalScrollBar()->setValue(scrolledTo.x());
        grid.verticalScrollBar()->setValue(scrolledTo.y());
        grid.clearSelection();
        grid.setCurrentIndex(QModelIndex());
        QCoreApplication::processEvents();
        QImage image(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::magenta);
        grid.viewport()->render(&image, QPoint(), part.isNull() ? QRegion(grid.viewport()->rect()) : QRegion(part),
                                QWidget::RenderFlags());
        return image;
    };
    struct Case {
        const char* name;
        QPoint scrolledTo;
        QRect part;
    };
    const Case cases[] = {{"whole", QPoint(0, 0), QRect()},
                          {"scrolled", QPoint(1, 20), QRect()},
                          {"a part", QPoint(0, 0), QRect(13, 17, 101, 55)},
                          {"a part scrolled", QPoint(1, 5), QRect(40, 3, 200, 31)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage ours = picture(false, c.scrolledTo, c.part);
        const QImage views = picture(true, c.scrolledTo, c.part);
        EXPECT_TRUE(ours == views) << "the grid lines differ from the view's";
    }
}

TEST(GridCells, AreDrawnAsALineOfTheirTextDrawsThem)
{
    // Texts drawn glyph by glyph (Latin, Chinese, their punctuation, full-width forms, mixed)
    // and texts that need a layout alike: the same pixels as a one-line layout of the text in
    // the cell font draws at the cell's text position, for cells of the row's height, taller and
    // too low for the text (clipped), in both record colours.
    const QStringList texts = {QStringLiteral("0012"),
                               QStringLiteral("BUDGETCORE"),
                               QStringLiteral("AVAWAY Ty.,;"),
                               QStringLiteral("预算单位名称很长的一个单位"),
                               QStringLiteral("预算单位12，（第3月）"),
                               QStringLiteral("，（）"),
                               QStringLiteral("第12月"),
                               QStringLiteral("BUDGET"),
                               QStringLiteral("一个"),
                               QStringLiteral("mixed 中文 123.45"),
                               QStringLiteral("trailing spaces   "),
                               QStringLiteral("Ｆｕｌｌ－ｗｉｄｔｈ１２"),
                               QStringLiteral("Ünïcödé äöü ß ×÷ ¥"),
                               QStringLiteral("「引号」、。《书名》"),
                               QStringLiteral("tab\there"),
                               QStringLiteral("e\u0301\u0301 combining"),
                               QStringLiteral("العربية"),
                               QStringLiteral("\U0001F600 outside the BMP")};
    DataGrid grid;
    auto q = showValues(grid, QStringLiteral("drawn"), QList<QVariant>(texts.begin(), texts.end()));
    const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    const auto* model = static_cast<const DataGridModel*>(grid.model());
    for (const int height : {grid.verticalHeader()->defaultSectionSize(), 41, 9}) {
        for (int i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i].toStdString() + ", " + std::to_string(height) + " pixels high");
            const QRect cell(3, 2, 560, height);
            QStyleOptionViewItem option;
            option.initFrom(grid.viewport());
            option.font = grid.font();
            option.widget = &grid;
            option.rect = cell;
            option.state = QStyle::State_Enabled | QStyle::State_Active;
            option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            QImage ours(cell.size() + QSize(6, 4), QImage::Format_ARGB32_Premultiplied);
            ours.fill(Qt::white);
            {
                QPainter painter(&ours);
                grid.itemDelegate()->paint(&painter, option, model->index(i, 0));
            }

            QImage expected(ours.size(), ours.format());
            expected.fill(Qt::white);
            {
                QTextLayout layout(texts[i], cellFontOf(grid));
                layOutLine(layout);
                QPainter painter(&expected);
                painter.setClipRect(cell);
                const QColor color = model->rowColor(i);
                painter.setPen(color.isValid() ? color : option.palette.color(QPalette::Normal, QPalette::Text));
                layout.draw(&painter, QPointF(cell.left() + margin,
                                              std::floor(cell.top() + (height - layout.lineAt(0).height()) / 2)));
            }
            EXPECT_TRUE(ours == expected) << "the cell's text is drawn otherwise than a line of it";
        }
    }
}
