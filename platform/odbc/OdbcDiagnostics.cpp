#include "OdbcDiagnostics.h"

#include <QRegularExpression>
#include <QStringList>
#include <sqlext.h>

namespace platform {

namespace {

QString plainWords(QString message)
{
    // "[unixODBC][Driver Manager]Data source name not found..." -> the words only.
    static const QRegularExpression vendor(QStringLiteral("^\\s*(\\[[^\\]]*\\]\\s*)+"));
    static const QRegularExpression severity(QStringLiteral("\\b(FATAL|ERROR|PANIC):\\s+"));
    message.remove(vendor);
    message.replace(severity, QString());
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    message = message.simplified();
    while (message.endsWith(QLatin1Char(';')))
        message.chop(1);
    return message.trimmed();
}

} // namespace

QString odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, QString* sqlState)
{
    QStringList parts;
    if (sqlState)
        sqlState->clear();
    if (!handle)
        return QString();
    for (SQLSMALLINT rec = 1; rec <= 10; ++rec) {
        SQLWCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048];
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, rec, state, &native, text,
                                      SQLSMALLINT(sizeof text / sizeof text[0]), &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        const int n = std::min<int>(length, int(sizeof text / sizeof text[0]) - 1);
        const QString words = plainWords(QString::fromUtf16(reinterpret_cast<const char16_t*>(text), n));
        if (rec == 1 && sqlState)
            *sqlState = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
        if (!words.isEmpty() && !parts.contains(words))
            parts.append(words);
    }
    return parts.join(QLatin1String(" "));
}

QString maskSecret(QString text, const QString& secret)
{
    // Very short secrets would mask ordinary letters; they cannot be told apart from words.
    if (secret.size() >= 3)
        text.replace(secret, QStringLiteral("******"));
    return text;
}

QString odbcFailure(const QString& what, SQLSMALLINT handleType, SQLHANDLE handle, const QString& secret)
{
    const QString words = odbcDiagnostics(handleType, handle);
    QString message = words.isEmpty() ? what + QLatin1Char('.') : what + QStringLiteral(": ") + words;
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    return maskSecret(message, secret);
}

} // namespace platform
