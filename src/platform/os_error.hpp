#pragma once
// The operating system's own words for an error code.

#include <string>

namespace kelv::platform {

// The system's description of code followed by " (os error N)", e.g.
// "Connection refused (os error 111)".
std::string os_error_text(int code);

}  // namespace kelv::platform
