#include "Backend.h"
#include "ConnectionString.h"
#include "DataError.h"

#include <QHash>
#include <QMutex>

namespace platform {
namespace {
QMutex& providersLock()
{
    static QMutex lock;
    return lock;
}
QHash<QString, SessionFactory>& providers()
{
    static QHash<QString, SessionFactory> map;
    return map;
}
} // namespace

void registerProvider(const QString& provider, SessionFactory factory)
{
    QMutexLocker locker(&providersLock());
    providers().insert(provider.toLower(), std::move(factory));
}

std::unique_ptr<Session> openSession(const ConnectionString& cs)
{
    switch (cs.kind()) {
    case ConnectionString::Kind::Store:
        return openStoreSession(cs);
    case ConnectionString::Kind::Workbook:
        return openWorkbookSession(cs);
    case ConnectionString::Kind::Odbc:
        return openOdbcSession(cs);
    case ConnectionString::Kind::Unknown:
        break;
    }
    QString provider = cs.value(QStringLiteral("Provider"));
    SessionFactory factory;
    {
        QMutexLocker locker(&providersLock());
        factory = providers().value(provider.trimmed().toLower());
    }
    if (factory)
        return factory(cs);
    throw DataError(provider.isEmpty()
                        ? QStringLiteral("The connection string names no provider.")
                        : QStringLiteral("Provider \"%1\" is not available on this machine.").arg(provider));
}

} // namespace platform
