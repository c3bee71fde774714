#include "Backend.h"
#include "ConnectionString.h"
#include "DataError.h"

#include <QHash>
#include <QMutex>

#include <algorithm>

namespace platform {
namespace {
// Back ends register during static initialisation and tests add providers later; sessions
// are opened from worker threads too.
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
QHash<int, SessionFactory>& backends()
{
    static QHash<int, SessionFactory> map;
    return map;
}
} // namespace

bool registerBackend(ConnectionString::Kind kind, SessionFactory factory)
{
    QMutexLocker locker(&providersLock());
    backends().insert(static_cast<int>(kind), std::move(factory));
    return true;
}

QList<ConnectionString::Kind> registeredBackends()
{
    QMutexLocker locker(&providersLock());
    QList<ConnectionString::Kind> kinds;
    for (auto it = backends().cbegin(); it != backends().cend(); ++it)
        kinds.append(static_cast<ConnectionString::Kind>(it.key()));
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

void registerProvider(const QString& provider, SessionFactory factory)
{
    QMutexLocker locker(&providersLock());
    providers().insert(provider.toLower(), std::move(factory));
}

std::unique_ptr<Session> openSession(const ConnectionString& cs)
{
    const QString provider = cs.value(QStringLiteral("Provider"));
    SessionFactory factory;
    {
        QMutexLocker locker(&providersLock());
        factory = cs.kind() == ConnectionString::Kind::Unknown ? providers().value(provider.trimmed().toLower())
                                                               : backends().value(static_cast<int>(cs.kind()));
    }
    if (factory)
        return factory(cs);
    throw DataError(DataError::Kind::NoProvider, {provider},
                    provider.isEmpty()
                        ? QStringLiteral("The connection string names no provider.")
                        : QStringLiteral("Provider \"%1\" is not available on this machine.").arg(provider));
}

} // namespace platform
