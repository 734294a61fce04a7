#pragma once
// The entry that starts the application with the user's session (on Linux an
// XDG autostart desktop entry; on Windows the Run registry value).

#include <expected>
#include <string>
#include <string_view>

namespace kelv::platform {

// The entry exists and is of the kind the system reads (on Linux a readable
// desktop entry). Never fails.
bool autostart_entry_exists();

// Writes the entry so that the session runs command_line: the program's path
// in double quotes followed by its arguments. Failures are the system's text.
std::expected<void, std::string> autostart_entry_write(std::string_view program, std::string_view arguments);

// Removes the entry if it is one; anything else at its place stays.
std::expected<void, std::string> autostart_entry_remove();

}  // namespace kelv::platform
