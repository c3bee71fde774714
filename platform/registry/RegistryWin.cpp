// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER themselves, for builds on Windows. The 32-bit view is
// used: the data source names a 32-bit driver (msorcl32.dll), which only the 32-bit ODBC
// configuration serves (HKEY_CURRENT_USER\Software has one view only, so it changes nothing there).
#ifdef _WIN32

#include "Registry.h"

#include <windows.h>

#include <iterator>
#include <vector>

namespace platform {

namespace {

std::wstring wide(const QString& s) { return s.toStdWString(); }

// FormatMessageW allocates the text itself, which is why it takes the address of the pointer and
// why LocalFree must follow. Inserts are ignored because no arguments are passed for them.
// Trimming drops the line end that system messages carry; a code without a message is shown as its
// number.
QString systemMessage(LONG code)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    if (text)
        LocalFree(text);
    return message;
}

// Owns the handle from construction on and closes it in the destructor, so the handle must not be
// closed elsewhere.
class WindowsKey : public RegistryKey {
public:
    WindowsKey(HKEY handle, QString path, bool writable)
        : m_handle(handle)
        , m_path(std::move(path))
        , m_writable(writable)
    {
    }
    ~WindowsKey() override { RegCloseKey(m_handle); }

    QString path() const override { return m_path; }

    bool valueExists(const QString& name) const override
    {
        // With no type, data or size requested, the call only tests for the name. Any failure
        // counts as absent.
        return RegQueryValueExW(m_handle, wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

    QStringList valueNames() const override
    {
        QStringList names;
        for (DWORD i = 0;; ++i) {
            wchar_t name[16384];
            // The call overwrites length with the number of characters found, so it must be set
            // back to the full capacity on each round. The array holds the longest value name
            // Windows allows, 16383 characters, and its terminating zero.
            DWORD length = DWORD(std::size(name));
            if (RegEnumValueW(m_handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.append(QString::fromWCharArray(name, int(length)));
        }
        return names;
    }

    QString readString(const QString& name) const override
    {
        // The first query gets the type and size in bytes, the second the data. A failure of the
        // first gives a null string, a failure of the second throws.
        DWORD type = 0, size = 0;
        const std::wstring n = wide(name);
        if (RegQueryValueExW(m_handle, n.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return QString();
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            throw RegistryError(DataError::Kind::RegistryNotText, {m_path, name},
                                QStringLiteral("Invalid data type for the registry value \"%1\" of key %2: it does "
                                               "not hold text.")
                                    .arg(name, m_path));
        // The registry may hold text without a terminating zero, so one zeroed element is added.
        // "AB" stored as 4 bytes gives 4 / 2 + 1 = 3 elements, the last still zero; an empty value
        // gives one element and reads as "".
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        size = DWORD(buffer.size() * sizeof(wchar_t));
        LONG rc = RegQueryValueExW(m_handle, n.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (rc != ERROR_SUCCESS)
            throw RegistryError(DataError::Kind::RegistryNotText, {m_path, name},
                                QStringLiteral("Cannot read the registry value \"%1\": %2")
                                    .arg(name, systemMessage(rc)));
        // Reads up to the first zero, so neither the terminator nor the padding gets into the
        // text.
        return QString::fromWCharArray(buffer.data());
    }

    void writeString(const QString& name, const QString& text) override { write(name, text, REG_SZ); }
    void writeExpandString(const QString& name, const QString& text) override { write(name, text, REG_EXPAND_SZ); }

private:
    void write(const QString& name, const QString& text, DWORD type)
    {
        const std::wstring data = wide(text);
        // A key opened for reading fails here with the code Windows uses for refused access, and
        // takes the same path to the exception. The size is in bytes and includes the terminating
        // zero: "AB" is written as (2 + 1) * 2 = 6 bytes.
        LONG rc = m_writable
            ? RegSetValueExW(m_handle, wide(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             DWORD((data.size() + 1) * sizeof(wchar_t)))
            : ERROR_ACCESS_DENIED;
        if (rc != ERROR_SUCCESS)
            throw RegistryError(DataError::Kind::RegistryNotWritten, {m_path, name},
                                QStringLiteral("Failed to set data for \"%1\": %2").arg(name, systemMessage(rc)));
    }

    HKEY m_handle;
    QString m_path;
    bool m_writable;
};

class WindowsRegistry : public Registry {
public:
    explicit WindowsRegistry(HKEY root)
        : m_root(root)
    {
    }

    std::unique_ptr<RegistryKey> openKey(const QString& path, Access access, bool create) override
    {
        const QString joined = registryPathNames(path).join(QLatin1Char('\\'));
        const bool write = access == Access::ReadWrite;
        // The view flag goes into opening and creating alike; without it a 64-bit build would work
        // in the other view of SOFTWARE.
        const REGSAM sam = (write ? KEY_ALL_ACCESS : KEY_READ) | KEY_WOW64_32KEY;
        HKEY handle = nullptr;
        // create counts only together with ReadWrite; a Read opening never makes a key.
        // RegCreateKeyExW opens the key if it exists already and otherwise makes it with its
        // missing parents.
        LONG rc = create && write ? RegCreateKeyExW(m_root, wide(joined).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                    sam, nullptr, &handle, nullptr)
                                  : RegOpenKeyExW(m_root, wide(joined).c_str(), 0, sam, &handle);
        // The error code is dropped: a missing key and a refused access look the same to the
        // caller.
        if (rc != ERROR_SUCCESS)
            return nullptr;
        return std::make_unique<WindowsKey>(handle, joined, write);
    }

private:
    HKEY m_root;
};

} // namespace

// Stands outside the unnamed namespace because Registry.cpp declares and links to it; the two
// signatures must agree.
std::unique_ptr<Registry> makeWindowsRegistry(bool currentUser)
{
    return std::make_unique<WindowsRegistry>(currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
}

} // namespace platform

#endif
