/*
 * Turns a system error code into one line of UTF-8 that keeps the number, so code 5 ends in "(os
 * error 5)" and a code without a message gives "Unknown error" before it.
 */
#include "platform/os_error.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace kelv::platform {

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer through this argument, hence the cast.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view message(buffer ? buffer : L"", length);
    // The system ends its messages with a line break.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.remove_suffix(1);
    std::string text = message.empty() ? "Unknown error" : to_utf8(message);
    if (buffer) ::LocalFree(buffer);
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace kelv::platform
