#pragma once

#include <QProxyStyle>

namespace platform {

// The application's style for a scroll bar, painting the bar in strips across its length.
//
// Qt's raster engine hands any fill of more than about a hundred spans to worker threads and
// waits for them. The Fusion style draws the edges of a bar's groove and slider as translucent
// lines, one span per pixel, so repainting a wide bar (as a table of other columns changes its
// range) costs a thread hand-over per line: on a busy machine more than drawing all the cells.
// Each strip is drawn whole into an image of the strip's size, which bounds every line to it,
// and set in place: the same operations, on the calling thread. An outline cut at a strip's
// edge can have the pixel where two of its lines meet (a slider's corner) a shade darker.
class ScrollBarStripStyle : public QProxyStyle {
    Q_OBJECT
public:
    // A style like the application's (its base style, without any proxy of the application's).
    ScrollBarStripStyle();

    // Whether the application's style draws its bars so (Fusion, the style of the Linux build).
    static bool helpsApplicationStyle();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // The fewest spans of one fill that the raster engine hands to other threads.
    static constexpr int ParallelSpans = 96;
    // The shortest strip, for a bar too thick to keep a strip's outline below that.
    static constexpr int MinStripLength = 16;
};

} // namespace platform
