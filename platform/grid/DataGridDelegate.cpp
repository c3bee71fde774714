#include "DataGridDelegate.h"
#include "DataGridModel.h"

#include <QApplication>
#include <QBrush>
#include <QPainter>
#include <QTextLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

const DataGridModel* gridModelOf(const QModelIndex& index)
{
    return index.isValid() ? qobject_cast<const DataGridModel*>(index.model()) : nullptr;
}

QStyle* styleOf(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

// The style's space between a cell's edge and its text.
int textMargin(const QStyleOptionViewItem& option)
{
    return styleOf(option)->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

QPalette::ColorGroup colorGroup(const QStyleOptionViewItem& option)
{
    if (!(option.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    return (option.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
}

// Texts kept laid out: a few screens of cells. Past that the lot is dropped and starts again.
constexpr std::size_t MaxKeptLayouts = 2048;

// One line of `text`, unbounded, with its glyphs kept for drawing.
void layOut(QTextLayout& layout, const QString& text)
{
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    layout.setText(text);
    layout.setTextOption(textOption);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
}

// Characters that a line of the cell font draws as one glyph each, advancing by that glyph's
// own advance (no shaping, no kerning, no tab stops, no combining): printable Latin-1, Chinese
// characters and their punctuation, full-width forms. Not spaces other than U+0020.
bool drawnOneByOne(char16_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFF && c != 0xAD) || (c >= 0x3001 && c <= 0x303F)
        || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF5E);
}

} // namespace

DataGridDelegate::DataGridDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
    m_latinAdvances.fill(std::nan(""));
}

DataGridDelegate::~DataGridDelegate() = default;

void DataGridDelegate::forgetLayouts() { m_laid.clear(); }

const QTextLayout& DataGridDelegate::layoutFor(int row, int column, const QString& text, const QFont& font) const
{
    const quint64 key = (quint64(quint32(row)) << 32) | quint32(column);
    auto it = m_laid.find(key);
    if (it != m_laid.end() && it->second.text == text && it->second.font == font)
        return *it->second.layout;
    if (it == m_laid.end()) {
        if (m_laid.size() >= MaxKeptLayouts)
            m_laid.clear();
        it = m_laid.emplace(key, Laid()).first;
    }
    Laid& laid = it->second;
    laid.text = text;
    laid.font = font;
    laid.layout = std::make_unique<QTextLayout>(QString(), font);
    layOut(*laid.layout, text);
    return *laid.layout;
}

void DataGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    if (!foreground.canConvert<QBrush>())
        return;
    const QColor color = foreground.value<QBrush>().color();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        option->palette.setColor(group, QPalette::Text, color);
        option->palette.setColor(group, QPalette::HighlightedText, color);
    }
}

const QFont& DataGridDelegate::cellFont(const QFont& viewFont) const
{
    if (!m_haveCellFont || !(m_viewFont == viewFont)) {
        m_haveCellFont = true;
        m_viewFont = viewFont;
        m_cellFont = viewFont;
        m_cellFont.setStyleStrategy(QFont::StyleStrategy(viewFont.styleStrategy() | QFont::PreferNoShaping));
        m_metrics.reset();
        m_latinAdvances.fill(std::nan(""));
        m_advances.clear();
        m_latinGlyphs.fill(Glyph());
        m_glyphs.clear();
        m_glyphFonts.clear();
        m_lineMetrics.clear();
    }
    return m_cellFont;
}

qreal DataGridDelegate::advance(char16_t c) const
{
    if (!m_metrics)
        m_metrics.emplace(m_cellFont);
    if (c < m_latinAdvances.size()) {
        qreal& kept = m_latinAdvances[c];
        if (std::isnan(kept))
            kept = m_metrics->horizontalAdvance(QChar(c));
        return kept;
    }
    auto it = m_advances.constFind(c);
    if (it == m_advances.constEnd())
        it = m_advances.insert(c, m_metrics->horizontalAdvance(QChar(c)));
    return *it;
}

DataGridDelegate::Glyph DataGridDelegate::glyph(char16_t c) const
{
    Glyph* kept;
    if (c < m_latinGlyphs.size()) {
        kept = &m_latinGlyphs[c];
    } else {
        auto it = m_glyphs.find(c);
        if (it == m_glyphs.end())
            it = m_glyphs.insert(c, Glyph());
        kept = &*it;
    }
    if (kept->font != -2)
        return *kept;
    kept->font = -1;
    // The character laid out alone: drawn from its glyph only where that is one glyph of one
    // font set at the line's start. A line is as wide as its glyphs' advances and what its last
    // glyph's ink reaches beyond its own (the glyph's overhang).
    QTextLayout layout(QString(), m_cellFont);
    layOut(layout, QString(QChar(c)));
    const QList<QGlyphRun> runs = layout.glyphRuns();
    const qreal overhang = layout.lineAt(0).naturalTextWidth() - advance(c);
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1 || runs[0].positions().at(0).x() != 0 || overhang < 0)
        return *kept;
    const QRawFont font = runs[0].rawFont();
    auto at = std::find(m_glyphFonts.begin(), m_glyphFonts.end(), font);
    if (at == m_glyphFonts.end()) {
        if (m_glyphFonts.size() >= 32) // a set of fonts is kept in 32 bits
            return *kept;
        at = m_glyphFonts.insert(m_glyphFonts.end(), font);
    }
    kept->index = runs[0].glyphIndexes().at(0);
    kept->overhang = overhang;
    kept->font = int(at - m_glyphFonts.begin());
    return *kept;
}

DataGridDelegate::LineMetrics DataGridDelegate::lineMetrics(quint32 fonts, int row, int column, const QString& text,
                                                            const QFont& font) const
{
    // A line's height and baseline come from the fonts its glyphs are drawn in.
    auto it = m_lineMetrics.constFind(fonts);
    if (it == m_lineMetrics.constEnd()) {
        const QTextLine line = layoutFor(row, column, text, font).lineAt(0);
        it = m_lineMetrics.insert(fonts, LineMetrics{line.ascent(), line.height()});
    }
    return *it;
}

void DataGridDelegate::drawGlyphs(QPainter* painter, qreal x, qreal y, const QString& text) const
{
    // One run per font, the glyphs set side by side by their advances, as a line lays them.
    QVarLengthArray<quint32, 64> indexes;
    QVarLengthArray<QPointF, 64> positions;
    int runFont = -1;
    qreal runStart = x; // where the run being gathered starts
    qreal pen = x;      // where the next glyph goes
    auto flush = [&] {
        if (indexes.isEmpty())
            return;
        m_run.setRawFont(m_glyphFonts[runFont]);
        m_run.setRawData(indexes.constData(), positions.constData(), int(indexes.size()));
        painter->drawGlyphRun(QPointF(runStart, y), m_run);
        indexes.clear();
        positions.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const Glyph g = glyph(c);
        if (g.font != runFont) {
            flush();
            runFont = g.font;
            runStart = pen;
        }
        indexes.append(g.index);
        positions.append(QPointF(pen - runStart, 0));
        pen += advance(c);
    }
    flush();
}

qreal DataGridDelegate::textWidth(int row, int column, const QString& text, const QFont& font) const
{
    // Sizing the columns measures every cell of the first screen, most of which are never laid
    // out otherwise (columns out of view): adding up advances is a fraction of a layout's cost.
    quint32 fonts = 0;
    const qreal width = glyphLineWidth(text, &fonts);
    return fonts == ~0u ? layoutFor(row, column, text, font).lineAt(0).naturalTextWidth() : width;
}

qreal DataGridDelegate::glyphLineWidth(const QString& text, quint32* fonts) const
{
    *fonts = 0;
    qreal width = 0;
    Glyph last;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!drawnOneByOne(c) || (last = glyph(c)).font < 0) {
            *fonts = ~0u;
            return 0;
        }
        *fonts |= 1u << last.font;
        width += advance(c);
    }
    return width + last.overhang;
}

QSize DataGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const DataGridModel* model = gridModelOf(index);
    if (!model)
        return QStyledItemDelegate::sizeHint(option, index);
    const QString text = model->cellText(index.row(), index.column());
    const QFont& font = cellFont(option.font);
    const qreal width = text.isEmpty() ? 0 : textWidth(index.row(), index.column(), text, font);
    return QSize(int(std::ceil(width)) + 2 * textMargin(option), int(std::ceil(QFontMetricsF(font).height())));
}

void DataGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const DataGridModel* model = gridModelOf(index);
    if (!model) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QPalette::ColorGroup group = colorGroup(option);
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));

    const QString text = model->cellText(index.row(), index.column());
    if (!text.isEmpty()) {
        QColor color = model->rowColor(index.row());
        if (!color.isValid())
            color = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        const int margin = textMargin(option);
        const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
        const Qt::Alignment alignment = model->cellAlignment(index.row(), index.column());

        const QFont& font = cellFont(option.font);
        // The text drawn from its characters' glyphs where it fits and each is one glyph, else
        // from a layout of it (elided at the right where too wide, as the style does).
        quint32 fonts = 0;
        qreal width = glyphLineWidth(text, &fonts);
        const QTextLayout* layout = nullptr;
        std::unique_ptr<QTextLayout> elided;
        if (fonts == ~0u) {
            layout = &layoutFor(index.row(), index.column(), text, font);
            width = layout->lineAt(0).naturalTextWidth();
        }
        if (width > textRect.width()) {
            if (m_onTooNarrow)
                m_onTooNarrow(index.column(), int(std::ceil(width)) + 2 * margin + 1);
            elided = std::make_unique<QTextLayout>(QString(), font);
            layOut(*elided, QFontMetrics(font).elidedText(text, option.textElideMode, textRect.width()));
            layout = elided.get();
            width = layout->lineAt(0).naturalTextWidth();
        }
        LineMetrics metrics;
        if (layout) {
            metrics = LineMetrics{layout->lineAt(0).ascent(), layout->lineAt(0).height()};
        } else {
            metrics = lineMetrics(fonts, index.row(), index.column(), text, font);
        }
        const Qt::Alignment horizontal
            = QStyle::visualAlignment(option.direction, alignment) & Qt::AlignHorizontal_Mask;
        qreal x = textRect.left();
        if (horizontal & Qt::AlignRight)
            x = textRect.left() + textRect.width() - width;
        else if (horizontal & Qt::AlignHCenter)
            x = textRect.left() + (textRect.width() - width) / 2;
        qreal y = textRect.top();
        if (alignment & Qt::AlignVCenter)
            y += (textRect.height() - metrics.height) / 2;
        else if (alignment & Qt::AlignBottom)
            y += textRect.height() - metrics.height;
        const bool clipped = width > textRect.width() || metrics.height > textRect.height();

        const QPointF at(std::floor(x), std::floor(y));
        const QPen pen = painter->pen();
        if (clipped) {
            painter->save();
            painter->setClipRect(option.rect);
        }
        painter->setPen(color);
        if (layout)
            layout->draw(painter, at);
        else
            drawGlyphs(painter, at.x(), at.y() + metrics.ascent, text);
        if (clipped)
            painter->restore();
        else
            painter->setPen(pen);
    }

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
        styleOf(option)->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
    }
}

} // namespace platform
