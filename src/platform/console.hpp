#pragma once
// Text in and out of command-line programs, as UTF-8 whatever code pages the
// system or the console use.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelv::platform {

// The program's arguments in UTF-8, the program's name first.
std::vector<std::string> console_arguments(int argc, char** argv);

// Call first: standard input and output carry bytes as they are (no line-end
// translation).
void console_start();

// The size of standard input when it is a file, so that reading it whole can
// take its room at once; 0 when it is a pipe, a console or unknown.
std::size_t console_input_size();

enum class ConsoleStream { output, error };

// Writes all of text and flushes it. A console shows it as text; a pipe or a
// file gets its UTF-8 bytes.
void console_write(ConsoleStream stream, std::string_view text);

}  // namespace kelv::platform
