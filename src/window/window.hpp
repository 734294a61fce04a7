#pragma once
// The window the desktop program starts, one per system (window/<os>/): one
// instance per user session, the main window with its web view, the packaged
// start page, the bridge, the event loop.

namespace kelv::window {

// Runs the application until its window closes; the process's exit status.
// A second start hands over to the running instance and returns 0; a start
// that cannot open a window prints why and returns 101.
int window_run(const char* program_name);

}  // namespace kelv::window
