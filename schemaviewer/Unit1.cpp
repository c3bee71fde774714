#include "Unit1.h"
#include "ui_Unit1.h"

#include "BrowserSql.h"
#include "ExportChoice.h"
#include "ExportProgressWindow.h"
#include "ExportWorker.h"
#include "RowCount.h"
#include "main.h"
#include "data/Backend.h"
#include "data/Connection.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "grid/DataGrid.h"
#include "prompts/FailureText.h"
#include "prompts/Prompts.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionGroupBox>
#include <QTimer>

#include <tuple>

TForm1* Form1 = nullptr;
std::atomic<bool> ExportIdle{false};
QString StoreFileName;

namespace {

const QString UserField = QStringLiteral("用户");
const QString TableField = QStringLiteral("用户表");
const QString EntryField = QStringLiteral("常用数据表");

// Page Up, Page Down, Up, Down and Tab re-run a list's click handler; Shift+Tab arrives
// as Backtab and counts as Tab.
bool reselectsList(int key)
{
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        return false;
    }
}

// How often the progress label follows the worker.
constexpr int ProgressPollMs = 50;
// A pause in typing after which a list filter is applied.
constexpr int FilterDelayMs = 300;
// How long the rows box keeps its last picture while a table opens (below what people notice).
constexpr int RowsPaintHoldMs = 100;
// Read at once for the column information: more than any table has columns (Oracle 1,000).
constexpr int ColumnInfoRows = 2000;

const QString DesignCaption = QStringLiteral("数据表");

// The strip at the top of a group box where its title is drawn, the whole width of the box.
QRect captionStrip(const QGroupBox* box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    return QRect(0, 0, box->width(), label.bottom() + 1);
}

// Holds a flag up for as long as it lives.
class HoldRowsStatus {
public:
    explicit HoldRowsStatus(bool& held)
        : m_held(held)
        , m_was(held)
    {
        m_held = true;
    }
    ~HoldRowsStatus() { m_held = m_was; }
    HoldRowsStatus(const HoldRowsStatus&) = delete;
    HoldRowsStatus& operator=(const HoldRowsStatus&) = delete;

private:
    bool& m_held;
    bool m_was;
};

QString rowNumber(qint64 n) { return QLocale(QLocale::Chinese, QLocale::China).toString(n); }

// Under the window's own headline, which names the table.
QString messageOf(const std::exception& e) { return platform::failureReason(e); }

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
    , qry1(new platform::Query(this))
    , qry2(new platform::Query(this))
    , qry3(new platform::Query(this))
    , con1(new platform::Connection(this))
    , qry4(new platform::Query(this))
    , m_ui(new Ui::TForm1)
{
    m_ui->setupUi(this);
    keepCaptionsClear();
    setUpGrids();
    setUpConditionBar();
    setUpMenus();
    // Names of tables and files reach these labels: plain text, never markup.
    m_ui->lbl1->setTextFormat(Qt::PlainText);
    m_ui->lblRows->setTextFormat(Qt::RichText);
    m_ui->lblRows->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(m_ui->lblRows, &QLabel::linkActivated, this, &TForm1::onRowsLink);
    setUpRowsStatusLine();

    // The filters narrow their lists a moment after the typing stops, or at once on Enter,
    // which also takes the focus on to the list.
    const std::tuple<QLineEdit*, platform::DataGrid*, QTimer**, void (TForm1::*)()> filters[]
        = {{m_ui->userFilter, m_ui->dbgrdh1, &m_userFilterTimer, &TForm1::applyUserFilter},
           {m_ui->tableFilter, m_ui->dbgrdh2, &m_tableFilterTimer, &TForm1::applyTableFilter}};
    for (const auto& [edit, grid, timer, apply] : filters) {
        *timer = new QTimer(this);
        (*timer)->setSingleShot(true);
        (*timer)->setInterval(FilterDelayMs);
        connect(*timer, &QTimer::timeout, this, apply);
        connect(edit, &QLineEdit::textChanged, *timer, qOverload<>(&QTimer::start));
        connect(edit, &QLineEdit::returnPressed, this, [this, timer = *timer, apply = apply, grid = grid] {
            timer->stop();
            (this->*apply)();
            grid->setFocus(Qt::OtherFocusReason);
        });
    }

    // The frequent list's own key is the store's business, not the user's.
    connect(qry3, &platform::Query::opened, this, &TForm1::hideFrequentKey);

    // The tables list names the owner it was read for.
    connect(qry2, &platform::Query::opened, this, &TForm1::showTablesOwner);
    connect(qry2, &platform::Query::closed, this, &TForm1::showTablesOwner);

    // The row status follows the rows as they are read.
    connect(qry4, &platform::Query::opened, this, &TForm1::updateRowsStatus);
    connect(qry4, &platform::Query::closed, this, &TForm1::updateRowsStatus);
    connect(qry4, &platform::Query::rowsAdded, this, &TForm1::updateRowsStatus);
    connect(qry4, &platform::Query::readFailed, this, &TForm1::updateRowsStatus);
    connect(qry4, &platform::Query::backgroundFinished, this, &TForm1::updateRowsStatus);
    connect(m_ui->dbgrdh4, &platform::DataGrid::readingChanged, this, &TForm1::updateRowsStatus);
    // The rows are read on the query's own thread, so the window answers while a large or slow
    // table opens, sorts or is read to the end.
    qry4->setReadsInBackground(true);
    connect(qry4, &platform::Query::opened, this, &TForm1::rowsOpened);
    connect(qry4, &platform::Query::openFailed, this, &TForm1::rowsOpenFailed);
    connect(qry4, &platform::Query::backgroundFinished, this, &TForm1::releaseRowsPaint);
    m_rowsPaintHold = new QTimer(this);
    m_rowsPaintHold->setSingleShot(true);
    m_rowsPaintHold->setInterval(RowsPaintHoldMs);
    connect(m_rowsPaintHold, &QTimer::timeout, this, &TForm1::releaseRowsPaint);
    // Esc stops opening, sorting or reading the rows wherever the focus is in the window.
    m_stopReading = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_stopReading->setEnabled(false);
    connect(m_stopReading, &QShortcut::activated, this, &TForm1::stopRows);

    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(ProgressPollMs);
    connect(m_progressTimer, &QTimer::timeout, this, &TForm1::pollExportProgress);

    // Shutting down by quitting the event loop never destroys a leaked window; stop the
    // export there too, so no worker runs while the process tears down.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &TForm1::stopExport);

    if (!Form1)
        Form1 = this;
    FormCreate();
}

TForm1::~TForm1()
{
    stopExport();
    m_count.reset();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::keepCaptionsClear()
{
    // A caption is as tall as its tallest glyph: with Chinese characters from a fallback font
    // the line is taller than the form allows for, and the widgets below would cover the
    // underscores and descenders of a table's name. The contents start clear of it.
    for (QGroupBox* box : {m_ui->grp1, m_ui->grp2, m_ui->grp3, m_ui->grp4}) {
        QLayout* layout = box->layout();
        if (!layout)
            continue;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        QMargins margins = layout->contentsMargins();
        if (margins.top() <= label.bottom()) {
            margins.setTop(label.bottom() + 1);
            layout->setContentsMargins(margins);
        }
    }
}

namespace {

// A line that holds one label across its whole width, outside any layout.
class StatusLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            child->setGeometry(rect());
    }
};

} // namespace

// The row status changes with every block read. It gets a line of its own, one text line high,
// outside the layouts: a new text then repaints the label alone instead of laying out the whole
// window again (a marked-up label is costly to measure), and a long text is cut at the edge, the
// whole of it in the tooltip, instead of widening the window.
void TForm1::setUpRowsStatusLine()
{
    QLabel* label = m_ui->lblRows;
    auto* layout = qobject_cast<QBoxLayout*>(m_ui->grp1->layout());
    const int at = layout ? layout->indexOf(label) : -1;
    if (at < 0)
        return;
    auto* line = new StatusLine(m_ui->grp1);
    line->setObjectName(QStringLiteral("rowsStatusLine"));
    label->setText(QStringLiteral("已读 0 行"));
    line->setFixedHeight(label->sizeHint().height());
    label->clear();
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->removeWidget(label);
    label->setParent(line);
    layout->insertWidget(at, line);
    m_rowsStatusLine = line;
}

void TForm1::setUpGrids()
{
    // The boxes' layouts place the grids by the form's pixel offsets, whatever room the style
    // gives a box's title.
    for (QGroupBox* box : {m_ui->grp1, m_ui->grp2, m_ui->grp3, m_ui->grp4})
        box->setAttribute(Qt::WA_LayoutOnEntireRect);

    const std::pair<platform::DataGrid*, platform::Query*> bindings[]
        = {{m_ui->dbgrdh1, qry1}, {m_ui->dbgrdh2, qry2}, {m_ui->dbgrdh3, qry3}, {m_ui->dbgrdh4, qry4}};
    for (const auto& [grid, query] : bindings) {
        grid->setQuery(query);
        grid->setReadOnly(true);
        // The three lists keep their selection visible without the focus; the row grid not.
        grid->setSelectionVisibleWithoutFocus(grid != m_ui->dbgrdh4);
        // Column widths follow the rows in view, not every row read so far: opening a large
        // table must not measure a whole block of cells before the first screen shows.
        grid->horizontalHeader()->setResizeContentsPrecision(0);
    }
    // The rows: cells and rows selected for copying; a click on a column heading sorts.
    m_ui->dbgrdh4->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(m_ui->dbgrdh4->horizontalHeader(), &QHeaderView::sectionClicked, this, &TForm1::sortRowsBy);

    connect(m_ui->dbgrdh1, &platform::DataGrid::cellClicked, this, &TForm1::dbgrdh1CellClick);
    connect(m_ui->dbgrdh2, &platform::DataGrid::cellClicked, this, &TForm1::dbgrdh2CellClick);
    connect(m_ui->dbgrdh3, &platform::DataGrid::cellClicked, this, &TForm1::dbgrdh3CellClick);
    connect(m_ui->dbgrdh1, &platform::DataGrid::keyReleased, this, &TForm1::dbgrdh1KeyUp);
    connect(m_ui->dbgrdh2, &platform::DataGrid::keyReleased, this, &TForm1::dbgrdh2KeyUp);
    connect(m_ui->dbgrdh3, &platform::DataGrid::keyReleased, this, &TForm1::dbgrdh3KeyUp);
}

void TForm1::setUpMenus()
{
    m_pm2 = new QMenu(this);
    m_pm2->setObjectName(QStringLiteral("pm2"));
    m_pm2->addAction(m_ui->N2);
    m_pm3 = new QMenu(this);
    m_pm3->setObjectName(QStringLiteral("pm3"));
    m_pm3->addAction(m_ui->N3);
    m_pm4 = new QMenu(this);
    m_pm4->setObjectName(QStringLiteral("pm4"));
    m_pm4->addAction(m_ui->S1);
    m_copyAction = new QAction(QStringLiteral("复制(&C)"), this);
    m_copyAction->setObjectName(QStringLiteral("copyAction"));
    // The key the grid answers itself, shown in the menu, never taken from a filter's text box.
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_copyAction, &QAction::triggered, this, [this] { m_ui->dbgrdh4->copySelection(false); });
    m_copyWithHeadingsAction = new QAction(QStringLiteral("复制（含列标题）(&H)"), this);
    m_copyWithHeadingsAction->setObjectName(QStringLiteral("copyWithHeadingsAction"));
    connect(m_copyWithHeadingsAction, &QAction::triggered, this, [this] { m_ui->dbgrdh4->copySelection(true); });
    m_pm4->addAction(m_copyAction);
    m_pm4->addAction(m_copyWithHeadingsAction);
    m_columnInfoAction = new QAction(QStringLiteral("列信息(&I)"), this);
    m_columnInfoAction->setObjectName(QStringLiteral("columnInfoAction"));
    connect(m_columnInfoAction, &QAction::triggered, this, &TForm1::showColumnInfo);
    m_pm4->addAction(m_columnInfoAction);
    m_countAction = new QAction(QStringLiteral("统计行数(&N)"), this);
    m_countAction->setObjectName(QStringLiteral("countRowsAction"));
    m_pm4->addAction(m_countAction);
    connect(m_countAction, &QAction::triggered, this, &TForm1::countRows);

    m_reconnectAction = new QAction(QStringLiteral("重新连接(&R)"), this);
    m_reconnectAction->setObjectName(QStringLiteral("reconnectAction"));
    connect(m_reconnectAction, &QAction::triggered, this, [this] { reconnect(); });
    for (QMenu* menu : {m_pm2, m_pm3, m_pm4}) {
        menu->addSeparator();
        menu->addAction(m_reconnectAction);
    }

    connect(m_ui->N2, &QAction::triggered, this, &TForm1::N2Click);
    connect(m_ui->N3, &QAction::triggered, this, &TForm1::N3Click);
    connect(m_ui->S1, &QAction::triggered, this, &TForm1::S1Click);

    // The same commands on a menu bar, where a new user finds them without knowing which
    // box border to right-click.
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menuBar"));
    QMenu* frequentMenu = m_menuBar->addMenu(QStringLiteral("常用数据表(&F)"));
    frequentMenu->setObjectName(QStringLiteral("frequentMenu"));
    frequentMenu->addAction(m_ui->N2);
    frequentMenu->addAction(m_ui->N3);
    QMenu* tableMenu = m_menuBar->addMenu(QStringLiteral("数据表(&T)"));
    tableMenu->setObjectName(QStringLiteral("tableMenu"));
    tableMenu->addAction(m_ui->S1);
    tableMenu->addAction(m_copyAction);
    tableMenu->addAction(m_copyWithHeadingsAction);
    tableMenu->addAction(m_columnInfoAction);
    tableMenu->addAction(m_countAction);
    QMenu* connectionMenu = m_menuBar->addMenu(QStringLiteral("连接(&C)"));
    connectionMenu->setObjectName(QStringLiteral("connectionMenu"));
    connectionMenu->addAction(m_reconnectAction);
    m_ui->windowLayout->setMenuBar(m_menuBar);

    // The menus belong to the group boxes. A grid has no menu of its own, so its
    // context-menu event is ignored and reaches the group box around it.
    const std::pair<QGroupBox*, QMenu*> owners[] = {{m_ui->grp3, m_pm2}, {m_ui->grp4, m_pm3}, {m_ui->grp1, m_pm4}};
    for (const auto& [box, menu] : owners) {
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(box, &QWidget::customContextMenuRequested, this,
                [this, box = box, menu = menu](const QPoint& pos) { showPopup(menu, box, pos); });
    }
    m_ui->grp2->setContextMenuPolicy(Qt::NoContextMenu);
}

void TForm1::showPopup(QMenu* menu, QWidget* source, const QPoint& pos) { menu->popup(source->mapToGlobal(pos)); }

void TForm1::setUpConditionBar()
{
    auto* bar = new QWidget(m_ui->grp1);
    bar->setObjectName(QStringLiteral("conditionBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("条件："), bar);
    m_conditionColumn = new QComboBox(bar);
    m_conditionColumn->setObjectName(QStringLiteral("conditionColumn"));
    m_conditionColumn->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_conditionColumn->setMinimumContentsLength(8);
    m_conditionOperator = new QComboBox(bar);
    m_conditionOperator->setObjectName(QStringLiteral("conditionOperator"));
    using Op = schemaviewer::browsersql::RowCondition::Op;
    for (Op op : {Op::Contains, Op::Equals, Op::Range})
        m_conditionOperator->addItem(schemaviewer::browsersql::operatorText(op), int(op));
    m_conditionValue = new QLineEdit(bar);
    m_conditionValue->setObjectName(QStringLiteral("conditionValue"));
    m_conditionValue->setClearButtonEnabled(true);
    m_conditionTo = new QLabel(QStringLiteral("到"), bar);
    m_conditionUpTo = new QLineEdit(bar);
    m_conditionUpTo->setObjectName(QStringLiteral("conditionUpTo"));
    m_conditionUpTo->setClearButtonEnabled(true);
    m_conditionApply = new QPushButton(QStringLiteral("筛选(&Q)"), bar);
    m_conditionApply->setObjectName(QStringLiteral("conditionApply"));
    m_conditionClear = new QPushButton(QStringLiteral("全部行(&A)"), bar);
    m_conditionClear->setObjectName(QStringLiteral("conditionClear"));
    label->setBuddy(m_conditionColumn);
    layout->addWidget(label);
    layout->addWidget(m_conditionColumn);
    layout->addWidget(m_conditionOperator);
    layout->addWidget(m_conditionValue, 1);
    layout->addWidget(m_conditionTo);
    layout->addWidget(m_conditionUpTo, 1);
    layout->addWidget(m_conditionApply);
    layout->addWidget(m_conditionClear);
    m_ui->grp1Layout->insertWidget(0, bar);

    const auto showRange = [this] {
        const bool range = m_conditionOperator->currentData().toInt() == int(Op::Range);
        m_conditionTo->setVisible(range);
        m_conditionUpTo->setVisible(range);
    };
    showRange();
    connect(m_conditionOperator, &QComboBox::currentIndexChanged, this, showRange);
    connect(m_conditionApply, &QPushButton::clicked, this, &TForm1::applyCondition);
    connect(m_conditionClear, &QPushButton::clicked, this, &TForm1::clearCondition);
    connect(m_conditionValue, &QLineEdit::returnPressed, this, &TForm1::applyCondition);
    connect(m_conditionUpTo, &QLineEdit::returnPressed, this, &TForm1::applyCondition);
}

void TForm1::fillConditionColumns()
{
    const QStringList fields = qry4->fieldNames();
    QStringList listed;
    for (int i = 0; i < m_conditionColumn->count(); ++i)
        listed << m_conditionColumn->itemText(i);
    if (listed == fields)
        return;
    const QString chosen = m_conditionColumn->currentText();
    m_conditionColumn->clear();
    m_conditionColumn->addItems(fields);
    const int again = fields.indexOf(chosen);
    m_conditionColumn->setCurrentIndex(again >= 0 ? again : 0);
}

void TForm1::applyCondition()
{
    if (!m_showing && !m_opening)
        return;
    const schemaviewer::browsersql::TableRef table = m_opening ? m_opening->table : m_shown;
    schemaviewer::browsersql::RowCondition condition;
    condition.column = m_conditionColumn->currentText();
    condition.op = schemaviewer::browsersql::RowCondition::Op(m_conditionOperator->currentData().toInt());
    condition.value = m_conditionValue->text();
    condition.upTo = m_conditionUpTo->text();
    condition.numeric = qry4->isNumericField(qry4->fieldIndex(condition.column));
    if (condition.column.isEmpty())
        return;
    const QString problem = schemaviewer::browsersql::conditionProblem(condition);
    if (!problem.isEmpty()) {
        platform::Prompts::instance().error(this, QStringLiteral("没有按这个条件筛选：") + problem);
        return;
    }
    startRows(RowsOpening{table, true, m_orderColumn, m_orderDescending, !m_orderColumn.isEmpty(), condition});
}

void TForm1::clearCondition()
{
    m_conditionValue->clear();
    m_conditionUpTo->clear();
    if ((!m_showing && !m_opening) || (m_condition.isEmpty() && !(m_opening && !m_opening->condition.isEmpty())))
        return;
    const schemaviewer::browsersql::TableRef table = m_opening ? m_opening->table : m_shown;
    startRows(RowsOpening{table, true, m_orderColumn, m_orderDescending, !m_orderColumn.isEmpty(), {}});
}

void TForm1::showColumnInfo()
{
    if (!m_showing) {
        platform::Prompts::instance().message(this, QStringLiteral("请先打开一个数据表，再看它的列信息。"));
        return;
    }
    // A table named without its owner is the login user's, as the database reads such a name.
    const QString owner = m_shown.hasOwner ? m_shown.owner : m_loginUser.toUpper();
    const QString name = m_shown.name();
    if (!m_columnInfoWindow) {
        auto* window = new QWidget(this, Qt::Window);
        window->setObjectName(QStringLiteral("columnInfoWindow"));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(window);
        m_columnInfoGrid = new platform::DataGrid(window);
        m_columnInfoGrid->setObjectName(QStringLiteral("columnInfoGrid"));
        m_columnInfoGrid->setReadOnly(true);
        m_columnInfo = new platform::Query(window);
        // Read on the query's worker like the rows: a slow or unreachable server never holds
        // the window.
        m_columnInfo->setReadsInBackground(true);
        connect(m_columnInfo, &platform::Query::opened, this, &TForm1::columnInfoOpened);
        connect(m_columnInfo, &platform::Query::openFailed, this, &TForm1::columnInfoFailed);
        m_columnInfoGrid->setQuery(m_columnInfo);
        layout->addWidget(m_columnInfoGrid);
        window->resize(560, 360);
        m_columnInfoWindow = window;
    }
    m_columnInfoName = name;
    try {
        m_columnInfo->setConnectionString(qry4->connectionString());
        m_columnInfo->setSql(schemaviewer::browsersql::columnInfoQuery());
        m_columnInfo->setParams({owner, m_shown.table});
        m_columnInfo->setOpenRows(ColumnInfoRows);
        m_columnInfo->openInBackground();
    } catch (...) {
        columnInfoFailed(std::current_exception());
    }
}

void TForm1::columnInfoOpened()
{
    m_columnInfoWindow->setWindowTitle(
        QStringLiteral("列信息：%1（%2 列）").arg(m_columnInfoName).arg(m_columnInfo->rowCount()));
    m_columnInfoWindow->show();
    m_columnInfoWindow->raise();
}

void TForm1::columnInfoFailed(std::exception_ptr error)
{
    if (failureKind(error) == platform::DataError::Kind::Cancelled)
        return; // asked for again, or the window is going away
    if (!tellIfConnectionLost(QStringLiteral("没能读出数据表“%1”的列信息").arg(m_columnInfoName), error))
        platform::Prompts::instance().error(
            this, QStringLiteral("没能读出数据表“%1”的列信息。\n\n").arg(m_columnInfoName) + platform::failureMessage(error));
}

void TForm1::showEvent(QShowEvent* event)
{
    // Centred on the screen the first time it is shown.
    if (!m_centred) {
        m_centred = true;
        resize(minimumSizeHint()); // the form's size, which is also the smallest
        if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

QGroupBox* TForm1::grp1() const { return m_ui->grp1; }
QGroupBox* TForm1::grp2() const { return m_ui->grp2; }
QGroupBox* TForm1::grp3() const { return m_ui->grp3; }
QGroupBox* TForm1::grp4() const { return m_ui->grp4; }
platform::DataGrid* TForm1::dbgrdh1() const { return m_ui->dbgrdh1; }
platform::DataGrid* TForm1::dbgrdh2() const { return m_ui->dbgrdh2; }
platform::DataGrid* TForm1::dbgrdh3() const { return m_ui->dbgrdh3; }
platform::DataGrid* TForm1::dbgrdh4() const { return m_ui->dbgrdh4; }
QLabel* TForm1::lbl1() const { return m_ui->lbl1; }
QMenuBar* TForm1::menuBar() const { return m_menuBar; }
QLabel* TForm1::lblRows() const { return m_ui->lblRows; }
QWidget* TForm1::rowsStatusLine() const { return m_rowsStatusLine; }
QLineEdit* TForm1::userFilter() const { return m_ui->userFilter; }
QLineEdit* TForm1::tableFilter() const { return m_ui->tableFilter; }
QMenu* TForm1::pm2() const { return m_pm2; }
QMenu* TForm1::pm3() const { return m_pm3; }
QMenu* TForm1::pm4() const { return m_pm4; }
QAction* TForm1::N2() const { return m_ui->N2; }
QAction* TForm1::N3() const { return m_ui->N3; }
QAction* TForm1::S1() const { return m_ui->S1; }

bool TForm1::TableExist(platform::Connection* connection, const QString& tableName)
{
    return platform::tableListHas(connection->tableNames(), tableName);
}

void TForm1::FormCreate() { ExportIdle = true; }

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TForm1::FormClose()
{
    // A running export is cancelled before the process goes: it writes nothing under the
    // chosen name, and no worker outlives the objects it uses.
    stopExport();
    if (m_count)
        m_count->stopAndWait();
    stopRows();
    if (m_loginWindow) {
        m_loginWindow->close();
        QCoreApplication::quit();
    }
}

// --- drill-down -------------------------------------------------------------------

void TForm1::dbgrdh1CellClick(int)
{
    try {
        const QString user = qry1->text(UserField);
        m_ownerAsked = user;
        const QString filter = m_ui->tableFilter->text().trimmed();
        qry2->setSql(schemaviewer::browsersql::tableListQuery(filter));
        qry2->setParams(filter.isEmpty() ? platform::Params{user}
                                         : platform::Params{user, schemaviewer::browsersql::likePattern(filter)});
        qry2->open();
        qry2->first();
    } catch (...) {
        // Drill-down failures are silent (the lists stay as the failed step left them), but for
        // a lost connection: an empty list would look like a user without tables.
        QString user;
        try {
            user = qry1->text(UserField);
        } catch (...) {
        }
        tellIfConnectionLost(QStringLiteral("没能列出用户“%1”的数据表").arg(user), std::current_exception());
    }
}

QString TForm1::tablesOwner() const
{
    // The owner is the statement's first parameter, kept with the list it read: the users
    // list may have moved since (its filter re-read, a key pressed without a relisting).
    if (!qry2->isOpen() || qry2->params().empty())
        return QString();
    return qry2->params().front().toString();
}

void TForm1::showTablesOwner()
{
    const QString owner = tablesOwner();
    QString title = owner.isEmpty() ? QStringLiteral("用户数据表") : QStringLiteral("用户数据表：") + owner;
    title.replace(QLatin1Char('&'), QLatin1String("&&"));
    if (m_ui->grp3->title() != title)
        m_ui->grp3->setTitle(title);
}

void TForm1::dbgrdh2CellClick(int)
{
    QString owner, table;
    try {
        owner = tablesOwner();
        table = qry2->text(TableField);
    } catch (...) {
        // No table chosen (an empty list): no rows to show.
        openRows(schemaviewer::browsersql::TableRef{QString(), QString(), false}, false);
        return;
    }
    openRows(schemaviewer::browsersql::tableRef(owner, table), true);
}

void TForm1::dbgrdh3CellClick(int)
{
    QString entry;
    try {
        entry = qry3->text(EntryField);
    } catch (...) {
        openRows(schemaviewer::browsersql::TableRef{QString(), QString(), false}, false);
        return;
    }
    openRows(schemaviewer::browsersql::tableRefOfEntry(entry), true);
}

bool TForm1::openRows(const schemaviewer::browsersql::TableRef& table, bool tell)
{
    return startRows(RowsOpening{table, tell, QString(), false, false, {}});
}

bool TForm1::startRows(const RowsOpening& wanted)
{
    beginNewRows();
    // The last export's outcome belongs to the table it read: gone once another one is shown.
    if (ExportIdle && wanted.table.name() != m_shown.name())
        showExportText(QString());
    m_orderColumn.clear();
    m_orderDescending = false;
    const schemaviewer::browsersql::TableRef& table = wanted.table;
    const bool tell = wanted.tell;
    const QString name = table.name();
    QString why = schemaviewer::browsersql::nameProblem(table);
    {
        // Closing the old rows would set the status below them once more, laying out the window
        // again; it is set once the new ones are under way.
        const HoldRowsStatus hold(m_rowsStatusHeld);
        qry4->close();
        if (why.isEmpty()) {
            try {
                qry4->setSql(schemaviewer::browsersql::rowsQuery(table, wanted.condition, wanted.orderColumn,
                                                                 wanted.descending));
                qry4->setParams(schemaviewer::browsersql::conditionParams(wanted.condition));
                m_opening = wanted;
                m_lastAsked = wanted;
                qry4->openInBackground();
            } catch (const std::exception& e) {
                m_opening.reset();
                why = messageOf(e);
            }
        }
    }
    if (m_opening) {
        // The name of what is being opened, at once: nothing is shown under another table's.
        setRowsCaption(schemaviewer::browsersql::rowsCaption(name));
        updateRowsStatus();
        holdRowsPaint();
        return true;
    }
    // Nothing is shown under another table's name: the caption names the table that failed.
    setRowsCaption(tell ? schemaviewer::browsersql::rowsCaption(name) + QStringLiteral("（未能打开）") : DesignCaption);
    updateRowsStatus();
    if (tell)
        tellCannotOpen(name, why);
    return false;
}

// Most tables open in a few milliseconds: the rows box is painted once, with the new rows,
// instead of empty first and then again as the rows and scroll bars come. A table slower than
// that shows its empty, opening state after the hold. Events are handled meanwhile.
void TForm1::holdRowsPaint()
{
    if (m_rowsPaintHeld)
        return;
    m_rowsPaintHeld = true;
    m_ui->dbgrdh4->setUpdatesEnabled(false);
    m_rowsPaintHold->start();
}

void TForm1::releaseRowsPaint()
{
    if (!m_rowsPaintHeld)
        return;
    m_rowsPaintHeld = false;
    m_rowsPaintHold->stop();
    m_ui->dbgrdh4->setUpdatesEnabled(true);
}

void TForm1::beginNewRows()
{
    ++m_rowsGeneration;
    if (m_count)
        m_count->stopAndWait();
    m_countedRows = -1;
    m_countError.clear();
    m_showing = false;
    m_rowsNote.clear();
    m_opening.reset();
    m_ui->dbgrdh4->horizontalHeader()->setSortIndicatorShown(false);
}

void TForm1::rowsOpened()
{
    if (!m_opening)
        return; // opened by the login's own steps
    const RowsOpening done = *m_opening;
    m_opening.reset();
    m_shown = done.table;
    m_showing = true;
    m_condition = done.condition;
    fillConditionColumns();
    if (done.sorting) {
        m_orderColumn = done.orderColumn;
        m_orderDescending = done.descending;
        m_ui->dbgrdh4->showSortIndicator(qry4->fieldIndex(done.orderColumn),
                                         done.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    setRowsCaption(schemaviewer::browsersql::rowsCaption(done.table.name()));
    updateRowsStatus();
}

void TForm1::rowsOpenFailed(std::exception_ptr error)
{
    releaseRowsPaint(); // the window under a message is painted as it is
    if (!m_opening)
        return;
    const RowsOpening failed = *m_opening;
    m_opening.reset();
    m_showing = false;
    m_ui->dbgrdh4->horizontalHeader()->setSortIndicatorShown(false);
    const QString name = failed.table.name();
    if (isConnectionLost(error)) {
        setRowsCaption(schemaviewer::browsersql::rowsCaption(name) + QStringLiteral("（未能打开）"));
        updateRowsStatus();
        tellIfConnectionLost(QStringLiteral("无法打开数据表“%1”").arg(name), error);
        return;
    }
    if (failureKind(error) == platform::DataError::Kind::Cancelled) {
        // Asked for: no message box, a word below the rows.
        setRowsCaption(schemaviewer::browsersql::rowsCaption(name) + QStringLiteral("（已取消）"));
        m_rowsNote
            = failed.sorting ? QStringLiteral("已取消排序。请重新打开这个表。") : QStringLiteral("已取消打开这个表。");
        updateRowsStatus();
        return;
    }
    if (!failed.tell && !failed.sorting) {
        setRowsCaption(DesignCaption);
        updateRowsStatus();
        return;
    }
    setRowsCaption(schemaviewer::browsersql::rowsCaption(name) + QStringLiteral("（未能打开）"));
    updateRowsStatus();
    QString why;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        why = messageOf(e);
    } catch (...) {
    }
    if (failed.sorting)
        platform::Prompts::instance()
            .error(this,
                   QStringLiteral("无法按“%1”排序数据表“%2”。请重新打开这个表后再排序，或者按别的列排序。\n\n%3")
                       .arg(failed.orderColumn, name, why));
    else
        tellCannotOpen(name, why);
}

void TForm1::stopRows()
{
    if (m_ui->dbgrdh4->isReadingToEnd())
        m_ui->dbgrdh4->stopReading();
    else if (qry4->isBusy())
        qry4->cancelBackground();
}

platform::DataError::Kind TForm1::failureKind(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const platform::DataError& e) {
        return e.kind();
    } catch (...) {
    }
    return platform::DataError::Kind::Other;
}

bool TForm1::isConnectionLost(const std::exception_ptr& error)
{
    // Once logged in, a connection that cannot be made any more is lost as well (the server
    // stopped, the network down): both are mended by connecting again.
    const platform::DataError::Kind kind = failureKind(error);
    return kind == platform::DataError::Kind::ConnectionLost || kind == platform::DataError::Kind::ConnectFailed;
}

bool TForm1::tellIfConnectionLost(const QString& headline, const std::exception_ptr& error)
{
    if (!isConnectionLost(error))
        return false;
    QString detail;
    try {
        std::rethrow_exception(error);
    } catch (const platform::DataError& e) {
        detail = e.message();
    } catch (...) {
    }
    const QString source = m_loginSid.isEmpty() ? QString() : QStringLiteral("“%1”").arg(m_loginSid);
    // Lost: the session broke off. Failing to connect: it was tried afresh and could not be
    // made (the server still down, or the login's password changed meanwhile).
    const bool retried = failureKind(error) == platform::DataError::Kind::ConnectFailed;
    QString text
        = QStringLiteral("%1：与数据源%2的连接已断开%3（数据库服务器可能停止或重新启动过，也可能是网络中断了）。"
                         "请确认数据库服务器已经启动、网络连通，然后点“重新连接”，输入密码重新登录%4。")
              .arg(headline, source, retried ? QStringLiteral("，现在也连接不上") : QString(),
                   retried ? QStringLiteral("（登录密码改过的，输入新密码）") : QString());
    if (!detail.isEmpty())
        text += QStringLiteral("\n\n详细信息：") + detail;
    if (platform::Prompts::instance().errorOffering(this, text, QStringLiteral("重新连接")))
        reconnect();
    return true;
}

void TForm1::onRowsLink(const QString& link)
{
    if (link == QLatin1String("reconnect"))
        reconnect();
    else
        countRows();
}

void TForm1::setLogin(const QString& sid, const QString& user)
{
    m_loginSid = sid;
    m_loginUser = user;
}

bool TForm1::reconnect()
{
    if (m_loginSid.isEmpty()) {
        platform::Prompts::instance().message(this, QStringLiteral("还没有登录，不能重新连接。"));
        return false;
    }
    QString password;
    if (!platform::Prompts::instance()
             .askPassword(this,
                          QStringLiteral("重新连接数据源“%1”（用户 %2），请输入密码：").arg(m_loginSid, m_loginUser),
                          &password))
        return false;
    const QString oracle = oracleConnectionString(password, m_loginUser, m_loginSid);
    password.fill(QLatin1Char(' '));
    password.clear();
    try {
        // The login's check: a wrong password or a server still down leaves everything as it is.
        platform::openSession(platform::ConnectionString(oracle));
    } catch (...) {
        platform::Prompts::instance().error(this, platform::failureMessage(std::current_exception()));
        return false;
    }

    // What was shown, to show it again: the tables of the user last clicked, though the lost
    // connection may have left the list empty.
    const QString owner = m_ownerAsked.isEmpty() ? tablesOwner() : m_ownerAsked;
    QString table;
    try {
        table = qry2->text(TableField);
    } catch (...) {
    }
    const std::optional<RowsOpening> rows = m_lastAsked;

    stopRows();
    beginNewRows();
    if (m_count)
        m_count->stopAndWait();
    for (platform::Query* q : {qry1, qry2, qry4}) {
        // A new session even when the password is the one the queries had: theirs are gone.
        q->setConnectionString(QString());
        q->setConnectionString(oracle);
    }

    platform::runGuarded(this, [&] {
        const QString userFilter = m_ui->userFilter->text().trimmed();
        qry1->setSql(schemaviewer::browsersql::userListQuery(userFilter));
        qry1->setParams(userFilter.isEmpty() ? platform::Params{}
                                             : platform::Params{schemaviewer::browsersql::likePattern(userFilter)});
        qry1->open();
        if (owner.isEmpty() || !qry1->locate(UserField, owner))
            qry1->first();
        const QString listed = owner.isEmpty() ? qry1->text(UserField) : owner;
        const QString tableFilter = m_ui->tableFilter->text().trimmed();
        qry2->setSql(schemaviewer::browsersql::tableListQuery(tableFilter));
        qry2->setParams(tableFilter.isEmpty()
                            ? platform::Params{listed}
                            : platform::Params{listed, schemaviewer::browsersql::likePattern(tableFilter)});
        qry2->open();
        if (table.isEmpty() || !qry2->locate(TableField, table))
            qry2->first();
    });
    if (rows)
        startRows(*rows);
    return true;
}

void TForm1::tellCannotOpen(const QString& name, const QString& why)
{
    platform::Prompts::instance().error(
        this,
        QStringLiteral("无法打开数据表“%1”。请确认该表存在、您有读取它的权限，或选择别的表。\n\n%2").arg(name, why));
}

void TForm1::setRowsCaption(const QString& caption)
{
    // A group box takes "&" as the mark of a shortcut letter; a name shows it as it is.
    QString title = caption;
    title.replace(QLatin1Char('&'), QLatin1String("&&"));
    QGroupBox* box = m_ui->grp1;
    if (box->title() == title)
        return;
    // The group box repaints all of itself for a new title, and so everything in it: the grid,
    // its headings and scroll bars, the frames, each drawn a second time when a table opens.
    // Only the strip of the title changes, above the contents (see keepCaptionsClear).
    // The style measures a title with a layout of it: the strip of the title shown was found
    // when it was set.
    const bool updates = !box->testAttribute(Qt::WA_UpdatesDisabled);
    const QRect before = m_captionStrip.title == box->title() && m_captionStrip.width == box->width()
        ? m_captionStrip.strip
        : captionStrip(box);
    box->setAttribute(Qt::WA_UpdatesDisabled, true);
    box->setTitle(title);
    box->setAttribute(Qt::WA_UpdatesDisabled, !updates);
    m_captionStrip = CaptionStrip{title, box->width(), captionStrip(box)};
    if (updates)
        box->update(before.united(m_captionStrip.strip));
}

void TForm1::sortRowsBy(int column)
{
    if (!m_showing || !qry4->isOpen() || column < 0 || column >= qry4->fieldNames().size())
        return;
    const QString field = qry4->fieldNames().at(column);
    const bool descending = field == m_orderColumn && !m_orderDescending;
    startRows(RowsOpening{m_shown, true, field, descending, true, m_condition});
}

void TForm1::countRows()
{
    if (!m_showing || !qry4->isOpen())
        return;
    if (qry4->isComplete()) {
        m_countedRows = qry4->rowCount();
        updateRowsStatus();
        return;
    }
    if (!m_count)
        m_count = std::make_unique<RowCountRun>();
    const quint64 generation = m_rowsGeneration;
    m_countError.clear();
    m_count->start(qry4->connectionString(), schemaviewer::browsersql::countQuery(m_shown, m_condition),
                   schemaviewer::browsersql::conditionParams(m_condition), this,
                   [this, generation](qint64 count, const QString& error) {
                       if (generation != m_rowsGeneration)
                           return; // another result is shown by now
                       m_countedRows = count;
                       m_countError = error;
                       updateRowsStatus();
                   });
    updateRowsStatus();
}

bool TForm1::isCountingRows() const { return m_count && m_count->isRunning(); }

void TForm1::updateRowsStatus()
{
    if (m_rowsStatusHeld)
        return;
    const bool stoppable = m_ui->dbgrdh4->isReadingToEnd() || qry4->isBusy();
    if (m_stopReading->isEnabled() != stoppable)
        m_stopReading->setEnabled(stoppable);
    QString text;
    if (m_opening) {
        text = m_opening->sorting
            ? QStringLiteral("正在按“%1”排序……（按 Esc 取消）").arg(m_opening->orderColumn.toHtmlEscaped())
            : QStringLiteral("正在打开……（按 Esc 取消）");
    } else if (!m_showing) {
        text = m_rowsNote;
    } else if (qry4->isOpen()) {
        const QString read = rowNumber(qry4->rowCount());
        if (qry4->isStopped()) {
            text = QStringLiteral("已读 %1 行；已停止读取后面的行（重新打开这个表可以读取全部）").arg(read);
        } else if (!qry4->readFailure().isEmpty()) {
            if (isConnectionLost(qry4->readFailureCause()))
                text = QStringLiteral(
                           "已读 %1 行；与数据源的连接已断开，其余的行未能读取（<a href=\"reconnect\">重新连接</a>）")
                           .arg(read);
            else
                text
                    = QStringLiteral("已读 %1 行；其余的行未能读取：%2").arg(read, qry4->readFailure().toHtmlEscaped());
        } else if (qry4->isComplete()) {
            text = QStringLiteral("共 %1 行").arg(read);
        } else if (m_ui->dbgrdh4->isReadingToEnd()) {
            text = QStringLiteral("正在读到最后一行：已读 %1 行（按 Esc 停止）").arg(read);
        } else if (qry4->isBusy()) {
            text = QStringLiteral("已读 %1 行，正在读取后面的行……（按 Esc 停止）").arg(read);
        } else if (m_countedRows >= 0) {
            text = QStringLiteral("共 %1 行，已读 %2 行（Ctrl+End 读到最后一行）").arg(rowNumber(m_countedRows), read);
        } else if (isCountingRows()) {
            text = QStringLiteral("已读 %1 行，正在统计总行数……").arg(read);
        } else {
            text = QStringLiteral("已读 %1 行，后面还有（Ctrl+End 读到最后一行，<a href=\"count\">统计总行数</a>）")
                       .arg(read);
            if (!m_countError.isEmpty())
                text += QStringLiteral("；统计行数未成功：") + m_countError.toHtmlEscaped();
        }
    }
    // Rows narrowed by the bar say so, lest they pass for the whole table.
    if (m_showing && !m_opening && !m_condition.isEmpty() && !text.isEmpty())
        text = QStringLiteral("按条件筛选（“%1”%2）：")
                   .arg(m_condition.column.toHtmlEscaped(),
                        schemaviewer::browsersql::operatorText(m_condition.op).toHtmlEscaped())
            + text;
    if (m_ui->lblRows->text() != text) {
        m_ui->lblRows->setText(text);
        m_ui->lblRows->setToolTip(text);
    }
}

void TForm1::applyUserFilter()
{
    try {
        const QString filter = m_ui->userFilter->text().trimmed();
        qry1->setSql(schemaviewer::browsersql::userListQuery(filter));
        qry1->setParams(filter.isEmpty() ? platform::Params{}
                                         : platform::Params{schemaviewer::browsersql::likePattern(filter)});
        qry1->open();
        qry1->first();
    } catch (...) {
        // As the drill-down: the list stays as the failed step left it; a lost connection is told.
        tellIfConnectionLost(QStringLiteral("没能列出数据库用户"), std::current_exception());
    }
}

void TForm1::applyTableFilter()
{
    // The tables of the owner they were listed for, narrowed (or widened) to the filter.
    if (qry2->sql().isEmpty() || qry2->params().empty())
        return;
    try {
        const QVariant owner = qry2->params().front();
        const QString filter = m_ui->tableFilter->text().trimmed();
        qry2->setSql(schemaviewer::browsersql::tableListQuery(filter));
        qry2->setParams(filter.isEmpty() ? platform::Params{owner}
                                         : platform::Params{owner, schemaviewer::browsersql::likePattern(filter)});
        qry2->open();
        qry2->first();
    } catch (...) {
        // As the drill-down: the list stays as the failed step left it; a lost connection is told.
        tellIfConnectionLost(QStringLiteral("没能列出数据表"), std::current_exception());
    }
}

void TForm1::dbgrdh1KeyUp(int key, Qt::KeyboardModifiers)
{
    if (reselectsList(key))
        dbgrdh1CellClick(-1);
}

void TForm1::dbgrdh2KeyUp(int key, Qt::KeyboardModifiers)
{
    if (reselectsList(key))
        dbgrdh2CellClick(-1);
}

void TForm1::dbgrdh3KeyUp(int key, Qt::KeyboardModifiers)
{
    if (reselectsList(key))
        dbgrdh3CellClick(-1);
}

// --- frequent list ----------------------------------------------------------------

void TForm1::N2Click()
{
    platform::runGuarded(this, [this] {
        // The table as the list shows it: of the owner the list was read for.
        const QString table = qry2->text(TableField);
        const QString entry = tablesOwner() + QLatin1Char('.') + table;
        try {
            addFrequentEntry(entry);
        } catch (const platform::DataError& e) {
            if (e.kind() == platform::DataError::Kind::Duplicate) {
                // The entry there already is shown, as current.
                refreshFrequentList();
                qry3->locate(EntryField, entry);
            }
            throw;
        }
        refreshFrequentList();
        qry3->locate(EntryField, entry);
    });
}

void TForm1::addFrequentEntry(const QString& entry)
{
    // The check and the write in one write transaction of the store, on one connection: of two
    // copies adding the same table at once, the second is refused.
    platform::Query q;
    q.setConnectionString(qry3->connectionString());
    const auto run = [&q](const QString& sql, const platform::Params& params) {
        q.setSql(sql);
        q.setParams(params);
        q.execute();
    };
    run(QStringLiteral("BEGIN IMMEDIATE"), {});
    try {
        q.setSql(QStringLiteral("select count(*) as n from tablecy where 常用数据表 = ?"));
        q.setParams({entry});
        q.open();
        const bool there = q.value(QStringLiteral("n")).toLongLong() > 0;
        q.close();
        if (there)
            throw platform::DataError(platform::DataError::Kind::Duplicate,
                                      {StoreFileName, QStringLiteral("常用数据表"), entry},
                                      QStringLiteral("The frequent list holds %1 already; nothing was added.")
                                          .arg(entry));
        run(QStringLiteral("insert into tablecy (常用数据表) values (?)"), {entry});
        run(QStringLiteral("COMMIT"), {});
    } catch (...) {
        try {
            run(QStringLiteral("ROLLBACK"), {});
        } catch (...) {
        }
        throw;
    }
}

void TForm1::refreshFrequentList()
{
    // Read again (another copy of the program may have changed it), the current entry kept.
    if (!qry3->isOpen() || qry3->state() != platform::Query::State::Browse || qry3->sql().isEmpty())
        return;
    QString current;
    try {
        current = qry3->text(EntryField);
    } catch (...) {
    }
    const int row = qry3->currentIndex();
    qry3->open();
    if (current.isEmpty() || !qry3->locate(EntryField, current)) {
        if (row > 0 && qry3->rowCount() > 0)
            qry3->moveTo(qMin(row, qry3->rowCount() - 1) + 1);
    }
}

void TForm1::hideFrequentKey()
{
    const int id = qry3->fieldIndex(QStringLiteral("id"));
    if (id >= 0)
        m_ui->dbgrdh3->setColumnHidden(id, true);
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Back in this window: what another copy added or removed meanwhile is shown.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        platform::runGuarded(this, [this] { refreshFrequentList(); });
}

void TForm1::N3Click()
{
    platform::runGuarded(this, [this] { qry3->remove(); });
}

// --- export -----------------------------------------------------------------------

void TForm1::S1Click()
{
    namespace choice = schemaviewer::exportchoice;
    const platform::Prompts::SaveChoice chosen
        = platform::Prompts::instance().saveFileAs(this, choice::startFolder(),
                                                   choice::presetName(m_showing ? m_shown.table : QString()),
                                                   choice::filters());
    const QString fileName = choice::targetFile(chosen.path, chosen.filter);
    if (fileName.isEmpty())
        return;
    if (!ExportIdle) {
        // One export at a time: the running one goes on, and the label says this one did not start.
        m_exportNotice
            = QStringLiteral("（%1 未导出：请等正在进行的导出完成后再试）").arg(QFileInfo(fileName).fileName());
        pollExportProgress();
        return;
    }
    if (qry4->sql().trimmed().isEmpty() || !qry4->isOpen()) {
        showExportText(schemaviewer::exporttext::noOpenTable());
        return;
    }

    ExportIdle = false;
    m_exportNotice.clear();
    ExportJob job;
    job.caption = m_ui->grp1->title().replace(QLatin1String("&&"), QLatin1String("&"));
    job.fieldNames = qry4->fieldNames();
    job.connectionString = qry4->connectionString();
    job.sql = qry4->sql();
    job.params = qry4->params();
    job.fileName = fileName;

    if (m_export)
        m_export->cancelAndWait(); // the last run has ended; reap its thread
    m_export = std::make_unique<ExportRun>();
    m_export->start(std::move(job));
    m_exportFile = fileName;
    if (!m_exportWindow) {
        m_exportWindow = new ExportProgressWindow(this);
        connect(m_exportWindow, &ExportProgressWindow::cancelRequested, this, &TForm1::cancelExport);
    }
    m_exportWindow->start(QDir::toNativeSeparators(fileName));
    m_progressTimer->start();
}

void TForm1::pollExportProgress()
{
    if (!m_export) {
        m_progressTimer->stop();
        return;
    }
    bool finished = false;
    QString text = m_export->progress()->latest(nullptr, &finished);
    if (finished)
        m_exportNotice.clear();
    else if (!m_exportNotice.isEmpty())
        text += m_exportNotice;
    if (!text.isEmpty())
        showExportText(text);
    if (m_exportWindow && m_exportWindow->isVisible())
        m_exportWindow->showRows(m_export->progress()->rows.load(std::memory_order_relaxed));
    if (finished) {
        m_progressTimer->stop();
        exportEnded();
    }
}

void TForm1::exportEnded()
{
    if (!m_exportWindow || !m_exportWindow->isVisible())
        return; // told already, or the window is going away
    m_exportWindow->hide();
    const std::shared_ptr<ExportProgress> progress = m_export->progress();
    platform::Prompts& prompts = platform::Prompts::instance();
    const QString file = QDir::toNativeSeparators(m_exportFile);
    switch (progress->outcome()) {
    case ExportProgress::Outcome::Done:
        if (prompts.messageWithAction(this, schemaviewer::exporttext::doneMessage(file, progress->rows.load()),
                                      schemaviewer::exporttext::openFolder()))
            prompts.showFolder(QFileInfo(m_exportFile).absolutePath());
        break;
    case ExportProgress::Outcome::Cancelled:
        break; // asked for: the label says so
    case ExportProgress::Outcome::Failed:
        // The whole reason, which the label's one line may not hold.
        prompts.error(this, progress->latest());
        break;
    }
}

void TForm1::cancelExport()
{
    if (m_export && !m_export->progress()->isFinished()) {
        m_exportWindow->btnCancel()->setEnabled(false);
        m_export->progress()->cancel(); // the worker stops at its next row or fetch
    }
}

void TForm1::showExportText(const QString& text)
{
    if (text == m_ui->lbl1->text())
        return;
    m_ui->lbl1->setText(text);
    m_ui->lbl1->adjustSize();
}

bool TForm1::waitForExport(int timeoutMs)
{
    if (!m_export)
        return true;
    return m_export->progress()->waitFinished(timeoutMs);
}

void TForm1::stopExport()
{
    m_progressTimer->stop();
    if (m_exportWindow)
        m_exportWindow->hide();
    if (m_export)
        m_export->cancelAndWait();
}
