#include "ScrollBarStripStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionSlider>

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

ScrollBarStripStyle::ScrollBarStripStyle()
    : QProxyStyle(applicationStyleName())
{
}

bool ScrollBarStripStyle::helpsApplicationStyle()
{
    return applicationStyleName().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

void ScrollBarStripStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                             QPainter* painter, const QWidget* widget) const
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

    // Along the groove, away from its ends, the buttons and the slider, the bar is the same
    // wherever it is cut (the groove's shading runs across the bar): such a strip is drawn
    // once and set in each place it fits.
    auto along = [horizontal](const QRect& r) { return horizontal ? std::pair(r.left(), r.right()) : std::pair(r.top(), r.bottom()); };
    const auto groove = along(subControlRect(control, bar, SC_ScrollBarGroove, widget));
    std::vector<std::pair<int, int>> parts;
    for (SubControl part : {SC_ScrollBarSlider, SC_ScrollBarAddLine, SC_ScrollBarSubLine}) {
        const QRect r = subControlRect(control, bar, part, widget);
        if (r.isValid())
            parts.push_back(along(r));
    }
    constexpr int Guard = 2; // pixels kept clear of an edge the style draws there
    auto plainGroove = [&](int first, int last) {
        if (first < groove.first + Guard || last > groove.second - Guard)
            return false;
        for (const auto& [from, to] : parts) {
            if (first <= to + Guard && last >= from - Guard)
                return false;
        }
        return true;
    };
    QImage plain;

    for (int start = 0; start < length; start += stripLength) {
        const QPoint at
            = horizontal ? QPoint(whole.left() + start, whole.top()) : QPoint(whole.left(), whole.top() + start);
        const int first = (horizontal ? at.x() : at.y());
        const bool isPlain = plainGroove(first, first + stripLength - 1);
        if (isPlain && !plain.isNull()) {
            painter->drawImage(at, plain);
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
        if (isPlain)
            plain = strip.copy();
    }
}

} // namespace platform
