#pragma once

#include <expected>
#include <string>

namespace kelv::platform {

// Opens address with the user's default program for it, without waiting for
// that program.
std::expected<void, std::string> open_with_default_handler(const std::string& address);

}  // namespace kelv::platform
