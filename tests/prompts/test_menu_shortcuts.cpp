// Shortcuts in sight: mnemonics underlined whatever the platform's style would do, and the keys
// of standard commands shown in context menus.
#include "prompts/MenuShortcuts.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QStyleFactory>
#include <QStyleHints>
#include <gtest/gtest.h>

#include <memory>

using namespace platform;

namespace {

// A style that hides mnemonics until Alt is pressed, as Windows does by default.
class HidingStyle : public QProxyStyle {
public:
    HidingStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("fusion")))
    {
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_UnderlineShortcut)
            return 0;
        if (hint == SH_Menu_SubMenuPopupDelay)
            return 4321; // a hint of its own, to see that the others pass through
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TEST(MenuShortcuts, MnemonicsAreUnderlinedEvenWhereTheStyleHidesThem)
{
    UnderlinedShortcutsStyle style(new HidingStyle);
    EXPECT_EQ(style.baseStyle()->styleHint(QStyle::SH_UnderlineShortcut), 0);
    EXPECT_EQ(style.styleHint(QStyle::SH_UnderlineShortcut), 1);
    EXPECT_EQ(style.styleHint(QStyle::SH_Menu_SubMenuPopupDelay), 4321);
}

TEST(MenuShortcuts, TheApplicationShowsShortcutsInMenusAndContextMenus)
{
    const QString before = QApplication::style()->name();
    QGuiApplication::styleHints()->setShowShortcutsInContextMenus(false);

    showShortcutsInMenus();
    auto* style = qobject_cast<UnderlinedShortcutsStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name(), before); // the same look, only the underlines forced
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_UnderlineShortcut), 1);
    EXPECT_TRUE(QGuiApplication::styleHints()->showShortcutsInContextMenus());

    // Twice is once: the style is not wrapped again.
    showShortcutsInMenus();
    EXPECT_EQ(QApplication::style(), style);

    // A text field's context menu names the keys of its commands.
    QLineEdit field(QStringLiteral("101001"));
    field.selectAll();
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_TRUE(texts.join(' ').contains(QStringLiteral("\tCtrl+C"))) << texts.join(' ').toStdString();
}
