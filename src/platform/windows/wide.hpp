#pragma once
// UTF-8 (the program's text) and UTF-16 (the Windows API's) in both ways.

#include <string>
#include <string_view>

namespace kelv::platform {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace kelv::platform
