// The window as a new user meets it: it grows with the screen, every command of the box menus is
// also on the menu bar, the report panel's menu offers its own commands first, and each
// confirmation names the record it is about.
#include "helper_window.h"
#include "Wait.h"

#include "text/Gbk.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

using namespace urtest;

namespace {

const Rows Units = {{"101001", QString::fromUtf8("北京市财政局")}, {"201001", QString::fromUtf8("朝阳区财政局")}};
const Rows Replacement = {{"101005", QString::fromUtf8("北京市审计局"), "101002", QString::fromUtf8("北京市教育局")}};

QRect placeIn(QWidget* widget, QWidget* ancestor) { return QRect(widget->mapTo(ancestor, QPoint()), widget->size()); }

// Every command reachable from the menu bar, through its menus and their submenus.
QSet<QAction*> menuBarCommands(QMenuBar* bar)
{
    QSet<QAction*> found;
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            if (action->menu())
                walk(action->menu()->actions());
            else if (!action->isSeparator())
                found.insert(action);
        }
    };
    walk(bar->actions());
    return found;
}

} // namespace

class WindowCommands : public WindowTest {
protected:
    void TearDown() override
    {
        window.reset();
        WindowTest::TearDown();
    }
    std::unique_ptr<TForm1> window;
};

TEST_F(WindowCommands, TheWindowOpensAtTheFormsSizeAndGrowsItsListsAndPanels)
{
    window = openWindow();
    QWidget* client = window->centralWidget();
    auto box = [&](const char* name) { return child<QGroupBox>(*window, name); };
    auto place = [&](const char* name) { return placeIn(child<QWidget>(*window, name), client); };

    // The form's size is where it opens, and the smallest it gets.
    EXPECT_EQ(client->size(), QSize(793, 529));
    window->resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(client->size(), QSize(793, 529));

    struct Size {
        const char* name;
        QRect atFormSize;
    };
    const std::vector<Size> atFormSize = {
        {"grp1", {0, 0, 297, 368}},       {"grp2", {0, 368, 297, 64}},       {"grp4", {0, 432, 297, 97}},
        {"grp5", {304, 0, 489, 152}},     {"grp3", {304, 152, 489, 377}},    {"dbgrdh1", {8, 16, 281, 345}},
        {"mmo1", {312, 16, 473, 129}},    {"dbgrdh2", {312, 168, 473, 353}}, {"lbl1", {168, 380, 113, 21}},
        {"lbledtjk", {103, 380, 65, 21}}, {"edt1", {8, 440, 281, 49}},       {"btn3", {5, 493, 284, 25}},
    };

    // Maximised on a large screen: the lists, the report panel and the name fields take the room.
    window->resize(1600, 1000);
    QApplication::processEvents();
    const QSize grown = client->size();
    ASSERT_GT(grown.width(), 1500);
    ASSERT_GT(grown.height(), 900);

    // The two columns share the width as the form does, 7 pixels apart, to the window's edge.
    const double leftShare = double(box("grp1")->width()) / (grown.width() - 7);
    EXPECT_NEAR(leftShare, 297.0 / 786.0, 0.01);
    EXPECT_EQ(box("grp5")->x(), box("grp1")->width() + 7);
    EXPECT_EQ(box("grp5")->geometry().right(), grown.width() - 1);
    for (const char* name : {"grp2", "grp4"})
        EXPECT_EQ(box(name)->width(), box("grp1")->width()) << name;

    // Left: the entry panel and the path box keep their height, the list takes the rest.
    EXPECT_EQ(box("grp2")->height(), 64);
    EXPECT_EQ(box("grp4")->height(), 97);
    EXPECT_EQ(box("grp4")->geometry().bottom(), grown.height() - 1);
    EXPECT_EQ(box("grp1")->height(), grown.height() - 64 - 97);
    // Right: the report panel and the replacement list share the height as the form does.
    EXPECT_NEAR(double(box("grp5")->height()) / grown.height(), 152.0 / 529.0, 0.01);
    EXPECT_EQ(box("grp3")->geometry().bottom(), grown.height() - 1);

    // Inside the boxes the contents keep the form's margins and grow with their box.
    struct Inside {
        const char* name;
        const char* box;
        QMargins margins; // left, top, right, bottom from the box's edges
    };
    for (const Inside& in : std::vector<Inside>{{"dbgrdh1", "grp1", {8, 16, 8, 7}},
                                                {"mmo1", "grp5", {8, 16, 8, 7}},
                                                {"dbgrdh2", "grp3", {8, 16, 8, 8}}}) {
        EXPECT_EQ(child<QWidget>(*window, in.name)->geometry(), box(in.box)->rect().marginsRemoved(in.margins))
            << in.name;
    }
    // The code fields keep their width; the name fields, the path and the button take the rest.
    for (const char* name : {"lbledtjk", "lbledt1"})
        EXPECT_EQ(child<QWidget>(*window, name)->size(), QSize(65, 21)) << name;
    for (const char* name : {"lbl1", "lbl2"})
        EXPECT_EQ(child<QWidget>(*window, name)->geometry().right(), box("grp2")->width() - 17) << name;
    EXPECT_EQ(child<QWidget>(*window, "edt1")->width(), box("grp4")->width() - 16);
    EXPECT_EQ(child<QWidget>(*window, "btn3")->width(), box("grp4")->width() - 13);

    // Back to the form's size, the form's look again.
    window->resize(400, 300);
    QApplication::processEvents();
    for (const Size& s : atFormSize)
        EXPECT_EQ(place(s.name), s.atFormSize) << s.name;
}

TEST_F(WindowCommands, EveryBoxMenuCommandIsOnTheMenuBar)
{
    seedStore(Units);
    window = openWindow();
    auto* bar = child<QMenuBar>(*window, "mm1");
    const QSet<QAction*> onBar = menuBarCommands(bar);

    // The open menu is the form's, first and unchanged; the other menus follow it.
    QStringList titles;
    for (QAction* menu : bar->actions())
        titles << menu->text();
    EXPECT_EQ(titles,
              (QStringList{QString::fromUtf8("打开(&O)"), QString::fromUtf8("预算单位(&U)"),
                           QString::fromUtf8("错误信息(&E)"), QString::fromUtf8("替换列表(&T)")}));

    // The main menu's open, rewrite, undo and record stand for the box menu's own (same handlers, same enabling).
    const QHash<QString, QString> twins = {{"N1", "O2"}, {"R1", "R2"}, {"U1", "U2"}, {"H1", "H2"}};
    for (const char* menuName : {"pm2", "pm3", "pm4", "pm5"}) {
        for (QAction* action : child<QMenu>(*window, menuName)->actions()) {
            if (action->isSeparator())
                continue;
            QAction* onMenuBar = action;
            if (twins.contains(action->objectName()))
                onMenuBar = child<QAction>(*window, twins.value(action->objectName()).toLatin1().constData());
            EXPECT_TRUE(onBar.contains(onMenuBar)) << menuName << " " << action->objectName().toStdString();
        }
    }

    // A command from the menu bar runs as from the box menu: delete asks about the current unit.
    auto* budgetMenu = child<QMenu>(*window, "budgetMenu");
    QAction* remove = nullptr;
    for (QAction* action : budgetMenu->actions())
        if (action->objectName() == QLatin1String("D2"))
            remove = action;
    ASSERT_NE(remove, nullptr);
    prompts->answerYes(true);
    remove->trigger();
    EXPECT_EQ(budgetUnits(storePath()), (Rows{Units[1]}));
}

TEST_F(WindowCommands, TheReportPanelsMenuOffersLoadAndPasteBeforeTheTextCommands)
{
    window = openWindow();
    auto* memo = child<QPlainTextEdit>(*window, "mmo1");
    memo->setPlainText(QString::fromUtf8("甲单位[201001]"));
    const QPoint at(20, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, memo->viewport()->mapToGlobal(at));
    QApplication::sendEvent(memo->viewport(), &event);
    QMenu* menu = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));

    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 4);
    EXPECT_EQ(actions[0], child<QAction>(*window, "A1"));
    EXPECT_EQ(actions[1], child<QAction>(*window, "P1"));
    EXPECT_TRUE(actions[2]->isSeparator());
    // Then the text field's own, with their keys: copy and select all, whatever language Qt speaks.
    QStringList standard;
    for (QAction* action : actions.mid(3)) {
        if (action->isSeparator())
            continue;
        standard << action->objectName();
        if (action->objectName() == QLatin1String("edit-copy")) {
            EXPECT_TRUE(action->text().endsWith(QStringLiteral("\tCtrl+C"))) << action->text().toStdString();
        }
    }
    EXPECT_EQ(standard, (QStringList{"edit-copy", "select-all"}));

    // Paste as report from there: the clipboard becomes the report and its codes are extracted.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("乙单位[101001]"));
    actions[1]->trigger();
    menu->close();
    EXPECT_EQ(window->errorCodes(), QStringList{QStringLiteral("101001")});
}

TEST_F(WindowCommands, ConfirmationsKeepTheirTextAndNameTheRecordInTheDetailLine)
{
    seedStore(Units, Replacement);
    window = openWindow();
    auto* left = child<platform::DataGrid>(*window, "dbgrdh1");
    auto* right = child<platform::DataGrid>(*window, "dbgrdh2");

    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* command;
        QString text;
        QString caption;
        QString detail;
    };
    const std::vector<Case> cases = {
        {"deleting the budget unit clicked", [&] { clickCell(left, 1, 0); }, "D2",
         QString::fromUtf8("删除此预算单位吗？"), QString::fromUtf8("记录删除确认"),
         QString::fromUtf8("预算单位：201001 朝阳区财政局")},
        {"adding the budget unit typed",
         [&] {
             child<QLineEdit>(*window, "lbledt1")->setText("401001");
             child<QLineEdit>(*window, "lbl2")->setText(QString::fromUtf8("石景山区财政局"));
         },
         "A2", QString::fromUtf8("添加此预算单位记录吗？"), QString::fromUtf8("记录添加确认"),
         QString::fromUtf8("预算单位：401001 石景山区财政局")},
        {"deleting the replacement clicked", [&] { clickCell(right, 0, 0); }, "D3",
         QString::fromUtf8("删除此替换条件吗？"), QString::fromUtf8("记录删除确认"),
         QString::fromUtf8("替换条件：101005 北京市审计局 → 101002 北京市教育局")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        prompts->clear();
        prompts->answerYes(false); // No: nothing changes
        child<QAction>(*window, c.command)->trigger();
        ASSERT_EQ(prompts->asked().size(), 1u);
        const auto& asked = prompts->asked().front();
        EXPECT_EQ(asked.kind, QStringLiteral("yesno"));
        EXPECT_EQ(asked.text, c.text);
        EXPECT_EQ(asked.caption, c.caption);
        EXPECT_EQ(asked.detail, c.detail);
    }
    EXPECT_EQ(budgetUnits(storePath()), Units);
    EXPECT_EQ(replacements(storePath()), Replacement);
    EXPECT_TRUE(prompts->errors().isEmpty()) << prompts->errors().join("\n").toStdString();
}

TEST_F(WindowCommands, AConfirmationOnAnEmptyListNamesNoRecord)
{
    window = openWindow();
    for (const char* command : {"D2", "D3"}) {
        SCOPED_TRACE(command);
        prompts->clear();
        prompts->answerYes(true);
        child<QAction>(*window, command)->trigger();
        ASSERT_FALSE(prompts->asked().empty());
        EXPECT_EQ(prompts->asked().front().kind, QStringLiteral("yesno"));
        EXPECT_TRUE(prompts->asked().front().detail.isEmpty());
        // Yes on an empty list: the data layer's refusal, and the window stays.
        EXPECT_EQ(prompts->errors().size(), 1);
    }
    EXPECT_TRUE(window->isVisible());
}
