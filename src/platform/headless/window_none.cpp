// kelv-cli has no window: its calls never carry one, so none of these runs.
#include "platform/window.hpp"

namespace kelv::platform {

struct AppWindow {};

bool window_is_fullscreen(AppWindow&) { return false; }
void window_request_fullscreen(AppWindow&, bool) {}
void window_when_fullscreen(AppWindow&, bool, std::move_only_function<void()> done) { done(); }

}  // namespace kelv::platform
