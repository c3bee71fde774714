#include "MenuShortcuts.h"

#include <QApplication>
#include <QStyleHints>

namespace platform {

int UnderlinedShortcutsStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                        QStyleHintReturn* returnData) const
{
    if (hint == SH_UnderlineShortcut)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void showShortcutsInMenus()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QGuiApplication::styleHints()->setShowShortcutsInContextMenus(true);
    if (!qobject_cast<UnderlinedShortcutsStyle*>(QApplication::style()))
        QApplication::setStyle(new UnderlinedShortcutsStyle(QApplication::style()->name()));
}

} // namespace platform
