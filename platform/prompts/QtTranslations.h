#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Qt's own texts (the buttons of message boxes, the file dialogs, the text fields' context
// menus) in Chinese, as everything else in the windows. Qt's catalogue qtbase_zh_CN.qm is looked
// for beside the program (translations/, where a Windows installation puts it), then where Qt
// keeps its translations. Without it the program runs on with Qt's English texts.
QStringList qtTranslationFolders();

// Installs the first qtbase_zh_CN.qm found in `folders` into the running application; true
// when one was installed. Call after the application object exists.
bool installQtTranslations(const QStringList& folders = qtTranslationFolders());

} // namespace platform
