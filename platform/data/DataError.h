#pragma once

#include <QString>
#include <stdexcept>

namespace platform {

// Every failure of the data layer and its back ends: the message is the provider's own,
// in words a user can act on (which file or table, what is wrong).
class DataError : public std::runtime_error {
public:
    explicit DataError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace platform
