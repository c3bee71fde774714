#include "Settings.h"

#include <QDir>
#include <QSettings>

namespace unitrecoder {

const char* const StorePasswordEnvironment = "UNITRECODER_STORE_PASSWORD";
const char* const SettingsOrganisation = "financetools";
const char* const SettingsApplication = "unitrecoder";
const char* const StorePasswordKey = "StorePassword";
const char* const KeptBackupsKey = "KeptBackups";

namespace {
const QString DefaultStorePassword = QStringLiteral("8056");
}

QString storePassword()
{
    const QString fromEnvironment = qEnvironmentVariable(StorePasswordEnvironment);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(SettingsOrganisation),
                             QLatin1String(SettingsApplication));
    const QString configured = settings.value(QLatin1String(StorePasswordKey)).toString();
    return configured.isEmpty() ? DefaultStorePassword : configured;
}

int keptBackups()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(SettingsOrganisation),
                             QLatin1String(SettingsApplication));
    bool ok = false;
    const int kept = settings.value(QLatin1String(KeptBackupsKey)).toInt(&ok);
    return ok ? qMax(kept, 1) : 10;
}

QString storePasswordAdvice()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(SettingsOrganisation),
                             QLatin1String(SettingsApplication));
    const QString key = QLatin1String(StorePasswordKey);
#ifdef Q_OS_WIN
    // The native settings of Windows are the registry: "\HKEY_CURRENT_USER\Software\...".
    const QString where = QStringLiteral("注册表项“%1”").arg(QDir::toNativeSeparators(settings.fileName()).mid(1));
    const QString entry = QStringLiteral("中的值 %1").arg(key);
    const QString add = QStringLiteral("中建一个字符串值 %1").arg(key);
#else
    const QString where = QStringLiteral("设置文件“%1”").arg(QDir::toNativeSeparators(settings.fileName()));
    const QString entry = QStringLiteral("中的 %1=…一行").arg(key);
    const QString add = QStringLiteral("中写一行 %1=…").arg(key);
#endif
    const QString setting = QStringLiteral("数据库密码就是本程序的设置 %1，").arg(key);
    const QString change = QStringLiteral("请把它改成建立这个数据库时所用的密码，然后重新启动程序。");
    if (!qEnvironmentVariable(StorePasswordEnvironment).isEmpty())
        return setting
            + QStringLiteral("现在取自环境变量 %1（它优先于%2）。").arg(QLatin1String(StorePasswordEnvironment), where)
            + change;
    if (!settings.value(key).toString().isEmpty())
        return setting + QStringLiteral("现在取自%1%2。").arg(where, entry) + change;
    return setting
        + QStringLiteral("现在没有设置，用的是默认密码。请在%1%2，填上建立这个数据库时所用的密码，然后重新启动程序。")
              .arg(where, add);
}

} // namespace unitrecoder
