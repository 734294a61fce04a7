#pragma once
// The self-update's system on Windows: curl.exe, certutil.exe and cmd.exe by
// bare name through the system's program search, hidden.

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "update/update.hpp"

namespace kelv::window {

// A command line that CommandLineToArgvW (and the C run-time) split back into
// exactly program and arguments: each quoted where it needs it, backslashes
// before a quote doubled.
std::wstring windows_command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

// The updater's system, for the application whose main window is window.
UpdateSystem windows_update_system(HWND window);

// Starts the updater on a thread of its own, not waited for.
void start_self_update(HWND window);

}  // namespace kelv::window
