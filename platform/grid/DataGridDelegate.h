#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QStyledItemDelegate>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QTextLayout;

namespace platform {

// Paints a cell's text in the colour its model gives (the record-number colour) in every
// state of the cell: the style would otherwise paint selected text in the highlighted-text
// colour and lose it.
//
// Cells of a DataGridModel are measured and painted here directly, as the style paints a
// plain text item (highlight, text in the cell's margins, elided at the right, focus frame),
// laying each text out at most once: the style's item painting lays out the same text several
// times over, which made a screen of cells cost several milliseconds. A text of characters drawn
// one glyph each (Latin and Chinese text) is not laid out at all: it is measured (sizing the
// columns) from its characters' advances and drawn from their glyphs, each found once per font
// by laying the character out alone. Any other text is laid out, and the layout kept for
// painting it. Other models' cells, and the editor, go through the style as usual.
class DataGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DataGridDelegate(QObject* parent = nullptr);
    ~DataGridDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Drops the kept layouts; the grid calls this when its rows are replaced.
    void forgetLayouts();

    // Called when a cell's text is wider than its column, with the column and the width the
    // text needs (margins included), so the grid can widen the column.
    void setOnTooNarrow(std::function<void(int column, int width)> onTooNarrow)
    {
        m_onTooNarrow = std::move(onTooNarrow);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    struct Laid {
        QString text;
        QFont font;
        std::unique_ptr<QTextLayout> layout;
    };
    // The layout of `text` in `font` for the cell at row, column: the kept one when it is of
    // the same text and font, else a new one, kept.
    const QTextLayout& layoutFor(int row, int column, const QString& text, const QFont& font) const;

    // The natural width a one-line layout of `text` in the cell font gives it.
    qreal textWidth(int row, int column, const QString& text, const QFont& font) const;
    // The advance of a character drawn alone in the cell font; kept.
    qreal advance(char16_t c) const;

    // How a character drawn one glyph by itself is drawn in the cell font: the glyph, the font
    // (an index into m_glyphFonts) that holds it, and how far its ink reaches past its advance
    // (which widens a line that ends with it); font -1 when a layout draws it otherwise.
    struct Glyph {
        quint32 index = 0;
        int font = -2; // -2: not yet looked up
        qreal overhang = 0;
    };
    Glyph glyph(char16_t c) const;
    // Where a line of text in the fonts of `fonts` (a set of m_glyphFonts indexes) has its
    // baseline, and how high it is, as a layout of it gives them; found from `text` the first
    // time, kept.
    struct LineMetrics {
        qreal ascent = 0;
        qreal height = 0;
    };
    // The natural width of a line of `text` drawn from its glyphs, and the fonts they are in;
    // fonts ~0u where a character is not drawn so.
    qreal glyphLineWidth(const QString& text, quint32* fonts) const;
    LineMetrics lineMetrics(quint32 fonts, int row, int column, const QString& text, const QFont& font) const;
    // Draws `text`, whose glyphs are all known, with its left end at `x` and its baseline at `y`.
    void drawGlyphs(QPainter* painter, qreal x, qreal y, const QString& text) const;
    // The view's font, for data: without the typographic shaping (kerning pairs, ligatures)
    // that scripts such as Latin and Chinese do not need, which is most of a text's layout time.
    const QFont& cellFont(const QFont& viewFont) const;

    std::function<void(int, int)> m_onTooNarrow;
    mutable std::unordered_map<quint64, Laid> m_laid;
    mutable QFont m_viewFont;
    mutable QFont m_cellFont;
    mutable bool m_haveCellFont = false;
    // Advances in the cell font (NaN where not yet measured), dropped when the font changes.
    mutable std::optional<QFontMetricsF> m_metrics;
    mutable std::array<qreal, 256> m_latinAdvances;
    mutable QHash<char16_t, qreal> m_advances;
    // Glyphs in the cell font, and the fonts that hold them (the cell font's own and those it
    // falls back on), dropped when the font changes.
    mutable std::array<Glyph, 256> m_latinGlyphs;
    mutable QHash<char16_t, Glyph> m_glyphs;
    mutable std::vector<QRawFont> m_glyphFonts;
    mutable QHash<quint32, LineMetrics> m_lineMetrics;
    mutable QGlyphRun m_run;
};

} // namespace platform
