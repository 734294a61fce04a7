/*
 * Finds the per-user roaming data folder for this application and the full path of the running
 * program, both as wide-character paths.
 */
#include "platform/app_paths.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "lib/config.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace kelv::platform {

std::optional<std::filesystem::path> app_data_dir() {
    wchar_t* roaming = nullptr;
    // The returned string must be freed whether or not the call succeeded, so the result is only
    // tested afterwards.
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && roaming) folder = std::filesystem::path(roaming) / to_wide(app_identifier());
    ::CoTaskMemFree(roaming);
    return folder;
}

std::expected<std::filesystem::path, std::string> program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
        // A cut-short path returns the full buffer size, while a complete one leaves out the
        // terminator and is smaller. The buffer grows 260, 520, 1040 until it fits.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);  // cut short: a longer path
    }
}

}  // namespace kelv::platform
