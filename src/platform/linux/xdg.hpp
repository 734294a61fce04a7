#pragma once
// XDG base folders (Linux only).

#include <filesystem>
#include <optional>

namespace kelv::platform {

// The variable's folder when it holds an absolute path, else fallback under
// $HOME; nothing when neither is usable.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback);

}  // namespace kelv::platform
