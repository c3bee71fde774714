#include "Settings.h"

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

} // namespace unitrecoder
