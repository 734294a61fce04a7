/*
 * Connects and sends over IPv4 TCP with a time limit on each. Both work the same way: the socket
 * is made non-blocking, the call is tried, and select waits for the remaining time when it cannot
 * finish at once. Failures come back as the system's error text.
 */
#include "platform/tcp_socket.hpp"

#include <algorithm>
#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/os_error.hpp"

namespace kelv::platform {
namespace {

SOCKET handle_of(const TcpSocket& socket) { return static_cast<SOCKET>(socket.native()); }

// Must run before another Winsock call can replace the thread's last error.
std::string last_error() { return os_error_text(::WSAGetLastError()); }

// Winsock needs one start per process before any socket call.
bool winsock_started() {
    // The static runs the start once, even with several threads arriving together, and its result
    // is kept, so a failed start is not tried again.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool set_blocking(SOCKET socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

}  // namespace

TcpSocket::~TcpSocket() {
    // kNone marks an object that holds no socket.
    if (handle_ != kNone) ::closesocket(static_cast<SOCKET>(handle_));
}

std::expected<TcpSocket, std::string> tcp_connect(std::array<std::uint8_t, 4> address, std::uint16_t port,
                                                  std::chrono::milliseconds timeout) {
    if (!winsock_started()) return std::unexpected(last_error());
    const SOCKET raw = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (raw == INVALID_SOCKET) return std::unexpected(last_error());
    // From here the object owns the handle, so each early return closes it. The error text is
    // built before that close happens.
    TcpSocket socket(static_cast<TcpSocket::Native>(raw));
    if (!set_blocking(raw, false)) return std::unexpected(last_error());

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = ::htons(port);
    std::memcpy(&peer.sin_addr, address.data(), address.size());
    if (::connect(raw, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // On a non-blocking socket this code means that the connect is under way, not that it
        // failed.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_error());
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(raw, &writable);
        FD_SET(raw, &failed);  // Winsock reports a failed connect here, not as writable
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
        // A timeout of 1500 ms is 1'500'000 microseconds, split into 1 second and 500'000
        // microseconds.
        timeval limit{static_cast<long>(micros / 1'000'000), static_cast<long>(micros % 1'000'000)};
        const int ready = ::select(0, nullptr, &writable, &failed, &limit);
        if (ready == SOCKET_ERROR) return std::unexpected(last_error());
        if (ready == 0) return std::unexpected(std::string("connection timed out"));
        // select tells only that the attempt is over; SO_ERROR tells how it ended, with 0 for
        // connected.
        int error = 0;
        int length = sizeof error;
        if (::getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
            return std::unexpected(last_error());
        if (error != 0) return std::unexpected(os_error_text(error));
    }
    // Undone for the caller, who gets a blocking socket.
    if (!set_blocking(raw, true)) return std::unexpected(last_error());
    return socket;
}

void tcp_set_no_delay(TcpSocket& socket) {
    const BOOL on = TRUE;
    (void)::setsockopt(handle_of(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void tcp_shutdown_send(TcpSocket& socket) { (void)::shutdown(handle_of(socket), SD_SEND); }

// SO_SNDTIMEO would be the obvious tool, but not every Winsock honours it
// for blocking sends (wine's does not, and the send then waits forever); a
// wait for room, bounded by timeout, does the same everywhere. A peer that
// takes nothing for timeout fails the send as SO_SNDTIMEO does, with
// WSAETIMEDOUT.
std::expected<std::size_t, std::string> tcp_send_some(TcpSocket& socket, std::span<const std::byte> bytes,
                                                      std::chrono::milliseconds timeout) {
    const SOCKET raw = handle_of(socket);
    if (!set_blocking(raw, false)) return std::unexpected(last_error());
    constexpr std::size_t kMaxSend = 2'147'483'647;
    // send takes an int, so a longer span is cut to what fits; the caller learns from the returned
    // count how much was taken.
    const int length = static_cast<int>(std::min(bytes.size(), kMaxSend));
    // Fixed once, so that interrupted or fruitless waits do not extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tried before any waiting, so even a timeout of zero sends what there is room for.
        const int sent = ::send(raw, reinterpret_cast<const char*>(bytes.data()), length, 0);
        if (sent != SOCKET_ERROR) return static_cast<std::size_t>(sent);
        const int error = ::WSAGetLastError();
        if (error == WSAEINTR) continue;
        if (error != WSAEWOULDBLOCK) return std::unexpected(os_error_text(error));
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(os_error_text(WSAETIMEDOUT));
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(raw, &writable);
        timeval limit{static_cast<long>(left.count() / 1'000'000), static_cast<long>(left.count() % 1'000'000)};
        // A wait that runs out is not an error here: the loop tries send once more and then finds
        // no time left.
        if (::select(0, nullptr, &writable, nullptr, &limit) == SOCKET_ERROR) return std::unexpected(last_error());
    }
}

}  // namespace kelv::platform
