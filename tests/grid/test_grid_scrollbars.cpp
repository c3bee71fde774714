// The grid's scroll bars are painted in strips, and its row panels only where they show (see
// DataGridStyle): as the style paints a whole bar, in every state a bar is seen in, but for the
// shade of a pixel or two where outline lines meet; a row panel exactly as the style paints it.
#include "grid/DataGrid.h"
#include "grid/DataGridStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace platform;

TEST(GridScrollBars, PaintedInStripsAsTheStylePaintsThemWhole)
{
    struct Case {
        const char* name;
        Qt::Orientation orientation;
        QSize size;
        int maximum;
        int value;
        int pageStep;
        bool down;
        bool enabled;
    };
    const Case cases[] = {
        {"wide bar at its start", Qt::Horizontal, QSize(745, 14), 5, 0, 7, false, true},
        {"wide bar in the middle", Qt::Horizontal, QSize(745, 14), 40, 17, 7, false, true},
        {"wide bar at its end", Qt::Horizontal, QSize(745, 14), 5, 5, 7, false, true},
        {"slider held down", Qt::Horizontal, QSize(500, 14), 12, 6, 3, true, true},
        {"disabled", Qt::Horizontal, QSize(300, 14), 12, 6, 3, false, false},
        {"exactly two strips", Qt::Horizontal, QSize(66, 14), 3, 1, 2, false, true},
        {"thick bar", Qt::Horizontal, QSize(400, 60), 3, 1, 2, false, true},
        {"shorter than a strip", Qt::Horizontal, QSize(40, 14), 3, 1, 2, false, true},
        {"tall bar", Qt::Vertical, QSize(14, 316), 240, 0, 16, false, true},
        {"tall bar scrolled", Qt::Vertical, QSize(14, 316), 240, 199, 16, false, true},
        {"tall bar held down", Qt::Vertical, QSize(14, 401), 1000, 500, 16, true, true},
    };
    DataGridStyle strips;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = [&](QStyle* style) {
            QScrollBar bar(c.orientation);
            if (style)
                bar.setStyle(style);
            bar.resize(c.size);
            bar.setRange(0, c.maximum);
            bar.setPageStep(c.pageStep);
            bar.setValue(c.value);
            bar.setSliderDown(c.down);
            bar.setEnabled(c.enabled);
            return bar.grab().toImage();
        };
        const QImage whole = image(nullptr);
        const QImage striped = image(&strips);
        ASSERT_FALSE(whole.isNull());
        ASSERT_EQ(whole.size(), striped.size());
        int differing = 0;
        int largest = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                const QColor a = whole.pixelColor(x, y);
                const QColor b = striped.pixelColor(x, y);
                const int difference = std::max(
                    {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
                if (difference > 0) {
                    ++differing;
                    largest = std::max(largest, difference);
                }
            }
        }
        EXPECT_LE(differing, 4);
        EXPECT_LE(largest, 32);
    }
}

TEST(GridScrollBars, TheGridsBarsArePaintedInStrips)
{
    ASSERT_TRUE(DataGridStyle::helpsApplicationStyle()) << "the tests run in the Fusion style";
    DataGrid grid;
    EXPECT_NE(qobject_cast<DataGridStyle*>(grid.horizontalScrollBar()->style()), nullptr);
    EXPECT_NE(qobject_cast<DataGridStyle*>(grid.verticalScrollBar()->style()), nullptr);
}

TEST(GridRowPanels, AreWhatTheStyleDrawsInEveryState)
{
    // The grid's style skips a row panel that shows nothing: each state drawn as the
    // application's style draws it.
    DataGrid grid;
    ASSERT_NE(qobject_cast<DataGridStyle*>(grid.style()), nullptr);
    for (const bool selected : {false, true}) {
        for (const bool alternate : {false, true}) {
            for (const bool active : {false, true}) {
                for (const bool enabled : {false, true}) {
                    SCOPED_TRACE(std::string(selected ? "selected" : "not selected") + (alternate ? ", alternate" : "")
                                 + (active ? ", active" : "") + (enabled ? ", enabled" : ", disabled"));
                    QStyleOptionViewItem option;
                    option.initFrom(grid.viewport());
                    option.rect = QRect(2, 1, 40, 12);
                    option.state = QStyle::State_None;
                    option.state.setFlag(QStyle::State_Selected, selected);
                    option.state.setFlag(QStyle::State_Active, active);
                    option.state.setFlag(QStyle::State_Enabled, enabled);
                    option.features.setFlag(QStyleOptionViewItem::Alternate, alternate);
                    option.palette.setColor(QPalette::AlternateBase, Qt::yellow);
                    auto drawn = [&](const QStyle* style) {
                        QImage image(44, 14, QImage::Format_ARGB32_Premultiplied);
                        image.fill(Qt::transparent);
                        QPainter painter(&image);
                        style->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, &grid);
                        return image;
                    };
                    EXPECT_TRUE(drawn(grid.style()) == drawn(QApplication::style()));
                }
            }
        }
    }
}
