#pragma once

#include "BrowserSql.h"
#include "data/DataError.h"

#include <QPointer>
#include <QScopedPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace Ui {
class TForm1;
}
namespace platform {
class Connection;
class DataGrid;
class Query;
} // namespace platform
class QAction;
class QComboBox;
class QPushButton;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QShortcut;
class QTimer;
class ExportRun;
class ExportProgressWindow;
class RowCountRun;

// The browser window: users, the chosen user's tables, the frequent-table list and the
// rows of the chosen table, with the export of the shown table.
//
// The login sequence (main.cpp) reaches the window's components directly: the queries and
// the store connection are public members, the widgets of the form are returned by the
// accessors named after them (grp1(), dbgrdh1(), lbl1(), ...). The window is created
// hidden; show() it once the queries are set up.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Non-visual components, owned by the window. Each query carries its own connection
    // string; con1 serves only table-list questions.
    platform::Query* const qry1;      // users       → dbgrdh1
    platform::Query* const qry2;      // tables      → dbgrdh2
    platform::Query* const qry3;      // frequent    → dbgrdh3 (the local store)
    platform::Connection* const con1; // the local store, for TableExist
    platform::Query* const qry4;      // rows        → dbgrdh4

    // Widgets of the form.
    QGroupBox* grp1() const; // rows; its title names the shown table
    QGroupBox* grp2() const; // users
    QGroupBox* grp3() const; // tables
    QGroupBox* grp4() const; // frequent tables
    platform::DataGrid* dbgrdh1() const;
    platform::DataGrid* dbgrdh2() const;
    platform::DataGrid* dbgrdh3() const;
    platform::DataGrid* dbgrdh4() const;
    QLabel* lbl1() const;           // export progress, in grp1's caption line
    QMenuBar* menuBar() const;      // the box menus' commands, for those who do not right-click
    QLabel* lblRows() const;        // below the rows: how many rows, reading progress, read failures
    QWidget* rowsStatusLine() const; // the line lblRows fills, below the rows
    QLineEdit* userFilter() const;  // above the users: narrows the list to names containing it
    QLineEdit* tableFilter() const; // above the tables, likewise
    QMenu* pm2() const;
    QMenu* pm3() const;
    QMenu* pm4() const;
    QAction* N2() const;
    QAction* N3() const;
    QAction* S1() const;

    // The login window; closing this window closes it, which ends the program.
    void setLoginWindow(QWidget* login) { m_loginWindow = login; }
    // What the login connected with, besides the password (never kept): "重新连接" logs in
    // again with them, asking only for the password.
    void setLogin(const QString& sid, const QString& user);
    // "重新连接": asks for the password, connects afresh and shows the users, the tables and the
    // table that were shown. True when connected.
    bool reconnect();
    QAction* reconnectAction() const { return m_reconnectAction; }
    // "复制" and "复制（含列标题）": the selected rows or cells, as Ctrl+C copies them.
    QAction* copyAction() const { return m_copyAction; }
    QAction* copyWithHeadingsAction() const { return m_copyWithHeadingsAction; }
    // The frequent list read again from the store, the current entry kept (the window does it
    // when activated).
    void refreshFrequentList();

    // The condition bar above the rows: column, operator (包含, 等于, 从…到), value (and the
    // end of a range). Applying it reads the shown table again, in its order, through a
    // statement that takes the values as parameters; clearing it shows all rows again.
    QComboBox* conditionColumn() const { return m_conditionColumn; }
    QComboBox* conditionOperator() const { return m_conditionOperator; }
    QLineEdit* conditionValue() const { return m_conditionValue; }
    QLineEdit* conditionUpTo() const { return m_conditionUpTo; }
    QPushButton* conditionApply() const { return m_conditionApply; }
    QPushButton* conditionClear() const { return m_conditionClear; }
    void applyCondition();
    void clearCondition();
    // The condition of the rows shown (empty: all rows).
    const schemaviewer::browsersql::RowCondition& shownCondition() const { return m_condition; }

    // "列信息": the shown table's columns from the dictionary (name, type, length, nullable) in
    // a window of their own.
    QAction* columnInfoAction() const { return m_columnInfoAction; }
    void showColumnInfo();
    QWidget* columnInfoWindow() const { return m_columnInfoWindow; }
    platform::Query* columnInfoRows() const { return m_columnInfo; }

    // Whether the connection's table list (tables, views, system tables) holds the name,
    // ASCII letters compared without case. Failures (no connection) pass to the caller.
    static bool TableExist(platform::Connection* connection, const QString& tableName);

    // Handlers, public so that tests and the login sequence can run them as events do.
    void FormCreate();
    void FormClose();
    void dbgrdh1CellClick(int column);
    void dbgrdh2CellClick(int column);
    void dbgrdh3CellClick(int column);
    void dbgrdh1KeyUp(int key, Qt::KeyboardModifiers shift);
    void dbgrdh2KeyUp(int key, Qt::KeyboardModifiers shift);
    void dbgrdh3KeyUp(int key, Qt::KeyboardModifiers shift);
    void N2Click();
    void N3Click();
    void S1Click();

    // The owner whose tables the tables list shows (the one it was read for); empty when none.
    QString tablesOwner() const;

    // Opens the rows of a table in the row grid and names it in the caption of grp1; the rows
    // are read in the background, the window answering meanwhile (Esc cancels). A table that
    // cannot be opened leaves the grid empty under a caption that says so; with `tell`, a
    // message box says why. True when the open is under way (isOpeningRows()).
    bool openRows(const schemaviewer::browsersql::TableRef& table, bool tell);
    // Sorts the shown rows by one of their columns: the table is read again through a new
    // statement ordered by it (ascending first, descending on a second click).
    void sortRowsBy(int column);
    // Asks the database how many rows the shown table has (a count statement on a thread of
    // its own); the answer appears below the rows.
    void countRows();
    bool isCountingRows() const;
    // A table's rows are being opened or sorted.
    bool isOpeningRows() const { return m_opening.has_value(); }
    // Cancels opening, sorting or reading the rows (Esc).
    void stopRows();
    // The filters above the users and the tables, applied now (typing applies them shortly).
    void applyUserFilter();
    void applyTableFilter();

    // Waits until a running export has ended (tests, shutdown). True when none runs.
    bool waitForExport(int timeoutMs);

    // The running or last export's progress window (none before the first export).
    ExportProgressWindow* exportWindow() const { return m_exportWindow; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setUpMenus();
    void setUpRowsStatusLine();
    void setUpGrids();
    void setUpConditionBar();
    void fillConditionColumns();
    void keepCaptionsClear();
    void showPopup(QMenu* menu, QWidget* source, const QPoint& pos);
    void pollExportProgress();
    void stopExport();
    void cancelExport(); // the progress window's 取消: stops the export, which writes nothing
    void exportEnded();
    void showExportText(const QString& text);
    void setRowsCaption(const QString& caption);
    void showTablesOwner();
    struct RowsOpening;
    bool startRows(const RowsOpening& wanted);
    void beginNewRows();
    void rowsOpened();
    void rowsOpenFailed(std::exception_ptr error);
    static platform::DataError::Kind failureKind(const std::exception_ptr& error);
    void updateRowsStatus();
    void holdRowsPaint();
    void columnInfoOpened();
    void columnInfoFailed(std::exception_ptr error);
    void releaseRowsPaint();
    void tellCannotOpen(const QString& name, const QString& why);
    // A failure that is the connection to the database lost (or not to be made again): told
    // as such under `headline`, offering "重新连接". False for any other failure.
    bool tellIfConnectionLost(const QString& headline, const std::exception_ptr& error);
    static bool isConnectionLost(const std::exception_ptr& error);
    void onRowsLink(const QString& link);
    // Adds an entry to the store's list; DataError{Duplicate} when it is there already.
    void addFrequentEntry(const QString& entry);
    void hideFrequentKey();

    const QScopedPointer<Ui::TForm1> m_ui;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_pm2 = nullptr;
    QMenu* m_pm3 = nullptr;
    QMenu* m_pm4 = nullptr;
    QPointer<QWidget> m_loginWindow;
    bool m_centred = false;

    std::unique_ptr<ExportRun> m_export; // the running or last export
    QTimer* m_progressTimer = nullptr;
    QString m_exportNotice; // shown after the running export's progress (a second export refused)
    ExportProgressWindow* m_exportWindow = nullptr;
    QString m_exportFile; // the running or last export's file

    // The table whose rows are shown, and their order.
    schemaviewer::browsersql::TableRef m_shown;
    bool m_showing = false;
    // The rows being opened in the background, and what to show once they are.
    struct RowsOpening {
        schemaviewer::browsersql::TableRef table;
        bool tell = true;
        QString orderColumn;
        bool descending = false;
        bool sorting = false;
        schemaviewer::browsersql::RowCondition condition;
    };
    std::optional<RowsOpening> m_opening;
    QString m_rowsNote;            // below the rows when none are shown (an open cancelled)
    bool m_rowsStatusHeld = false; // while one result replaces another: told once, at the end
    // The rows caption's strip as last set (see setRowsCaption), for the title and width it is of.
    struct CaptionStrip {
        QString title;
        int width = -1;
        QRect strip;
    } m_captionStrip;
    QString m_orderColumn;
    bool m_orderDescending = false;

    std::unique_ptr<RowCountRun> m_count;
    quint64 m_rowsGeneration = 0; // changes with every result shown; a late count is dropped
    qint64 m_countedRows = -1;    // from the count statement, for the shown result
    QString m_countError;
    QAction* m_countAction = nullptr;

    QString m_loginSid;
    QString m_loginUser;
    QString m_ownerAsked; // the user whose tables were last asked for
    QAction* m_reconnectAction = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_columnInfoAction = nullptr;
    QPointer<QWidget> m_columnInfoWindow;
    platform::Query* m_columnInfo = nullptr;
    QString m_columnInfoName; // the table whose columns are being read or shown
    platform::DataGrid* m_columnInfoGrid = nullptr;
    QComboBox* m_conditionColumn = nullptr;
    QComboBox* m_conditionOperator = nullptr;
    QLineEdit* m_conditionValue = nullptr;
    QLabel* m_conditionTo = nullptr;
    QLineEdit* m_conditionUpTo = nullptr;
    QPushButton* m_conditionApply = nullptr;
    QPushButton* m_conditionClear = nullptr;
    schemaviewer::browsersql::RowCondition m_condition;
    QAction* m_copyWithHeadingsAction = nullptr;
    // The table last asked for (opened, sorted), shown again after a reconnection.
    std::optional<RowsOpening> m_lastAsked;

    QWidget* m_rowsStatusLine = nullptr;
    QTimer* m_rowsPaintHold = nullptr;
    bool m_rowsPaintHeld = false;
    QTimer* m_userFilterTimer = nullptr;
    QTimer* m_tableFilterTimer = nullptr;
    QShortcut* m_stopReading = nullptr;
};

// Unit-level state of the browser.
extern TForm1* Form1;                // the browser window, once created
extern std::atomic<bool> ExportIdle; // true while no export runs
extern QString StoreFileName;        // the local store, set by the login sequence
