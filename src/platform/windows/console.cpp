/*
 * Carries text between UTF-8 inside the program and what Windows uses outside. Arguments are split
 * again from the UTF-16 command line, and output is turned back into UTF-16 only when the stream
 * really is a console. Files and pipes get the bytes unchanged, which holds because console_start
 * has put the streams in binary mode first.
 */
#include "platform/console.hpp"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/windows/wide.hpp"

namespace kelv::platform {

// The narrow arguments main receives are in the ANSI code page, which cannot
// hold every name; the command line itself is UTF-16.
std::vector<std::string> console_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If the split fails, the narrow arguments are passed on as they came, so the caller still
    // gets a list.
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(to_utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void console_start() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::size_t console_input_size() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    LARGE_INTEGER size{};
    // Only a disk file has a size to ask for. A pipe, a console or a failed query gives 0, the
    // same as an empty file, so 0 does not mean there is nothing to read.
    if (input == INVALID_HANDLE_VALUE || input == nullptr || ::GetFileType(input) != FILE_TYPE_DISK ||
        !::GetFileSizeEx(input, &size) || size.QuadPart < 0)
        return 0;
    return static_cast<std::size_t>(size.QuadPart);
}

void console_write(ConsoleStream stream, std::string_view text) {
    std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
    const HANDLE handle = ::GetStdHandle(stream == ConsoleStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console, so it serves as the test for redirection.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) {
        // A console decodes bytes with its own code page; UTF-16 it shows
        // as it is.
        std::fflush(file);
        const std::wstring wide = to_wide(text);
        const wchar_t* rest = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD written = 0;
            // One call may take only part of the text. Stopping at zero progress keeps the loop
            // from spinning forever.
            if (!::WriteConsoleW(handle, rest, left, &written, nullptr) || written == 0) break;
            rest += written;
            left -= written;
        }
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

}  // namespace kelv::platform
