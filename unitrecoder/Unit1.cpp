// The window: its form, looks and event bindings, the start-up with the local store, and the
// catalog routines.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "ConnectionStrings.h"
#include "Settings.h"
#include "Unit1Names.h"

#include "data/Connection.h"
#include "data/ConnectionString.h"
#include "data/DataError.h"
#include "data/Query.h"
#include "prompts/Prompts.h"
#include "store/StoreBackend.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QScreen>

using namespace unitrecoder;

const QString NoSheetName = QStringLiteral("Nulsheet_Nulsheet");

namespace {

const QString StoreFileName = QStringLiteral("ysdw.mdb");

const QString CreateBudgetTable = QStringLiteral(
    "Create table ysdw (ID  Counter,预算单位编码 varchar(10),预算单位名称 varchar(26),primary key (id))");
const QString CreateReplacementTable
    = QStringLiteral("Create table thdwlb (ID  Counter,替换单位编码 varchar(10),替换单位名称 varchar(26),"
                     "新单位编码 varchar(10),新单位名称 varchar(26),primary key (id))");

} // namespace

bool HasTable(platform::Connection& connection, const QString& name)
{
    return platform::tableListHas(connection.tableNames(), name);
}

QString SheetNameAt(platform::Connection& connection, int position)
{
    if (position < 1)
        return NoSheetName;
    const QStringList tables = connection.tableNames();
    return position <= tables.size() ? tables.at(position - 1) : NoSheetName;
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent)
    , m_ui(new Ui::TForm1)
{
    m_ui->setupUi(this);
    m_codePanelTitle = m_ui->grp2->title();
    m_replacementsTitle = m_ui->grp3->title();

    con1 = new platform::Connection(this);
    con1->setObjectName(QStringLiteral("con1"));
    qry1 = new platform::Query(this);
    qry1->setObjectName(QStringLiteral("qry1"));
    qry2 = new platform::Query(this);
    qry2->setObjectName(QStringLiteral("qry2"));
    qry3 = new platform::Query(this);
    qry3->setObjectName(QStringLiteral("qry3"));

    m_ui->dbgrdh1->setQuery(qry1);
    m_ui->dbgrdh1->setReadOnly(true);
    m_ui->dbgrdh2->setQuery(qry2);
    m_ui->dbgrdh2->setReadOnly(true);

    setUpLook();
    bindEvents();
    FormCreate();
}

TForm1::~TForm1()
{
    // The fields lose their focus while the window is torn down: no look-up runs then.
    m_ui->lbledtjk->removeEventFilter(this);
    m_ui->lbledt1->removeEventFilter(this);
}

void TForm1::setUpLook()
{
    // The form names Windows fonts; where they are missing, fonts with the Chinese glyphs
    // stand in, so no text turns into boxes.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                                    QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")});
        QFont::insertSubstitutions(QStringLiteral("仿宋_GB2312"),
                                   {QStringLiteral("FangSong"), QStringLiteral("仿宋"),
                                    QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
        return true;
    }();
    Q_UNUSED(substituted);

    // The form is designed in pixels: character heights of 11 and 13 pixels.
    QFont formFont = font();
    formFont.setPixelSize(11);
    setFont(formFont);
    QFont memoFont = m_ui->mmo1->font();
    memoFont.setPixelSize(13);
    m_ui->mmo1->setFont(memoFont);

    // The highlighted code stays visible while the panel has no focus.
    QPalette memoPalette = m_ui->mmo1->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        memoPalette.setColor(QPalette::Inactive, role, memoPalette.color(QPalette::Active, role));
    m_ui->mmo1->setPalette(memoPalette);

    // The boxes' layouts place their contents by the form's pixel offsets, whatever room the
    // style gives a box's title.
    for (QGroupBox* box : {m_ui->grp1, m_ui->grp2, m_ui->grp3, m_ui->grp4, m_ui->grp5})
        box->setAttribute(Qt::WA_LayoutOnEntireRect);

    // The window opens at the form's size, which is also its smallest, centred on the screen.
    resize(minimumSizeHint());
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::bindEvents()
{
    using Handler = void (TForm1::*)(QObject*);
    auto bind = [this](QAction* action, Handler handler) {
        connect(action, &QAction::triggered, this,
                [this, action, handler] { platform::runGuarded(this, [&] { (this->*handler)(action); }); });
    };
    bind(m_ui->ExcelL1, &TForm1::ExcelL1Click);
    bind(m_ui->D2, &TForm1::D2Click);
    bind(m_ui->A2, &TForm1::A2Click);
    bind(m_ui->N6, &TForm1::N6Click);
    bind(m_ui->D3, &TForm1::D3Click);
    bind(m_ui->N1, &TForm1::N1Click);
    bind(m_ui->R1, &TForm1::R1Click);
    bind(m_ui->O2, &TForm1::O2Click);
    bind(m_ui->R2, &TForm1::R2Click);
    bind(m_ui->U1, &TForm1::U1Click);
    bind(m_ui->U2, &TForm1::U2Click);
    bind(m_ui->H1, &TForm1::H1Click);
    bind(m_ui->H2, &TForm1::H2Click);
    bind(m_ui->A1, &TForm1::A1Click);
    bind(m_ui->P1, &TForm1::P1Click);
    connect(m_ui->btn3, &QPushButton::clicked, this,
            [this] { platform::runGuarded(this, [&] { btn3Click(m_ui->btn3); }); });
    connect(m_ui->dbgrdh1, &platform::DataGrid::cellClicked, this,
            [this](int column) { platform::runGuarded(this, [&] { dbgrdh1CellClick(column); }); });
    connect(m_ui->dbgrdh2, &platform::DataGrid::cellClicked, this,
            [this](int column) { platform::runGuarded(this, [&] { dbgrdh2CellClick(column); }); });

    // Each group box carries its context menu (a right click on the box or on a child that
    // has no menu of its own).
    for (auto [box, menu] :
         {std::pair<QGroupBox*, QMenu*>{m_ui->grp1, m_ui->pm4}, std::pair<QGroupBox*, QMenu*>{m_ui->grp2, m_ui->pm5},
          std::pair<QGroupBox*, QMenu*>{m_ui->grp3, m_ui->pm2}, std::pair<QGroupBox*, QMenu*>{m_ui->grp5, m_ui->pm3}}) {
        connect(box, &QWidget::customContextMenuRequested, menu,
                [box = box, menu = menu](const QPoint& pos) { menu->popup(box->mapToGlobal(pos)); });
    }

    // The report panel's own commands come first in its menu, the text field's standard
    // commands (copy, select all) after them.
    connect(m_ui->mmo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = m_ui->mmo1->createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* standardFirst = menu->actions().value(0);
        menu->insertActions(standardFirst, {m_ui->A1, m_ui->P1});
        menu->insertSeparator(standardFirst);
        menu->popup(m_ui->mmo1->viewport()->mapToGlobal(pos));
    });

    m_ui->lbledtjk->installEventFilter(this);
    m_ui->lbledt1->installEventFilter(this);

    // A row edited in the grid may make two rows for one old code: the list's title says so.
    connect(qry2, &platform::Query::rowChanged, this,
            [this] { platform::runGuarded(this, [this] { markDuplicates(); }); });

    connect(m_ui->lbl1, &QLineEdit::textEdited, this, [this] { m_oldNameTyped = true; });
    connect(m_ui->lbl2, &QLineEdit::textEdited, this, [this] { m_newNameTyped = true; });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    const bool oldCodeField = watched == m_ui->lbledtjk;
    if (!oldCodeField && watched != m_ui->lbledt1)
        return QMainWindow::eventFilter(watched, event);

    if (event->type() == QEvent::KeyPress) {
        // The key goes on to the field unchanged; the handler only moves the focus on Enter.
        const int key = static_cast<QKeyEvent*>(event)->key();
        platform::runGuarded(this, [&] {
            if (oldCodeField)
                lbledtjkKeyPress(watched, key);
            else
                lbledt1KeyPress(watched, key);
        });
    } else if (event->type() == QEvent::FocusOut) {
        // Leaving the field for another control of the window; not a context menu opening, a
        // dialog or another window taking the focus, nor the field being disabled.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const auto* field = static_cast<QWidget*>(watched);
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && field->isEnabled()) {
            platform::runGuarded(this, [&] {
                if (oldCodeField)
                    lbledtjkExit(watched);
                else
                    lbledt1Exit(watched);
            });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A rewrite in progress is stopped (or, past the point where the new file takes the old
    // one's place, completed) before the window closes: the workbook is the old or the new one.
    if (rewriteRunning()) {
        m_closeAfterRewrite = true;
        cancelRewrite();
        event->ignore();
        return;
    }
    // A cell typed into the replacement grid is kept, as leaving its row would have kept it.
    bool kept = true;
    const QWidget* focused = QApplication::focusWidget();
    const bool cellEditorOpen = focused && focused != m_ui->dbgrdh2 && m_ui->dbgrdh2->isAncestorOf(focused);
    if (cellEditorOpen || qry2->state() == platform::Query::State::Edit
        || qry2->state() == platform::Query::State::Insert) {
        m_ui->dbgrdh2->setFocus(Qt::OtherFocusReason); // the open cell editor hands its text over
        kept = false;
        platform::runGuarded(this, [&] {
            qry2->post();
            kept = true;
        });
        if (!kept)
            qry2->cancel(); // shown and dropped: closing again is not refused a second time
    }
    if (kept)
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}

void TForm1::FormCreate()
{
    // Absolute once, so a file dialog that changes the working directory cannot move the store.
    StorePath = QDir::current().absoluteFilePath(StoreFileName);
    m_storePassword = unitrecoder::storePassword();
    platform::runGuarded(this, [this] {
        try {
            dfcreat();
        } catch (const platform::DataError& e) {
            if (e.kind() != platform::DataError::Kind::WrongPassword)
                throw;
            // Only this program knows where its password is set.
            throw platform::DataError::told(e.kind(), e.names(),
                                            platform::wrongStorePasswordText(e.name(0),
                                                                             unitrecoder::storePasswordAdvice()),
                                            e.toldDetail());
        }
    });
    ErrorLines.clear();
    ErrorCodes.clear();
    CurrentCodeIndex = 0;
}

QString TForm1::storeConnectionString() const { return unitrecoder::storeOpenString(StorePath, m_storePassword); }

void TForm1::dfcreat()
{
    if (!QFile::exists(StorePath))
        platform::createStore(platform::ConnectionString(unitrecoder::storeCreateString(StorePath, m_storePassword)));

    const QString open = storeConnectionString();
    con1->setConnectionString(open);
    qry1->setConnectionString(open);
    qry2->setConnectionString(open);
    qry3->setConnectionString(open);

    if (!HasTable(*con1, QStringLiteral("ysdw"))) {
        qry1->setSql(CreateBudgetTable);
        qry1->execute();
    }
    if (!HasTable(*con1, QStringLiteral("thdwlb"))) {
        qry1->setSql(CreateReplacementTable);
        qry1->execute();
    }
    qry1->setSql(BudgetListSelect);
    qry1->open();
    qry2->setSql(ReplacementListSelect);
    qry2->open();
    markDuplicates();
}
