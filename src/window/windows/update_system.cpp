/*
 * Runs helper programs unseen and packs that, with the clock, the folders and the window's
 * closing, into the set of functions the updater works through. Both ways of running a program go
 * through start: run_hidden waits and brings back output and exit code, while hand_over lets the
 * child go at once. start_self_update builds the set on a detached thread and passes it to
 * update_run there, so the blocking waits and sleeps stay off the caller's thread.
 */
#include "window/windows/update_system.hpp"

#include <thread>

#include "lib/config.hpp"
#include "platform/app_paths.hpp"
#include "platform/windows/wide.hpp"

namespace kelv::window {
namespace {

constexpr DWORD kHidden = CREATE_NO_WINDOW;
constexpr DWORD kHiddenDetached = CREATE_NO_WINDOW | DETACHED_PROCESS;

// Owns a handle.
struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; folding both into
    // null leaves callers one test.
    explicit Handle(HANDLE handle) : value(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value) ::CloseHandle(value);
    }
};

// Inheritable, because a child receives its standard handles by inheritance.
HANDLE null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
}

// The child gets the null device for input, the pipe (when given) for its
// output, the null device for its errors.
bool start(std::wstring command_line, DWORD flags, HANDLE output, PROCESS_INFORMATION& started) {
    // These close on return; a started child keeps its own inherited copies.
    Handle input(null_device(GENERIC_READ));
    Handle errors(null_device(GENERIC_WRITE));
    Handle quiet_output(output ? nullptr : null_device(GENERIC_WRITE));
    if (!input.value || !errors.value || (!output && !quiet_output.value)) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = output ? output : quiet_output.value;
    startup.hStdError = errors.value;
    // CreateProcessW may write into the command line, hence the by-value string; the null
    // application name makes it search for the program named first there.
    return ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                            &started) != 0;
}

// A pipe or a start that fails gives a default ChildOutcome.
ChildOutcome run_hidden(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide;
    for (const auto& argument : arguments) wide.push_back(platform::to_wide(argument));
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) return {};
    Handle reader(read_end), writer(write_end);
    ::SetHandleInformation(reader.value, HANDLE_FLAG_INHERIT, 0);  // ours only
    PROCESS_INFORMATION started{};
    if (!start(windows_command_line(platform::to_wide(program), wide), kHidden, writer.value, started)) return {};
    Handle process(started.hProcess), thread(started.hThread);
    ::CloseHandle(writer.value);  // the child holds the only write end now
    // Cleared so that the destructor does not close the same handle twice.
    writer.value = nullptr;
    // The -1 remains when the exit code cannot be read.
    ChildOutcome outcome{true, -1, {}};
    // Output is drained before the wait: a child blocked on a full pipe would otherwise never
    // exit.
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(reader.value, buffer, sizeof buffer, &got, nullptr) && got > 0) outcome.output.append(buffer, got);
    ::WaitForSingleObject(process.value, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.value, &code)) outcome.exit_code = static_cast<int>(code);
    return outcome;
}

// cmd.exe takes its argument as it is: no quoting added.
bool hand_over(const std::string& raw_argument) {
    PROCESS_INFORMATION started{};
    if (!start(L"cmd.exe " + platform::to_wide(raw_argument), kHiddenDetached, nullptr, started)) return false;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return true;
}

std::filesystem::path temporary_folder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, path);
    // A length of 0 is a failure and one above MAX_PATH means the buffer was too small; both give
    // an empty path.
    return std::filesystem::path(std::wstring(path, length > MAX_PATH ? 0 : length));
}

}  // namespace

std::wstring windows_command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
    std::wstring line(program);
    for (const auto& argument : arguments) {
        line += L' ';
        // An empty argument still gets quotes, or it would vanish from the line.
        if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += argument;
            continue;
        }
        line += L'"';
        std::size_t backslashes = 0;
        for (const wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');  // before the closing quote
        line += L'"';
    }
    return line;
}

UpdateSystem windows_update_system(HWND window) {
    UpdateSystem system;
    system.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    system.run = run_hidden;
    system.hand_over = hand_over;
    system.data_folder = [] { return platform::app_data_dir(); };
    system.temporary_folder = temporary_folder;
    system.program_path = [] { return platform::program_path(); };
    system.now = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    };
    system.request_exit = [window] {
        // Closing the window ends the event loop with status 0; without a
        // window to ask, the process ends here with the same status.
        if (!::PostMessageW(window, WM_CLOSE, 0, 0)) ::ExitProcess(0);
    };
    return system;
}

void start_self_update(HWND window) {
    // The program search skips the current folder: only the program's own
    // folder, the system's folders and PATH may provide the tools.
    ::SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
    // The window handle is captured by value, as the thread outlives this call.
    std::thread([window] {
        UpdateSystem system = windows_update_system(window);
        (void)update_run(system, version_text(kPackageVersion), service_host(), update_key());
    }).detach();
}

}  // namespace kelv::window
