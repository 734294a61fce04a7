#pragma once
// Remote-control button names as both brands' sets take them: 1 to 64 ASCII
// letters, digits or '_' (KEY_VOLUP, UP, ENTER).

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kelv {

inline constexpr std::size_t kButtonNameMax = 64;
inline constexpr std::string_view kButtonNameInvalid = "некорректная кнопка";

constexpr bool is_button_name(std::string_view name) {
    return !name.empty() && name.size() <= kButtonNameMax && std::ranges::all_of(name, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
           });
}

}  // namespace kelv
