#pragma once

#include <QProxyStyle>

namespace platform {

// The application's style for a data grid and its scroll bars, with two savings on painting.
//
// A cell's row panel, which the view has the style draw under every cell, is skipped where it
// shows nothing (a row neither selected nor of the alternate colour): working out the colours
// it would have used cost the style more than drawing some cells' text.
//
// A scroll bar is painted in strips across its length.
// Qt's raster engine hands any fill of more than about a hundred spans to worker threads and
// waits for them. The Fusion style draws the edges of a bar's groove and slider as translucent
// lines, one span per pixel, so repainting a wide bar (as a table of other columns changes its
// range) costs a thread hand-over per line: on a busy machine more than drawing all the cells.
// Each strip is drawn whole into an image of the strip's size, which bounds every line to it,
// and set in place: the same operations, on the calling thread. An outline cut at a strip's
// edge can have the pixel where two of its lines meet (a slider's corner) a shade darker.
// A strip of plain groove or plain slider is drawn once and set in every place it fits.
class DataGridStyle : public QProxyStyle {
    Q_OBJECT
public:
    // A style like the application's (its base style, without any proxy of the application's).
    DataGridStyle();

    // Whether the application's style is the one these savings are made for (Fusion, the style
    // of the Linux build).
    static bool helpsApplicationStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // The fewest spans of one fill that the raster engine hands to other threads.
    static constexpr int ParallelSpans = 96;
    // The shortest strip, for a bar too thick to keep a strip's outline below that.
    static constexpr int MinStripLength = 16;
};

} // namespace platform
