#include "LoginCheck.h"

namespace schemaviewer::logincheck {

namespace {

bool hasControl(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

// The first character of `text` that is among `refused`, or a null QChar.
QChar firstOf(const QString& text, const QString& refused)
{
    for (QChar c : text)
        if (refused.contains(c))
            return c;
    return QChar();
}

const QString SidRefused = QStringLiteral("\\[](){}=;\"");
const QString TnsRefused = QStringLiteral("()=");
const QString OdbcRefused = QStringLiteral(";\"{}");

QString refusedCharacter(const QString& field, QChar c, const QString& why)
{
    return QStringLiteral("%1不能含有字符“%2”：%3请修改后重新登录。").arg(field, QString(c), why);
}

} // namespace

bool isUsableSid(const QString& sid) { return !sid.isEmpty() && !hasControl(sid) && firstOf(sid, SidRefused).isNull(); }

QString problem(const LoginFields& f)
{
    const QString controlWhy = QStringLiteral("不能含有换行符或其他控制字符。请修改后重新登录。");
    if (hasControl(f.host))
        return QStringLiteral("主机地址") + controlWhy;
    if (hasControl(f.port))
        return QStringLiteral("端口") + controlWhy;
    if (hasControl(f.sid))
        return QStringLiteral("SID") + controlWhy;
    if (hasControl(f.user))
        return QStringLiteral("用户名") + controlWhy;
    if (hasControl(f.password))
        return QStringLiteral("密码") + controlWhy;

    if (QChar c = firstOf(f.host, TnsRefused); !c.isNull())
        return refusedCharacter(QStringLiteral("主机地址"), c, QStringLiteral("它会改变 tnsnames.ora 中写入的条目。"));
    if (QChar c = firstOf(f.port, TnsRefused); !c.isNull())
        return refusedCharacter(QStringLiteral("端口"), c, QStringLiteral("它会改变 tnsnames.ora 中写入的条目。"));
    if (f.sid.isEmpty())
        return QStringLiteral("请输入 SID：SID 同时是数据源名、注册表键名和 tnsnames.ora 中的服务名。");
    if (QChar c = firstOf(f.sid, SidRefused); !c.isNull())
        return refusedCharacter(QStringLiteral("SID"), c,
                                QStringLiteral("SID 同时是数据源名、注册表键名和 tnsnames.ora 中的服务名，"
                                               "这个字符会改变写入的位置。"));
    if (QChar c = firstOf(f.user, OdbcRefused); !c.isNull())
        return refusedCharacter(QStringLiteral("用户名"), c, QStringLiteral("它会改变数据库连接字符串。"));
    // Which character is not said: the message must not give away part of the password.
    if (!firstOf(f.password, OdbcRefused).isNull())
        return QStringLiteral("密码不能含有字符 ; \" { } 中的任何一个：它们会改变数据库连接字符串。请修改后重新登录。");
    return QString();
}

} // namespace schemaviewer::logincheck
