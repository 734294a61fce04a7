/*
 * Carries out the application's own commands and turns each outcome into a reply. The command
 * functions decode their arguments, call the plain functions above them and answer with a value,
 * null or an error text. The two that change fullscreen differ: their reply travels in a callback
 * handed on with the request. The flag file is written at each such change and read back by
 * saved_fullscreen.
 */
#include "shell/preferences.hpp"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/command_args.hpp"
#include "lib/text.hpp"
#include "platform/app_paths.hpp"
#include "platform/autostart.hpp"
#include "platform/open_url.hpp"
#include "shell/app_window.hpp"

namespace kelv {
namespace {

constexpr std::size_t kShortestAcceptedUrl = 7;  // "mailto:"

bool has_allowed_scheme(std::string_view url) {
    return url.size() >= kShortestAcceptedUrl &&
           (url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:"));
}

// Puts the window into the wanted state and saves it; answers through then
// once the window manager has acted.
void change_fullscreen(AppWindow& window, bool on, std::move_only_function<void()> then) {
    window_request_fullscreen(window, on);
    // Saves the wanted state at once, without waiting to see whether the window reaches it.
    save_fullscreen(on);
    window_when_fullscreen(window, on, std::move(then));
}

}  // namespace

bool saved_fullscreen() {
    const auto folder = platform::app_data_dir();
    if (!folder) return false;
    // A tiny file: more than this is not "1" whatever it holds.
    constexpr std::size_t kLongestFlag = 64;
    const auto path = *folder / kFullscreenFile;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    char buffer[kLongestFlag];
    std::size_t size = 0;
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file) return false;
        file.read(buffer, sizeof buffer);
        size = static_cast<std::size_t>(file.gcount());
    } catch (const std::ios_base::failure&) {
        // libstdc++ throws when the read itself fails (a folder put there
        // since the check above, say).
        return false;
    }
    // A read that fills all 64 bytes means the file may be longer, so it counts as no. A "1" with
    // a line feed after it is 2 bytes and trims to "1", so it counts as yes.
    return size < kLongestFlag && trim_white_space(std::string_view(buffer, size)) == "1";
}

void save_fullscreen(bool on) {
    const auto folder = platform::app_data_dir();
    if (!folder) return;
    // A folder that cannot be created shows up only as a stream that fails to open, and the write
    // then does nothing.
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    std::ofstream(*folder / kFullscreenFile, std::ios::binary | std::ios::trunc) << (on ? "1" : "0");
}

std::expected<void, std::string> open_url(std::string_view url) {
    // The trimmed text is both what is checked and what is opened.
    const auto address = trim_white_space(url);
    if (!has_allowed_scheme(address)) return std::unexpected(std::string(kOpenUrlRefused));
    return platform::open_with_default_handler(std::string(address));
}

bool autostart_get() { return platform::autostart_entry_exists(); }

std::expected<bool, std::string> autostart_set(bool on) {
    if (on) {
        // The path is looked up at each switching on, so the entry is written with the path of
        // that moment.
        const auto program = platform::program_path();
        if (!program) return std::unexpected(program.error());
        if (auto written = platform::autostart_entry_write(path_utf8(*program), kAutostartArgument); !written)
            return std::unexpected(written.error());
    } else if (auto removed = platform::autostart_entry_remove(); !removed) {
        return std::unexpected(removed.error());
    }
    return on;
}

void open_url_command(const CommandCall& call, Reply reply) {
    const auto url = arg_string(call.args, "open_url", "url");
    if (!url) return reply.send(std::unexpected(url.error()));
    const auto opened = open_url(*url);
    if (!opened) return reply.send(std::unexpected(opened.error()));
    reply.send(nullptr);
}

void autostart_get_command(const CommandCall&, Reply reply) { reply.send(autostart_get()); }

void autostart_set_command(const CommandCall& call, Reply reply) {
    const auto on = arg_bool(call.args, "autostart_set", "on");
    if (!on) return reply.send(std::unexpected(on.error()));
    const auto result = autostart_set(*on);
    if (!result) return reply.send(std::unexpected(result.error()));
    reply.send(*result);
}

void fullscreen_get_command(const CommandCall& call, Reply reply) {
    if (!call.window) return reply.send(std::unexpected(std::string(kNoWindow)));
    reply.send(window_is_fullscreen(*call.window));
}

void fullscreen_set_command(const CommandCall& call, Reply reply) {
    const auto on = arg_bool(call.args, "fullscreen_set", "on");
    if (!on) return reply.send(std::unexpected(on.error()));
    if (!call.window) return reply.send(std::unexpected(std::string(kNoWindow)));
    AppWindow& window = *call.window;
    // The callback keeps a reference to the window, so the window must still exist when it runs.
    // The answer is the state found then, which need not be the one asked for.
    change_fullscreen(window, *on, [&window, reply = std::move(reply)]() mutable {
        reply.send(window_is_fullscreen(window));
    });
}

void toggle_fullscreen_command(const CommandCall& call, Reply reply) {
    if (!call.window) return reply.send(std::unexpected(std::string(kNoWindow)));
    // Read before the request, while the window still reports the old state.
    const bool wanted = !window_is_fullscreen(*call.window);
    change_fullscreen(*call.window, wanted, [reply = std::move(reply)]() mutable { reply.send(nullptr); });
}

}  // namespace kelv
