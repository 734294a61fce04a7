#pragma once
// Blocking IPv4 TCP client sockets, for work that runs on the blocking pool.
// Error texts are the operating system's (see os_error.hpp).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

namespace kelv::platform {

// Owns one socket and closes it when dropped.
class TcpSocket {
public:
    using Native = std::intptr_t;
    static constexpr Native kNone = -1;

    TcpSocket() = default;
    explicit TcpSocket(Native handle) : handle_(handle) {}
    TcpSocket(TcpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    TcpSocket& operator=(TcpSocket&& other) noexcept {
        if (this != &other) TcpSocket dropped(std::exchange(handle_, std::exchange(other.handle_, kNone)));
        return *this;
    }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket();

    Native native() const { return handle_; }

private:
    Native handle_ = kNone;
};

// Creates a socket that child processes do not inherit and connects it within
// timeout. A time-out is reported as exactly "connection timed out". The
// socket is left in blocking mode.
std::expected<TcpSocket, std::string> tcp_connect(std::array<std::uint8_t, 4> address, std::uint16_t port,
                                                  std::chrono::milliseconds timeout);

// Best effort: failures are ignored by design of the callers.
void tcp_set_no_delay(TcpSocket& socket);
void tcp_shutdown_send(TcpSocket& socket);

// One send: waits at most timeout for the system to take bytes, then returns
// how many it took (0 is possible). A peer that takes nothing within timeout
// is the system's send time-out error. Never raises SIGPIPE.
std::expected<std::size_t, std::string> tcp_send_some(TcpSocket& socket, std::span<const std::byte> bytes,
                                                      std::chrono::milliseconds timeout);

}  // namespace kelv::platform
