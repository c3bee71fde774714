#include "DataGridStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QStyleOptionViewItem>

#include <utility>
#include <vector>

namespace platform {

namespace {

QString applicationStyleName()
{
    QStyle* style = QApplication::style();
    while (auto* proxy = qobject_cast<QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style ? style->name() : QString();
}

} // namespace

DataGridStyle::DataGridStyle()
    : QProxyStyle(applicationStyleName())
{
}

bool DataGridStyle::helpsApplicationStyle()
{
    return applicationStyleName().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

void DataGridStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    if (element == PE_PanelItemViewRow) {
        const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
        if (item && !(item->state & State_Selected) && !(item->features & QStyleOptionViewItem::Alternate))
            return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void DataGridStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                       const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar || !painter || !painter->device()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Each strip is drawn whole into an image of the strip's size, which bounds every line to it
    // (a clip on the given painter would not: the style replaces it for some of its lines), and
    // then set in place. A strip is short enough that an outline drawn across it (two lines along
    // the strip, two across the bar) stays below the engine's threshold.
    const QRect whole = option->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? whole.width() : whole.height();
    const int across = horizontal ? whole.height() : whole.width();
    const qreal ratio = painter->device()->devicePixelRatioF();
    const int stripLength = qMax(MinStripLength, int((ParallelSpans - 1) / (2 * ratio)) - across);
    const QSize stripSize = horizontal ? QSize(stripLength, whole.height()) : QSize(whole.width(), stripLength);
    QImage strip((QSizeF(stripSize) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(ratio);
    QPainter stripPainter(&strip);
    stripPainter.setRenderHints(painter->renderHints());

    // Along the groove and along the slider, away from their ends and from the buttons, the bar
    // is the same wherever it is cut (the style shades them across the bar): a strip there is
    // drawn once, groove or slider, and set in each place it fits.
    auto along = [horizontal](const QRect& r) {
        return horizontal ? std::pair(r.left(), r.right()) : std::pair(r.top(), r.bottom());
    };
    const auto groove = along(subControlRect(control, bar, SC_ScrollBarGroove, widget));
    const QRect sliderRect = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    const auto slider = sliderRect.isValid() ? along(sliderRect) : std::pair(-1, -1);
    std::vector<int> edges = {groove.first, groove.second, slider.first, slider.second};
    for (SubControl button : {SC_ScrollBarAddLine, SC_ScrollBarSubLine}) {
        const QRect r = subControlRect(control, bar, button, widget);
        if (r.isValid())
            edges.insert(edges.end(), {along(r).first, along(r).second});
    }
    constexpr int Guard = 2; // pixels kept clear of an edge the style draws there
    // 0 for a strip of plain groove, 1 of plain slider, -1 for any other.
    auto plainKind = [&](int first, int last) {
        if (first < groove.first || last > groove.second)
            return -1;
        for (int edge : edges) {
            if (edge >= first - Guard && edge <= last + Guard)
                return -1;
        }
        return first > slider.first && last < slider.second ? 1 : 0;
    };
    QImage plain[2];

    for (int start = 0; start < length; start += stripLength) {
        const QPoint at
            = horizontal ? QPoint(whole.left() + start, whole.top()) : QPoint(whole.left(), whole.top() + start);
        const int first = (horizontal ? at.x() : at.y());
        const int kind = plainKind(first, first + stripLength - 1);
        if (kind >= 0 && !plain[kind].isNull()) {
            painter->drawImage(at, plain[kind]);
            continue;
        }
        stripPainter.save();
        stripPainter.setCompositionMode(QPainter::CompositionMode_Source);
        stripPainter.fillRect(QRect(QPoint(0, 0), stripSize), Qt::transparent);
        stripPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        stripPainter.translate(-at);
        QProxyStyle::drawComplexControl(control, option, &stripPainter, widget);
        stripPainter.restore();
        painter->drawImage(at, strip);
        if (kind >= 0)
            plain[kind] = strip.copy();
    }
}

} // namespace platform
