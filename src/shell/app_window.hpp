#pragma once
// The main window's operations that the preferences' commands use. Each
// window (window/<os>/, and the headless stand-in) defines AppWindow, its own
// record, and implements these.

#include <functional>

namespace kelv {

struct AppWindow;

bool window_is_fullscreen(AppWindow& window);
void window_request_fullscreen(AppWindow& window, bool on);
// Calls done on the window thread once the window's state is `on`, or when
// the window manager has not made it so within a short while (a bare X
// server never does).
void window_when_fullscreen(AppWindow& window, bool on, std::move_only_function<void()> done);

}  // namespace kelv
