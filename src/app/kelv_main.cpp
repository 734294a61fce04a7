// Kelv: the desktop application. The command line is not read: a start by
// the session (--autostart) opens the same window as a start by the user.
#include "platform/shell.hpp"

int main(int, char** argv) { return kelv::platform::shell_run(argv[0]); }
