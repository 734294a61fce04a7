#pragma once
// Television WebSocket connections (LG on 3001/3000, Samsung on 8002/8001):
// open under one 5-second limit, compact JSON text messages out, the next
// JSON message in before a deadline, ping, close. Secure connections accept
// any certificate: televisions present self-signed ones for other names.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"

namespace kelv {

// Connect, TLS and upgrade together.
inline constexpr std::chrono::seconds kTvOpenLimit{5};
// One send, its wait behind earlier sends on the connection included.
inline constexpr std::chrono::seconds kTvSendLimit{5};
// A message from a set that is larger, or whose JSON holds more values, is
// skipped like noise without being built: the largest real answers (an LG
// channel list of a few thousand channels) are a few megabytes, and one
// message must not cost its set's event loop more than a moment or the process
// more than a few tens of megabytes.
inline constexpr std::size_t kTvMessageLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kTvMessageValues = 400'000;
inline constexpr std::string_view kTvConnectionEnded = "связь с телевизором прервана";
inline constexpr std::string_view kTvClosed = "телевизор закрыл связь";
inline constexpr std::string_view kTvTooSlow = "телевизор не ответил вовремя";

struct TvConnection;
struct TvConnectionDeleter {
    void operator()(TvConnection* connection) const;
};
// Dropping it closes the TCP connection without a Close message.
using TvConnectionPtr = std::unique_ptr<TvConnection, TvConnectionDeleter>;

enum class TvOpenFailureKind {
    timed_out,  // kTvOpenLimit passed
    refused,    // the TCP connection was refused
    failed,     // anything else: TLS, the upgrade, an address that is none
};

struct TvOpenFailure {
    TvOpenFailureKind kind = TvOpenFailureKind::failed;
    std::string text;          // the client's text (empty when timed out)
    std::string refused_text;  // when refused: the operating system's own text
};

// "timeout", or the client's text.
std::string tv_open_failure_text(const TvOpenFailure& failure);
// A failed opening as the television error: always a "connect" one, its
// detail "<road>: " and the failure's text.
TvError tv_open_error(std::string_view road, const TvOpenFailure& failure);

struct TvUrl {
    bool secure = false;
    Ipv4 address;
    std::uint16_t port = 0;
    std::string path;  // "/" when the address has none
};

// "ws://a.b.c.d:port/path" or "wss://…": a dotted address, a port from 1 to
// 65535 without leading zeros, and a path of visible ASCII characters, which
// goes into the upgrade request as it is. Anything else is no address.
std::optional<TvUrl> tv_ws_parse_url(std::string_view url);

// url as tv_ws_parse_url takes it; a fresh TLS client for each secure
// attempt, with server name indication set to the address.
boost::asio::awaitable<std::expected<TvConnectionPtr, TvOpenFailure>> tv_ws_open(std::string url);

// Writes on one connection go out one at a time, in the order they were
// asked for, whoever asks; text messages asked for while a write is going
// out leave together after it, in one TCP write (a TLS record each). A send
// (or ping, or Close) that has not gone out within kTvSendLimit closes the
// connection: it has failed, and every write waiting behind it fails then
// too.
boost::asio::awaitable<std::expected<void, TvError>> tv_ws_send_json(TvConnection& connection,
                                                                     const nlohmann::json& value);
// One text message as it is; text must outlive the send.
boost::asio::awaitable<std::expected<void, TvError>> tv_ws_send_text(TvConnection& connection, std::string_view text);
// Several text messages back to back, with no other write between them.
boost::asio::awaitable<std::expected<void, TvError>> tv_ws_send_texts(TvConnection& connection,
                                                                      std::span<const std::string> texts);

// The next text message that is JSON within the limits above; other messages
// are skipped without extending the deadline. A deadline that passes leaves
// the read under way and the connection usable: the next call takes what it
// brings.
boost::asio::awaitable<std::expected<nlohmann::json, TvError>> tv_ws_next_json(
    TvConnection& connection, std::chrono::steady_clock::time_point deadline);

// From now on every message the television sends is read and discarded, so
// that tv_ws_has_ended can tell, without waiting, whether it has closed or
// dropped the connection. For connections that are only written to from
// then on (sends, pings, close); tv_ws_next_json is not for them.
void tv_ws_watch(TvConnection& connection);
// While it lives, every JSON text message a watched connection brings is
// shown to `message` (on the connection's event loop, which it must not hold)
// before it is discarded.
class TvListening {
public:
    TvListening(TvConnection& connection, std::function<void(const nlohmann::json&)> message);
    TvListening(const TvListening&) = delete;
    TvListening& operator=(const TvListening&) = delete;
    ~TvListening();

private:
    TvConnection& connection_;
    std::function<void(const nlohmann::json&)> message_;
};

// Whether Nagle's delay is off on the connection's socket.
bool tv_ws_no_delay(TvConnection& connection);

// The watched connection has ended (Close message, end of stream, error),
// as far as what has arrived tells.
bool tv_ws_has_ended(const TvConnection& connection);

boost::asio::awaitable<std::expected<void, TvError>> tv_ws_send_ping(TvConnection& connection);

// Sends a ping and waits up to `wait` for the set to be heard from (its
// pong, or anything else it sends). Only a connection with a read under way
// (a watched one, or one that is read all along) can hear anything.
boost::asio::awaitable<bool> tv_ws_ping_answered(TvConnection& connection, std::chrono::steady_clock::duration wait);

// The last time a write on the connection went out or the set was heard.
std::chrono::steady_clock::time_point tv_ws_last_activity(const TvConnection& connection);

// Closes the TCP connection now, without a Close message: every read and
// write on it fails at once, and a watched one has ended.
void tv_ws_abort(TvConnection& connection);

// One Close message without code or reason, outcome ignored; then dropped.
boost::asio::awaitable<void> tv_ws_close(TvConnectionPtr connection);

}  // namespace kelv
