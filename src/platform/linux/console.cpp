/*
 * Process arguments and standard streams on Linux: input is sized without being read, and output
 * is flushed at each write.
 */
#include "platform/console.hpp"

#include <cstdio>

#include <sys/stat.h>

namespace kelv::platform {

std::vector<std::string> console_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void console_start() {}

std::size_t console_input_size() {
    struct stat status {};
    // A pipe or terminal has no size known beforehand and gives 0, like an empty file.
    if (::fstat(0, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return 0;
    return static_cast<std::size_t>(status.st_size);
}

void console_write(ConsoleStream stream, std::string_view text) {
    std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

}  // namespace kelv::platform
