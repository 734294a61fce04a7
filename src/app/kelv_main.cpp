// Kelv: the desktop application. The command line is not read: a start by
// the session (--autostart) opens the same window as a start by the user.
#include "window/window.hpp"

int main(int, char** argv) { return kelv::window::window_run(argv[0]); }
