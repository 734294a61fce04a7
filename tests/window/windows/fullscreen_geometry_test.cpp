/*
 * Checks two calculations for a fullscreen window: turning a monitor's edges into a position and
 * size, and clearing the frame bits from a window style.
 */
#include "window/windows/fullscreen_geometry.hpp"

#include <gtest/gtest.h>

namespace kelv::window {
namespace {

TEST(FullscreenGeometry, TheWholeMonitorWhereverItIs) {
    // Monitors are given as left, top, right, bottom and bounds as x, y, width, height: in the
    // second case 0 - (-1280) = 1280 wide and 824 - (-200) = 1024 high.
    const struct {
        MonitorRect monitor;
        FullscreenBounds bounds;
    } cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {{-1280, -200, 0, 824}, {-1280, -200, 1280, 1024}},  // left of and above the primary one
        {{1920, 0, 5760, 2160}, {1920, 0, 3840, 2160}},
    };
    for (const auto& c : cases) {
        const FullscreenBounds bounds = fullscreen_bounds(c.monitor);
        EXPECT_EQ(bounds.x, c.bounds.x);
        EXPECT_EQ(bounds.y, c.bounds.y);
        EXPECT_EQ(bounds.width, c.bounds.width);
        EXPECT_EQ(bounds.height, c.bounds.height);
    }
}

TEST(FullscreenGeometry, StyleLosesFrameAndCaptionOnly) {
    const LONG_PTR style = WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN;
    EXPECT_EQ(fullscreen_style(style), static_cast<LONG_PTR>(WS_VISIBLE | WS_CLIPCHILDREN));
    // A style without frame bits comes back unchanged.
    EXPECT_EQ(fullscreen_style(WS_POPUP), static_cast<LONG_PTR>(WS_POPUP));
}

}  // namespace
}  // namespace kelv::window
