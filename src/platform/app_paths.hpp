#pragma once
// Where the application keeps its files, and where it runs from.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kelv::platform {

// The per-user application data folder (on Linux $XDG_DATA_HOME/<id>, by
// default ~/.local/share/<id>); nothing when it cannot be determined. It is
// not created here.
std::optional<std::filesystem::path> app_data_dir();

// The running program file's full path.
std::expected<std::filesystem::path, std::string> program_path();

}  // namespace kelv::platform
