#include "platform/autostart.hpp"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

#include "lib/config.hpp"
#include "lib/text.hpp"
#include "platform/linux/xdg.hpp"
#include "platform/os_error.hpp"

namespace kelv::platform {
namespace {

constexpr std::string_view kNoConfigFolder = "no configuration folder: neither XDG_CONFIG_HOME nor HOME is set";

std::optional<std::filesystem::path> entry_path() {
    const auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / "autostart" / (app_identifier() + ".desktop");
}

// A desktop entry: its first line that is neither blank nor a comment is the
// "[Desktop Entry]" group header.
bool is_desktop_entry(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto text = trim_white_space(line);
        if (text.empty() || text.starts_with('#')) continue;
        return text == "[Desktop Entry]";
    }
    return false;
}

// One argument of an Exec key, quoted: inside double quotes the desktop entry
// format escapes '"', '`', '$' and '\' with a backslash, and '%' is doubled
// because it introduces field codes.
std::string quoted_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// A string value of a desktop entry escapes backslashes once more, and may
// not hold line breaks.
std::string desktop_string_value(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

}  // namespace

bool autostart_entry_exists() {
    const auto path = entry_path();
    return path && is_desktop_entry(*path);
}

std::expected<void, std::string> autostart_entry_write(std::string_view program, std::string_view arguments) {
    const auto path = entry_path();
    if (!path) return std::unexpected(std::string(kNoConfigFolder));
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) return std::unexpected(os_error_text(error.value()));

    const std::string exec = quoted_exec_argument(program) + " " + std::string(arguments);
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(kProductName) +
                              "\nExec=" + desktop_string_value(exec) + "\nX-GNOME-Autostart-enabled=true\n";
    // Written beside and renamed over, so a reader never sees half an entry.
    const auto temporary = path->string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(os_error_text(errno));
        out << entry;
        out.close();
        if (!out) return std::unexpected(os_error_text(errno));
    }
    std::filesystem::rename(temporary, *path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return std::unexpected(os_error_text(error.value()));
    }
    return {};
}

std::expected<void, std::string> autostart_entry_remove() {
    const auto path = entry_path();
    if (!path || !is_desktop_entry(*path)) return {};
    std::error_code error;
    std::filesystem::remove(*path, error);
    if (error) return std::unexpected(os_error_text(error.value()));
    return {};
}

}  // namespace kelv::platform
