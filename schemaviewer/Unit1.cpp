#include "Unit1.h"
#include "ui_Unit1.h"

#include "BrowserSql.h"
#include "ExportWorker.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "grid/DataGrid.h"
#include "prompts/Prompts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

TForm1* Form1 = nullptr;
std::atomic<bool> ExportIdle{false};
QString StoreFileName;

namespace {

const QString kUserField = QStringLiteral("用户");
const QString kTableField = QStringLiteral("用户表");
const QString kEntryField = QStringLiteral("常用数据表");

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
constexpr int kProgressPollMs = 50;
// How long closing the window waits for a cancelled export to let go of its file.
constexpr int kShutdownWaitMs = 10000;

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
    setUpGrids();
    setUpMenus();

    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kProgressPollMs);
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
    if (Form1 == this)
        Form1 = nullptr;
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
    if (m_loginWindow) {
        m_loginWindow->close();
        QCoreApplication::quit();
    }
}

// --- drill-down -------------------------------------------------------------------

void TForm1::dbgrdh1CellClick(int)
{
    try {
        const QString user = qry1->text(kUserField);
        qry2->setSql(browsersql::tableListQuery());
        qry2->setParams({user});
        qry2->open();
        qry2->first();
    } catch (...) {
        // Drill-down failures are silent: the lists stay as the failed step left them.
    }
}

void TForm1::dbgrdh2CellClick(int)
{
    try {
        qry4->close();
        const QString owner = qry1->text(kUserField);
        const QString table = qry2->text(kTableField);
        qry4->setParams({});
        qry4->setSql(browsersql::rowsQuery(owner, table));
        qry4->open();
        m_ui->grp1->setTitle(browsersql::rowsCaption(owner + QLatin1Char('.') + table));
    } catch (...) {
        // Silent; the caption still names the table shown before.
    }
}

void TForm1::dbgrdh3CellClick(int)
{
    try {
        qry4->close();
        const QString entry = qry3->text(kEntryField);
        qry4->setParams({});
        qry4->setSql(browsersql::rowsQueryForEntry(entry));
        qry4->open();
        m_ui->grp1->setTitle(browsersql::rowsCaption(entry));
    } catch (...) {
        // Silent, as the other drill-downs.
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
        // The entry is read before the row is started: a failure must not leave an empty
        // pending row behind, which the next move in the list would post.
        const QString entry = qry1->text(kUserField) + QLatin1Char('.') + qry2->text(kTableField);
        qry3->append();
        try {
            qry3->setValue(kEntryField, entry);
            qry3->post();
        } catch (...) {
            qry3->cancel();
            throw;
        }
    });
}

void TForm1::N3Click()
{
    platform::runGuarded(this, [this] { qry3->remove(); });
}

// --- export -----------------------------------------------------------------------

QString TForm1::exportFileFilter() { return QStringLiteral("Excel 97-2003 工作簿 (*.xls);;Excel 工作簿 (*.xlsx)"); }

void TForm1::S1Click()
{
    const QString fileName
        = platform::Prompts::instance().saveFileName(this, QStringLiteral("oracle导出数据表.xls"), exportFileFilter());
    if (fileName.isEmpty())
        return;
    if (!ExportIdle)
        return;
    if (qry4->sql().trimmed().isEmpty() || !qry4->isOpen()) {
        m_ui->lbl1->setText(exporttext::noOpenTable());
        m_ui->lbl1->adjustSize();
        return;
    }

    ExportIdle = false;
    ExportJob job;
    job.caption = m_ui->grp1->title();
    job.fieldNames = qry4->fieldNames();
    job.connectionString = qry4->connectionString();
    job.sql = qry4->sql();
    job.params = qry4->params();
    job.fileName = fileName;

    if (m_export)
        m_export->cancelAndWait(kShutdownWaitMs); // the last run has ended; reap its thread
    m_export = std::make_unique<ExportRun>();
    m_export->start(std::move(job));
    m_progressTimer->start();
}

void TForm1::pollExportProgress()
{
    if (!m_export) {
        m_progressTimer->stop();
        return;
    }
    bool finished = false;
    const QString text = m_export->progress()->latest(nullptr, &finished);
    if (!text.isEmpty() && text != m_ui->lbl1->text()) {
        m_ui->lbl1->setText(text);
        m_ui->lbl1->adjustSize();
    }
    if (finished)
        m_progressTimer->stop();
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
    if (m_export)
        m_export->cancelAndWait(kShutdownWaitMs);
}
