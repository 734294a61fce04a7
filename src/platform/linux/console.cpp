#include "platform/console.hpp"

#include <cstdio>

namespace kelv::platform {

std::vector<std::string> console_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void console_start() {}

void console_write(ConsoleStream stream, std::string_view text) {
    std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

}  // namespace kelv::platform
