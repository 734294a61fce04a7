/*
 * Window functions for tests: each fullscreen request is recorded, applied only if manager_obeys,
 * and waiting ends at once.
 */
#include "support/fake_window.hpp"

namespace kelv {

bool window_is_fullscreen(AppWindow& window) { return window.fullscreen; }

void window_request_fullscreen(AppWindow& window, bool on) {
    window.requests.push_back(on);
    if (window.manager_obeys) window.fullscreen = on;
}

void window_when_fullscreen(AppWindow&, bool, std::move_only_function<void()> done) { done(); }

}  // namespace kelv
