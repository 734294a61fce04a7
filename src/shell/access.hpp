#pragma once
// Which pages may call which commands: every command of the command table,
// from the window "main" only, for the packaged pages and for https pages on
// the service's host. Everything else is refused before the command layer
// sees the call.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelv {

// "Command <name> not allowed by ACL"
std::string command_not_allowed_text(std::string_view command);

// The page address has the scheme, host and port of the service's pages
// (https, exactly the service host, the default port, no user info; in a
// development build also plain http on its development port).
bool is_service_page(std::string_view page_address, std::string_view service_host, unsigned dev_port = 0);
// The page is one of the application's own packaged pages.
bool is_packaged_page(std::string_view page_address);

// The origin of an address as a page's location gives it: "scheme://host",
// with ":port" unless the port is the scheme's default. Nothing for an
// address the rule would not look at (no authority, user info, odd hosts).
std::optional<std::string> page_origin(std::string_view address);

// Allowed, or the refusal text.
std::expected<void, std::string> access_check(std::string_view command, std::string_view window_label,
                                              std::string_view page_address);

}  // namespace kelv
