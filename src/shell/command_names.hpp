#pragma once
// The names of the commands the program has, as its command table holds
// them: the access rule lets a page call these and nothing else.

#include <span>
#include <string_view>

namespace kelv {

std::span<const std::string_view> command_names();

}  // namespace kelv
