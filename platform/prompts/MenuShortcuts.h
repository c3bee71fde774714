#pragma once

#include <QProxyStyle>

namespace platform {

// The running style, with the mnemonic letters of menus, buttons and labels underlined at all
// times; Windows hides them until Alt is pressed, and a new user then never sees them.
class UnderlinedShortcutsStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// Shortcuts in sight: mnemonics underlined, and the keys of standard commands (copy, select
// all) shown in context menus, on every platform. Call after the application object exists.
void showShortcutsInMenus();

} // namespace platform
