// kelv-cli has no window: its calls never carry one, so none of these runs.
#include "shell/app_window.hpp"

namespace kelv {

struct AppWindow {};

bool window_is_fullscreen(AppWindow&) { return false; }
void window_request_fullscreen(AppWindow&, bool) {}
void window_when_fullscreen(AppWindow&, bool, std::move_only_function<void()> done) { done(); }

}  // namespace kelv
