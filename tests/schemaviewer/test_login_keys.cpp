// The login window's Enter chain, tab order and cancel, driven by key presses.
#include "LoginFixture.h"

#include "PgServer.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include "Wait.h"

using namespace logintest;

class LoginKeys : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        blockHive();
        startProgram();
        login->show();
        QApplication::setActiveWindow(login.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(login.get()));
    }
};

TEST_F(LoginKeys, EnterMovesThroughTheFieldsToTheLoginButton)
{
    login->ipadd()->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return login->ipadd()->hasFocus(); }));
    const std::vector<QWidget*> chain
        = {login->ipport(), login->ipsid(), login->uname(), login->upass(), login->btn1()};
    for (QWidget* next : chain) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // Enter in the password field moved the focus without logging in.
    EXPECT_TRUE(prompts.asked().empty());
    EXPECT_FALSE(QFile::exists(inFolder("tnsnames.ora")));
    EXPECT_TRUE(login->isVisible());

    // The keypad's Enter does the same; other keys do not move the focus.
    login->uname()->setFocus();
    QTest::keyClick(login->uname(), Qt::Key_A);
    QTest::keyClick(login->uname(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), login->uname());
    EXPECT_TRUE(login->uname()->text().endsWith(QLatin1Char('a')));
    QTest::keyClick(login->uname(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(QApplication::focusWidget(), login->upass());
}

TEST_F(LoginKeys, TabOrderFollowsTheFields)
{
    login->ipadd()->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return login->ipadd()->hasFocus(); }));
    const std::vector<QWidget*> order
        = {login->ipport(), login->ipsid(), login->uname(), login->upass(), login->btn1(), login->btn2()};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(LoginKeys, ASecondEnterOnTheLoginButtonLogsIn)
{
    REQUIRE_PG_SERVER();
    const testsupport::PgServer& pg = testsupport::PgServer::shared();
    platform::Registry::setHiveLocation(hivePath());
    type(QStringLiteral("127.0.0.1"), QStringLiteral("1521"), pg.sid(), pg.user(), pg.password());
    login->upass()->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return login->upass()->hasFocus(); }));
    QTest::keyClick(login->upass(), Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), login->btn1());
    EXPECT_TRUE(login->isVisible());
    QTest::keyClick(login->btn1(), Qt::Key_Return);
    EXPECT_TRUE(prompts.asked().empty());
    EXPECT_FALSE(login->isVisible());
    EXPECT_TRUE(browser->isVisible());
}

TEST_F(LoginKeys, CancelClosesTheLoginWindow)
{
    login->btn2()->setFocus();
    QTest::keyClick(login->btn2(), Qt::Key_Space);
    EXPECT_FALSE(login->isVisible());
    EXPECT_FALSE(QFile::exists(inFolder("tnsnames.ora")));
}

// The port cannot be typed into, and does not look as if it could: drawn on the window's colour
// where the other fields are white, its tooltip saying where it comes from; typing changes nothing.
TEST_F(LoginKeys, ThePortFieldIsShownAsFixed)
{
    const QLineEdit* editable = login->ipsid();
    QLineEdit* port = login->ipport();
    EXPECT_TRUE(port->isReadOnly());
    EXPECT_EQ(port->palette().color(QPalette::Base), port->palette().color(QPalette::Window));
    EXPECT_NE(port->palette().color(QPalette::Base), editable->palette().color(QPalette::Base));
    EXPECT_TRUE(port->toolTip().contains(QStringLiteral("tnsnames.ora"))) << port->toolTip().toStdString();
    const QString before = port->text();
    port->setFocus();
    QTest::keyClicks(port, QStringLiteral("99"));
    EXPECT_EQ(port->text(), before);
}

TEST_F(LoginKeys, TheWindowAsDesigned)
{
    EXPECT_EQ(login->windowTitle(), QStringLiteral("登录窗口"));
    EXPECT_EQ(login->size(), QSize(249, 216));
    EXPECT_EQ(login->grp1()->title(), QStringLiteral("数据库连接设置"));
    EXPECT_EQ(login->ipadd()->geometry(), QRect(72, 16, 169, 21));
    EXPECT_EQ(login->upass()->geometry(), QRect(72, 134, 169, 21));
    EXPECT_EQ(login->btn1()->geometry(), QRect(8, 11, 114, 33));
    EXPECT_EQ(login->btn2()->geometry(), QRect(125, 10, 114, 33));
    EXPECT_EQ(login->btn1()->text(), QStringLiteral("登录(&L)"));
    EXPECT_EQ(login->btn2()->text(), QStringLiteral("取消(&C)"));
    EXPECT_TRUE(login->ipport()->isReadOnly());
    EXPECT_EQ(login->upass()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(login->btn1()->isDefault());
    EXPECT_FALSE(login->btn2()->isDefault());
    EXPECT_FALSE(login->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(login->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QLabel* label4 = login->findChild<QLabel*>(QStringLiteral("Label4"));
    ASSERT_TRUE(label4);
    EXPECT_EQ(label4->text(), QStringLiteral("　用户名:"));
    EXPECT_EQ(label4->geometry().right() + 1, 70);
}
