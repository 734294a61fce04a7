#pragma once
// Fullscreen as a borderless window covering the whole monitor the window is
// on (taskbar included), as browsers do it on Windows.

#include <windows.h>

namespace kelv::window {

struct MonitorRect {
    long left = 0, top = 0, right = 0, bottom = 0;
};

struct FullscreenBounds {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window's place: the monitor's full rectangle, which may start at
// negative coordinates (a monitor left of or above the primary one).
inline FullscreenBounds fullscreen_bounds(MonitorRect monitor) {
    return {static_cast<int>(monitor.left), static_cast<int>(monitor.top),
            static_cast<int>(monitor.right - monitor.left), static_cast<int>(monitor.bottom - monitor.top)};
}

// The window's style without caption and frame; everything else stays, so
// that leaving fullscreen restores the saved style exactly.
inline LONG_PTR fullscreen_style(LONG_PTR style) { return style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW); }

}  // namespace kelv::window
