/*
 * Keeps the program's start-at-login entry as a value under the current user's Run key. Writing
 * replaces the value, while checking and removing first look at its type. Each operation opens the
 * key for itself and closes it on return.
 */
#include "platform/autostart.hpp"

#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace kelv::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Kelv";

// Owns an open registry key.
struct Key {
    // Filled in directly by the open calls, so a Key is opened once; a second open would lose the
    // first handle.
    HKEY handle = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (handle) ::RegCloseKey(handle);
    }
};

// Registry functions return their error code instead of setting GetLastError.
std::string error_text(LSTATUS status) { return os_error_text(static_cast<int>(status)); }

// The value exists and is text of one of the kinds Windows reads for it.
bool value_is_text(HKEY key) {
    DWORD type = 0;
    // Only the type is asked for; the text itself is not read or compared.
    if (::RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::expected<void, std::string> open_for_writing(Key& key) {
    // Opens the key, or creates it when missing, so writing works for a user without a Run key.
    const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &key.handle, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(error_text(status));
    return {};
}

}  // namespace

bool autostart_entry_exists() {
    Key key;
    // A key that is missing or cannot be read counts as no entry.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key.handle) != ERROR_SUCCESS) return false;
    return value_is_text(key.handle);
}

std::expected<void, std::string> autostart_entry_write(std::string_view program, std::string_view arguments) {
    Key key;
    if (auto opened = open_for_writing(key); !opened) return opened;
    // The quotes keep a path with spaces in one piece: C:\My Apps\a.exe would otherwise be split
    // at the space.
    std::string command = "\"";
    command += program;
    command += "\" ";
    command += arguments;
    const std::wstring data = to_wide(command);
    // REG_SZ: the byte count includes the terminating zero.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status =
        ::RegSetValueExW(key.handle, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(error_text(status));
    return {};
}

std::expected<void, std::string> autostart_entry_remove() {
    Key key;
    // Since opening creates a missing key, removing an entry that never existed also succeeds.
    if (auto opened = open_for_writing(key); !opened) return opened;
    if (!value_is_text(key.handle)) return {};  // missing, or not ours to remove
    const LSTATUS status = ::RegDeleteValueW(key.handle, kValueName);
    if (status != ERROR_SUCCESS) return std::unexpected(error_text(status));
    return {};
}

}  // namespace kelv::platform
