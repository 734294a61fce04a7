// Winsock before windows.h, which driver.hpp brings.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "driver.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace stand_in {
namespace {

constexpr UINT kRunPosted = WM_APP + 77;

// This and the two handles below are set in runtime_start before the reader thread starts.
DWORD runtime_thread = 0;
HWND dispatcher = nullptr;
SOCKET driver = INVALID_SOCKET;
// Held for a whole line, so events sent from different threads do not mix on the connection.
std::mutex sending;

LRESULT CALLBACK dispatcher_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunPosted) {
        // Takes back the ownership that post_to_runtime gave up with the message, so the work is
        // freed once it has run.
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

SOCKET connect_driver() {
    const char* port = std::getenv("KELV_WEBVIEW_DRIVER");
    // No port named means running without a driver, which is a normal mode.
    if (!port || !*port) return INVALID_SOCKET;
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return INVALID_SOCKET;
    const SOCKET connection = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(connection);
        return INVALID_SOCKET;
    }
    return connection;
}

// One line at a time from the driver, each handed to the runtime's thread.
void read_commands(SOCKET connection, std::function<void(const nlohmann::json&)> on_command) {
    // Keeps an unfinished line between reads: one recv may bring half a command, or several at
    // once.
    std::string pending;
    char piece[4096];
    for (;;) {
        const int got = ::recv(connection, piece, sizeof piece, 0);
        if (got <= 0) return;
        pending.append(piece, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            // Parsing with exceptions off turns a malformed line into a discarded value, which is
            // skipped.
            auto command = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (command.is_discarded()) continue;
            post_to_runtime([on_command, command = std::move(command)] { on_command(command); });
        }
    }
}

}  // namespace

void runtime_start(std::function<void(const nlohmann::json&)> on_command) {
    runtime_thread = ::GetCurrentThreadId();
    WNDCLASSW kind{};
    kind.lpfnWndProc = dispatcher_procedure;
    kind.hInstance = ::GetModuleHandleW(nullptr);
    kind.lpszClassName = L"KelvWebViewStandInDispatcher";
    ::RegisterClassW(&kind);
    // A message-only window: work posted to it runs on the thread that made it, when that thread
    // pumps messages. It has to exist before the reader thread posts commands.
    dispatcher = ::CreateWindowExW(0, kind.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kind.hInstance,
                                   nullptr);
    driver = connect_driver();
    if (driver == INVALID_SOCKET) return;
    driver_send({{"event", "ready"}});
    std::thread(read_commands, driver, std::move(on_command)).detach();
}

bool driver_attached() { return driver != INVALID_SOCKET; }

void driver_send(const nlohmann::json& event) {
    if (driver == INVALID_SOCKET) return;
    // Invalid UTF-8 is replaced rather than making dump throw. Newlines inside strings are
    // escaped, so the one added here is the line's only one.
    const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(sending);
    for (std::size_t sent = 0; sent < line.size();) {
        // send may take fewer bytes than offered, so the loop goes on from where it stopped.
        const int wrote = ::send(driver, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (wrote <= 0) return;
        sent += static_cast<std::size_t>(wrote);
    }
}

void post_to_runtime(std::function<void()> work) {
    auto* posted = new std::function<void()>(std::move(work));
    // Ownership passes to the window procedure only if the message was queued; otherwise the work
    // is freed here.
    if (!::PostMessageW(dispatcher, kRunPosted, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

bool on_runtime_thread(const char* member) {
    // Compares with the thread recorded in runtime_start, so it has a meaning only after that
    // call.
    if (::GetCurrentThreadId() == runtime_thread) return true;
    driver_send({{"event", "violation"}, {"member", member}, {"thread", ::GetCurrentThreadId()}});
    return false;
}

}  // namespace stand_in
