#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class ExportProgressWindow;
}

// The running export's own window: the file, the records written and the time taken, and
// 取消. It does not hold the browser up (not modal); closing it or Esc cancels like the button.
class ExportProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit ExportProgressWindow(QWidget* parent);
    ~ExportProgressWindow() override;

    // Shows the window for a new export to `fileName`, its clock started.
    void start(const QString& fileName);
    void showRows(qint64 rows);
    qint64 elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

    QLabel* lblTarget() const;
    QLabel* lblRows() const;
    QLabel* lblElapsed() const;
    QPushButton* btnCancel() const;

signals:
    void cancelRequested();

protected:
    void reject() override;

private:
    const std::unique_ptr<Ui::ExportProgressWindow> m_ui;
    QElapsedTimer m_clock;
};
