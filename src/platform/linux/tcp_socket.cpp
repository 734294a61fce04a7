/*
 * IPv4 client sockets whose waits are bounded by poll. Connecting runs in non-blocking mode and
 * then restores blocking mode, so sending asks for non-blocking behaviour call by call. Both
 * compute one deadline up front and wait only for what is left of it.
 */
#include "platform/tcp_socket.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace kelv::platform {
namespace {

int fd(const TcpSocket& socket) { return static_cast<int>(socket.native()); }

}  // namespace

// A moved-from socket holds kNone, so the descriptor is closed once.
TcpSocket::~TcpSocket() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

std::expected<TcpSocket, std::string> tcp_connect(std::array<std::uint8_t, 4> address, std::uint16_t port,
                                                  std::chrono::milliseconds timeout) {
    // Non-blocking, so connect returns at once and the wait for the peer can be limited by poll.
    const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (raw < 0) return std::unexpected(os_error_text(errno));
    // Owns the descriptor from here on: every error return below closes it.
    TcpSocket socket(raw);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    std::memcpy(&peer.sin_addr, address.data(), address.size());

    if (::connect(raw, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // EINPROGRESS means the attempt goes on in the background; other errors are final.
        if (errno != EINPROGRESS) return std::unexpected(os_error_text(errno));

        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Rounded up: with 0.4 ms left, poll gets 1, where 0 would make it return without
            // waiting.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(std::string("connection timed out"));
            pollfd waiting{raw, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0) {
                // The deadline stays fixed, so repeated signals cannot stretch the time-out.
                if (errno == EINTR) continue;
                return std::unexpected(os_error_text(errno));
            }
            if (ready == 0) return std::unexpected(std::string("connection timed out"));
            break;
        }
        // A refused connection also wakes poll. SO_ERROR tells success from failure, and its
        // value, not errno, holds the reason.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(raw, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(os_error_text(errno));
        if (error != 0) return std::unexpected(os_error_text(error));
    }

    const int flags = ::fcntl(raw, F_GETFL);
    // Clears only O_NONBLOCK and keeps the other status flags.
    if (flags < 0 || ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
    return socket;
}

void tcp_set_no_delay(TcpSocket& socket) {
    const int on = 1;
    (void)::setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closes the sending half only; the peer sees the end of the data and can still answer.
void tcp_shutdown_send(TcpSocket& socket) { (void)::shutdown(fd(socket), SHUT_WR); }

// SO_SNDTIMEO is not used: when it expires after part of a buffer was taken,
// Linux reports the partial count as success, so a printer that stops reading
// would hold each job for two or three time-outs instead of one. Waiting with
// poll makes the time-out mean what the callers ask: nothing taken within it.
std::expected<std::size_t, std::string> tcp_send_some(TcpSocket& socket, std::span<const std::byte> bytes,
                                                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Sending comes before any wait, so bytes can go out even with a zero timeout.
        // MSG_DONTWAIT is needed because the socket itself is in blocking mode.
        const ssize_t sent = ::send(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error_text(errno));

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // EAGAIN is also what an expired SO_SNDTIMEO gives when nothing was sent.
        if (left.count() <= 0) return std::unexpected(os_error_text(EAGAIN));
        pollfd waiting{fd(socket), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready == 0) return std::unexpected(os_error_text(EAGAIN));
        // Any other wake-up goes round again, and send reports the socket's real state, errors
        // included.
        if (ready < 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

}  // namespace kelv::platform
