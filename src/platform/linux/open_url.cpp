/*
 * Launches the desktop's handler for an address through GIO and returns GIO's error text on
 * failure.
 */
#include "platform/open_url.hpp"

#include <gio/gio.h>

namespace kelv::platform {

std::expected<void, std::string> open_with_default_handler(const std::string& address) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
    // Copied before g_clear_error frees the message.
    std::string text = error ? error->message : "cannot open the address";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
}

}  // namespace kelv::platform
