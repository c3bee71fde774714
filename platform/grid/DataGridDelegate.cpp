#include "DataGridDelegate.h"
#include "DataGridModel.h"

#include <QApplication>
#include <QBrush>
#include <QPainter>
#include <QTextLayout>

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

qreal DataGridDelegate::textWidth(int row, int column, const QString& text, const QFont& font) const
{
    // Sizing the columns measures every cell of the first screen, most of which are never laid
    // out otherwise (columns out of view): adding up advances is a fraction of a layout's cost.
    qreal width = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!drawnOneByOne(c))
            return layoutFor(row, column, text, font).lineAt(0).naturalTextWidth();
        width += advance(c);
    }
    return width;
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
        const QTextLayout* layout = &layoutFor(index.row(), index.column(), text, font);
        std::unique_ptr<QTextLayout> elided;
        if (layout->lineAt(0).naturalTextWidth() > textRect.width()) {
            if (m_onTooNarrow)
                m_onTooNarrow(index.column(), int(std::ceil(layout->lineAt(0).naturalTextWidth())) + 2 * margin + 1);
            // Too wide: elided at the right, as the style does.
            elided = std::make_unique<QTextLayout>(QString(), font);
            layOut(*elided, QFontMetrics(font).elidedText(text, option.textElideMode, textRect.width()));
            layout = elided.get();
        }
        const QTextLine line = layout->lineAt(0);
        const qreal width = line.naturalTextWidth();
        const Qt::Alignment horizontal
            = QStyle::visualAlignment(option.direction, alignment) & Qt::AlignHorizontal_Mask;
        qreal x = textRect.left();
        if (horizontal & Qt::AlignRight)
            x = textRect.left() + textRect.width() - width;
        else if (horizontal & Qt::AlignHCenter)
            x = textRect.left() + (textRect.width() - width) / 2;
        qreal y = textRect.top();
        if (alignment & Qt::AlignVCenter)
            y += (textRect.height() - line.height()) / 2;
        else if (alignment & Qt::AlignBottom)
            y += textRect.height() - line.height();
        const bool clipped = width > textRect.width() || line.height() > textRect.height();

        const QPointF at(std::floor(x), std::floor(y));
        if (clipped) {
            painter->save();
            painter->setClipRect(option.rect);
            painter->setPen(color);
            layout->draw(painter, at);
            painter->restore();
        } else {
            const QPen pen = painter->pen();
            painter->setPen(color);
            layout->draw(painter, at);
            painter->setPen(pen);
        }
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
