#pragma once

#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

namespace Ui {
class TForm1;
}
namespace platform {
class Connection;
class Query;
} // namespace platform
namespace unitrecoder {
class WorkbookRewriteRun;
}
class QAction;
class QProgressDialog;
class QPushButton;

// The catalog routines: whether a connection's table list holds a name (ASCII letters
// compared without case), and the name at a 1-based position of the list.
bool HasTable(platform::Connection& connection, const QString& name);
QString SheetNameAt(platform::Connection& connection, int position);
extern const QString NoSheetName; // "Nulsheet_Nulsheet": SheetNameAt found nothing there

// The window of unitrecoder: the budget-unit list, the replacement list, the entry panel, the
// error-text panel and the salary workbook rewrite. Each event of a component is guarded at
// its source, so a failure reaches the standard error box and the window stays usable; a
// handler run by another handler lets the failure end both.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // State shared by the handlers.
    QString StorePath;        // the store file, absolute from start-up on
    QString CurrentSheet;     // sheet of the workbook opened last (import or salary file)
    QStringList ErrorLines;   // the error text's lines at the last extraction
    QStringList ErrorCodes;   // the codes found there, in order, duplicates kept
    int CurrentCodeIndex = 0; // the code of ErrorCodes being worked on

    // Data components: each query carries its own connection; con1 answers table-list questions.
    platform::Connection* con1 = nullptr;
    platform::Query* qry1 = nullptr; // the left list: budget units, or the salary sheet once opened
    platform::Query* qry2 = nullptr; // the replacement list
    platform::Query* qry3 = nullptr; // scratch: look-ups, workbook reads and the rewrite

    void dfcreat();
    // True while the salary workbook is being rewritten (on a thread of its own).
    bool rewriteRunning() const;

    // Handlers, named after their component and event. They throw; the event binding shows it.
    void FormCreate();
    void ExcelL1Click(QObject* Sender);
    void A2Click(QObject* Sender);
    void D2Click(QObject* Sender);
    void dbgrdh1CellClick(int column);
    void lbledtjkKeyPress(QObject* Sender, int key);
    void lbledt1KeyPress(QObject* Sender, int key);
    void lbledtjkExit(QObject* Sender);
    void lbledt1Exit(QObject* Sender);
    void btn3Click(QObject* Sender);
    void dbgrdh2CellClick(int column);
    void N6Click(QObject* Sender);
    void D3Click(QObject* Sender);
    void N1Click(QObject* Sender);
    void O2Click(QObject* Sender);
    void R1Click(QObject* Sender);
    void R2Click(QObject* Sender);
    void U1Click(QObject* Sender); // undo the last rewrite of the opened workbook
    void U2Click(QObject* Sender);
    void H1Click(QObject* Sender); // the record of rewrites
    void H2Click(QObject* Sender);
    void A1Click(QObject* Sender);
    void P1Click(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setUpLook();
    void bindEvents();
    void runCodeExtraction(QObject* Sender);
    void highlightCode(const QString& code);
    // The codes of the error text offered in the panel: each distinct code once, in report order,
    // skipping those the replacement list already holds.
    int nextCodeToOffer(int after) const;
    void offerNothingMore();
    void showCodeProgress();
    // Re-reads the replacement list, so a row just saved stands where the list's order puts it.
    void reopenReplacementsAt(const QVariant& id);
    void markDuplicates();
    QString storeConnectionString() const;
    bool leftListShowsWorkbook() const;
    void requireBudgetList() const;
    void rewriteProgressed(int percent, int stage);
    void rewriteFinished();
    void cancelRewrite();
    void setWorkbookCommandsEnabled(bool enabled);

    const QScopedPointer<Ui::TForm1> m_ui;
    QString m_storePassword;
    // Whether the text of a name field was typed by the user (kept when a look-up finds
    // nothing) or put there by the window (cleared then, as it names another code).
    bool m_oldNameTyped = false;
    bool m_newNameTyped = false;
    QString m_codePanelTitle;    // the entry panel's caption as the form gives it
    QString m_replacementsTitle; // the replacement list's caption as the form gives it
    // The running rewrite, its progress dialog, and whether the window closes when it ends.
    unitrecoder::WorkbookRewriteRun* m_rewrite = nullptr;
    QProgressDialog* m_rewriteProgress = nullptr;
    QPushButton* m_rewriteCancel = nullptr;
    bool m_closeAfterRewrite = false;
    QList<QPair<QAction*, bool>> m_heldCommands; // disabled while the rewrite runs, with their states
};
