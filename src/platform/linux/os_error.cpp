#include "platform/os_error.hpp"

#include <cstring>

namespace kelv::platform {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* description = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(description) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kelv::platform
