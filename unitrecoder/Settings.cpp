#include "Settings.h"

#include <QDir>
#include <QSettings>

namespace unitrecoder {

const char* const StorePasswordEnvironment = "UNITRECODER_STORE_PASSWORD";
const char* const SettingsOrganisation = "financetools";
const char* const SettingsApplication = "unitrecoder";
const char* const StorePasswordKey = "StorePassword";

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

QString storePasswordAdvice()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(SettingsOrganisation),
                             QLatin1String(SettingsApplication));
#ifdef Q_OS_WIN
    // The native settings of Windows are the registry.
    const QString place = QStringLiteral("注册表项“%1”中的值 %2")
                              .arg(QDir::toNativeSeparators(settings.fileName()).mid(1), QLatin1String(StorePasswordKey));
#else
    const QString place = QStringLiteral("设置文件“%1”中的 %2=…一行")
                              .arg(QDir::toNativeSeparators(settings.fileName()), QLatin1String(StorePasswordKey));
#endif
    QString now;
    if (!qEnvironmentVariable(StorePasswordEnvironment).isEmpty())
        now = QStringLiteral("现在用的是环境变量 %1 的值，它优先于%2").arg(QLatin1String(StorePasswordEnvironment), place);
    else if (!settings.value(QLatin1String(StorePasswordKey)).toString().isEmpty())
        now = QStringLiteral("现在用的是%1").arg(place);
    else
        now = QStringLiteral("现在没有设置它，用的是默认密码；要用别的密码，请写在%1").arg(place);
    return QStringLiteral("数据库密码就是本程序的设置 %1：%2。请把它改成建立这个数据库时所用的密码，然后重新启动程序。")
        .arg(QLatin1String(StorePasswordKey), now);
}

} // namespace unitrecoder
