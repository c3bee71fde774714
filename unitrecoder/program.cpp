// unitrecoder: corrects budget-unit codes in salary workbooks.
#include "Unit1.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("unitrecoder"));
    // The application's title: shown by the desktop for the program and on its message boxes.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("unitrecoder Brackwater  Tolvane"));
    TForm1 Form1;
    Form1.show();
    return app.exec();
}
