// unitrecoder: corrects budget-unit codes in salary workbooks.
#include "Unit1.h"

#include "prompts/MenuShortcuts.h"
#include "prompts/QtTranslations.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // A workbook written past the file-size limit then fails with the program's own message
    // and leaves no temporary file, instead of the process dying on the signal.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("unitrecoder"));
    // Qt's own dialogs, buttons and context menus speak Chinese too, when its catalogue is
    // installed; menus show their commands' shortcuts.
    platform::installQtTranslations();
    platform::showShortcutsInMenus();
    // The application's title: shown by the desktop for the program and on its message boxes.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("unitrecoder Brackwater  Tolvane"));
    TForm1 Form1;
    Form1.show();
    return app.exec();
}
