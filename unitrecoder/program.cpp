// unitrecoder: corrects budget-unit codes in salary workbooks.
#include "Unit1.h"

#include "prompts/MenuShortcuts.h"
#include "prompts/QtTranslations.h"

#include <QApplication>

int main(int argc, char** argv)
{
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
