#pragma once
// A window for command tests: records what it is asked and, like a window
// manager, may or may not carry it out.

#include <functional>
#include <vector>

#include "shell/app_window.hpp"

namespace kelv {

struct AppWindow {
    bool fullscreen = false;
    bool manager_obeys = true;  // false: like a bare X server, nothing changes
    std::vector<bool> requests;
};

}  // namespace kelv
