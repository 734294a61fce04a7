/*
 * Derives per-user base folders from the environment and the program's path from procfs, reporting
 * failure through the return value.
 */
#include "platform/app_paths.hpp"

#include <cstdlib>
#include <system_error>

#include "lib/config.hpp"
#include "platform/linux/xdg.hpp"
#include "platform/os_error.hpp"

namespace kelv::platform {

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
    // An empty or relative value counts as unset: XDG_DATA_HOME=data with HOME=/home/u gives
    // /home/u/.local/share.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / fallback;
    return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / app_identifier();
}

std::expected<std::filesystem::path, std::string> program_path() {
    std::error_code error;
    // With the error_code overload a failed read comes back as text instead of throwing.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(os_error_text(error.value()));
    return path;
}

}  // namespace kelv::platform
