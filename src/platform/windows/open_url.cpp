#include "platform/open_url.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace kelv::platform {

std::expected<void, std::string> open_with_default_handler(const std::string& address) {
    const std::wstring wide = to_wide(address);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call returns once the program is started, not before
    // (kelv-cli may end right after); it does not wait for that program.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info)) return {};
    return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
}

}  // namespace kelv::platform
