#include "ExportProgressWindow.h"
#include "ExportProgress.h"
#include "ui_ExportProgressWindow.h"

ExportProgressWindow::ExportProgressWindow(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ExportProgressWindow>())
{
    m_ui->setupUi(this);
    setModal(false);
    setMinimumWidth(360);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &ExportProgressWindow::cancelRequested);
}

ExportProgressWindow::~ExportProgressWindow() = default;

void ExportProgressWindow::start(const QString& fileName)
{
    m_clock.start();
    m_ui->lblTarget->setText(schemaviewer::exporttext::writingTo(fileName));
    m_ui->btnCancel->setEnabled(true);
    showRows(0);
    show();
    raise();
}

void ExportProgressWindow::showRows(qint64 rows)
{
    m_ui->lblRows->setText(schemaviewer::exporttext::rowsWritten(rows));
    m_ui->lblElapsed->setText(schemaviewer::exporttext::elapsed(elapsedMs()));
}

void ExportProgressWindow::reject()
{
    // Closing the window is no way to lose track of an export: it cancels it.
    emit cancelRequested();
}

QLabel* ExportProgressWindow::lblTarget() const { return m_ui->lblTarget; }
QLabel* ExportProgressWindow::lblRows() const { return m_ui->lblRows; }
QLabel* ExportProgressWindow::lblElapsed() const { return m_ui->lblElapsed; }
QPushButton* ExportProgressWindow::btnCancel() const { return m_ui->btnCancel; }
