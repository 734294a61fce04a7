#pragma once
// The application's own commands: fullscreen (saved for the next start),
// starting with the session, and links in the default program.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/commands.hpp"

namespace kelv {

inline constexpr std::string_view kFullscreenFile = "fullscreen.txt";
inline constexpr std::string_view kAutostartArgument = "--autostart";
inline constexpr std::string_view kOpenUrlRefused = "можно открыть только ссылку http, https или mailto";
inline constexpr std::string_view kNoWindow = "нет окна: команда работает только в окне Kelv";

// The flag saved by the last fullscreen change: the file's content, trimmed,
// is exactly "1". Anything unreadable means no.
bool saved_fullscreen();
// Best effort: creates the data folder and writes "1" or "0".
void save_fullscreen(bool on);

// Trims, accepts only http://, https:// and mailto: (exact case), opens.
std::expected<void, std::string> open_url(std::string_view url);

bool autostart_get();
std::expected<bool, std::string> autostart_set(bool on);

// The six synchronous commands: decode their arguments, run on the window
// thread, answer through reply (the fullscreen ones once the window manager
// has acted).
void open_url_command(const CommandCall& call, Reply reply);
void autostart_get_command(const CommandCall& call, Reply reply);
void autostart_set_command(const CommandCall& call, Reply reply);
void fullscreen_get_command(const CommandCall& call, Reply reply);
void fullscreen_set_command(const CommandCall& call, Reply reply);
void toggle_fullscreen_command(const CommandCall& call, Reply reply);

}  // namespace kelv
