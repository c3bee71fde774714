#pragma once

// The error-report panel: the salary import's report loaded from a file or pasted, its codes
// put into the code queue, the code being worked on highlighted, and the panel's title saying
// how many bracketed entries were no code.

#include <QObject>
#include <QString>

class QGroupBox;
class QPlainTextEdit;
class QWidget;

namespace unitrecoder {

class CodeQueue;

class ErrorPanelArea : public QObject {
    Q_OBJECT
public:
    ErrorPanelArea(QWidget* window, QGroupBox* box, QPlainTextEdit* memo, CodeQueue* queue, QObject* parent = nullptr);

    // Asks for a report file and loads it; a cancelled choice empties the panel only.
    void loadFile();
    // The clipboard's text becomes the whole report.
    void paste();
    // Selects the code's first occurrence in the report; nothing when it is not there.
    void highlight(const QString& code);

signals:
    // The queue holds a new report's codes (maybe none).
    void codesLoaded();

private:
    void extract();

    QWidget* m_window;
    QGroupBox* m_box;
    QPlainTextEdit* m_memo;
    CodeQueue* m_queue;
    QString m_title; // the box's caption as the form gives it
};

} // namespace unitrecoder
