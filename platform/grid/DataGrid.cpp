#include "DataGrid.h"
#include "DataGridDelegate.h"
#include "DataGridModel.h"
#include "data/Query.h"
#include "prompts/Prompts.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

namespace platform {

namespace {

// A light highlight, so the red and blue record colours stay legible on selected cells.
const QColor SelectionColor(204, 228, 247);
constexpr int MinColumnWidth = 40;
constexpr int MaxColumnWidth = 300;
// The fewest rows a query shown here reads when it opens, however small the grid.
constexpr int MinOpenRows = 32;

// The record indicator: each row's section shows one of the markers or nothing. The size of
// every section is that of the widest marker, measured once; the header would otherwise
// measure the first and last hundred rows' texts each time rows arrive.
class RecordIndicatorHeader : public QHeaderView {
public:
    explicit RecordIndicatorHeader(QWidget* parent)
        : QHeaderView(Qt::Vertical, parent)
    {
        // As the table view's own vertical header.
        setSectionsClickable(true);
        setHighlightSections(true);
    }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        if (m_sectionSize.isValid())
            return m_sectionSize;
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.section = logicalIndex;
        QFont bold = font(); // as the header measures its texts
        bold.setBold(true);
        option.fontMetrics = QFontMetrics(bold);
        QSize size(0, 0);
        for (const QString& marker :
             {DataGridModel::CurrentMarker, DataGridModel::EditMarker, DataGridModel::InsertMarker}) {
            option.text = marker;
            size = size.expandedTo(style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this));
        }
        m_sectionSize = size;
        return size;
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_sectionSize = QSize();
        QHeaderView::changeEvent(event);
    }

private:
    mutable QSize m_sectionSize;
};

} // namespace

DataGrid::DataGrid(QWidget* parent)
    : QTableView(parent)
    , m_model(new DataGridModel(this))
{
    setVerticalHeader(new RecordIndicatorHeader(this));
    m_model->setErrorParent(this);
    setModel(m_model);
    m_delegate = new DataGridDelegate(this);
    setItemDelegate(m_delegate);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);
    horizontalHeader()->setVisible(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setVisible(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // The titles skip typographic shaping as the cells do (see DataGridDelegate): only that
    // attribute is set here, so the headers still follow the grid's font otherwise.
    QFont noShaping;
    noShaping.setStyleStrategy(QFont::PreferNoShaping);
    horizontalHeader()->setFont(noShaping);
    verticalHeader()->setFont(noShaping);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("▶")) + 12);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    applyEditTriggers();
    applyPalette();
    // The table view lays out its scroll bars again whenever rows arrive, raising both of their
    // containers each time; a raised container is repainted, and being transparent, so is
    // everything behind it (the frame, the group box, the window). Filling their background
    // makes them opaque, so a new table repaints the scroll bars alone.
    for (const char* name : {"qt_scrollarea_hcontainer", "qt_scrollarea_vcontainer"}) {
        if (QWidget* container = findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
            container->setAutoFillBackground(true);
    }

    connect(this, &QAbstractItemView::clicked, this, &DataGrid::onClicked);
    connect(m_model, &QAbstractItemModel::modelReset, this, &DataGrid::onModelReset);
}

DataGrid::~DataGrid() = default;

void DataGrid::setQuery(Query* query)
{
    if (Query* old = m_model->query()) {
        disconnect(old, nullptr, this, nullptr);
        if (old != query)
            old->setOpenRows(Query::BlockSize);
    }
    m_model->setQuery(query);
    if (query)
        connect(query, &Query::currentChanged, this, &DataGrid::followQuery);
    fitOpenRows();
    onModelReset();
}

void DataGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fitOpenRows();
}

void DataGrid::updateGeometries()
{
    // A query closed to be opened again at once (another table shown) would hide the scroll
    // bars and show them again, laying out and repainting the frame around them: with no
    // columns, the update waits for the event loop, by which time the new rows have usually
    // arrived and made it needless.
    if (m_model->columnCount() == 0) {
        if (!m_geometriesPending) {
            m_geometriesPending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_geometriesPending = false;
                    if (m_model->columnCount() == 0)
                        QTableView::updateGeometries();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    QTableView::updateGeometries();
}

void DataGrid::fitOpenRows()
{
    // The query opens with the rows this grid shows (the partly visible one too), not a whole
    // block: the first screen appears sooner, and the view reads on in blocks as it scrolls.
    Query* q = query();
    if (!q)
        return;
    const int rowHeight = qMax(1, verticalHeader()->defaultSectionSize());
    q->setOpenRows(qBound(MinOpenRows, viewport()->height() / rowHeight + 2, Query::BlockSize));
}

Query* DataGrid::query() const { return m_model->query(); }

void DataGrid::setReadOnly(bool readOnly)
{
    m_model->setReadOnly(readOnly);
    applyEditTriggers();
}

bool DataGrid::isReadOnly() const { return m_model->isReadOnly(); }

void DataGrid::setRecordColoring(bool on) { m_model->setRecordColoring(on); }

bool DataGrid::recordColoring() const { return m_model->recordColoring(); }

void DataGrid::setSelectionVisibleWithoutFocus(bool visible)
{
    m_selectionVisibleWithoutFocus = visible;
    applyPalette();
}

void DataGrid::applyEditTriggers()
{
    setEditTriggers(isReadOnly() ? QAbstractItemView::NoEditTriggers
                                 : QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                            | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

void DataGrid::applyPalette()
{
    QPalette p = palette();
    p.setColor(QPalette::Active, QPalette::Highlight, SelectionColor);
    // Without the focus the selection either keeps its colour or takes the background's.
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               m_selectionVisibleWithoutFocus ? SelectionColor : p.color(QPalette::Inactive, QPalette::Base));
    setPalette(p);
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // The base class first commits an open editor into the row being left.
    QTableView::currentChanged(current, previous);
    Query* q = query();
    if (m_followingQuery || !q || !q->isOpen() || !current.isValid() || current.row() == q->currentIndex())
        return;
    // Moving the query posts a pending edit of the row being left.
    runGuarded(this, [&] { q->moveTo(current.row() + 1); });
    if (q->currentIndex() != current.row()) {
        // The post failed (and was shown): the query keeps the edited row, and so does the
        // view, once the click or key that moved it is finished.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (Query* q = query())
                    followQuery(q->currentIndex());
            },
            Qt::QueuedConnection);
    }
}

void DataGrid::followQuery(int row)
{
    if (row < 0 || row >= m_model->rowCount() || currentIndex().row() == row)
        return;
    if (state() == QAbstractItemView::EditingState) {
        // The query moved under an open editor: its text belongs to a row already left.
        if (QWidget* editor = indexWidget(currentIndex()))
            closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    }
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    const QModelIndex target = m_model->index(row, column);
    m_followingQuery = true;
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    m_followingQuery = false;
    scrollTo(target);
}

void DataGrid::onClicked(const QModelIndex& index)
{
    Query* q = query();
    if (!q || !q->isOpen() || !index.isValid())
        return;
    // Normally the press has moved the query already. A row whose post was just refused is
    // not tried again (the error has been shown once).
    if (q->currentIndex() != index.row() && q->state() == Query::State::Browse)
        runGuarded(this, [&] { q->moveTo(index.row() + 1); });
    if (q->currentIndex() == index.row())
        emit cellClicked(index.column());
}

void DataGrid::onModelReset()
{
    m_delegate->forgetLayouts();
    resizeColumnsToContents();
    for (int c = 0; c < m_model->columnCount(); ++c)
        setColumnWidth(c, qBound(MinColumnWidth, columnWidth(c), MaxColumnWidth));
    if (Query* q = query())
        followQuery(q->currentIndex());
}

void DataGrid::keyReleaseEvent(QKeyEvent* event)
{
    QTableView::keyReleaseEvent(event);
    // A held key repeats its press but is released once, as far as handlers are concerned.
    if (!event->isAutoRepeat())
        emit keyReleased(event->key(), event->modifiers());
}

} // namespace platform
