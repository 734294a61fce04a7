/*
 * Sends one request to the television's REST port and turns the bytes that come back into a status
 * and a body. sam_rest owns the socket and puts a deadline over exchange, which connects, writes
 * and reads; the bytes then go through sam_parse_answer. sam_device_info sits on top and reduces a
 * failure of any kind to an empty optional.
 */
#include "samsung/sam_rest.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "lan/deadline.hpp"
#include "lan/read_to_end.hpp"
#include "lib/awaitable_tuple.hpp"
#include "lib/text.hpp"
#include "lib/trace.hpp"
#include "platform/os_error.hpp"

namespace kelv {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The socket stays with sam_rest, which also gives it to closing for the deadline, so this takes a
// reference. request is held by value because async_write only points at its bytes, which must
// live until the write ends.
asio::awaitable<std::expected<std::string, TvError>> exchange(tcp::socket& socket, Ipv4 ip, std::string request) {
    const tcp::endpoint peer(asio::ip::address_v4(ip.octets), kSamRestPort);
    if (auto [error] = co_await socket.async_connect(peer, kAsTuple); error)
        co_return std::unexpected(TvError{TvErrorCode::connect, platform::os_error_text(error.value())});
    if (auto [error, sent] = co_await asio::async_write(socket, asio::buffer(request), kAsTuple); error)
        co_return std::unexpected(TvError{TvErrorCode::connect, platform::os_error_text(error.value())});
    co_return co_await read_to_end(socket, kSamAnswerCap);
}

}  // namespace

asio::awaitable<std::expected<RestAnswer, TvError>> sam_rest(Ipv4 ip, std::string method, std::string path,
                                                             std::chrono::seconds timeout) {
    tcp::socket socket(co_await asio::this_coro::executor);
    if (trace_on()) trace("rest " + method + " http://" + ip.text() + ":" + std::to_string(kSamRestPort) + path);
    auto request = within(timeout, exchange(socket, ip, sam_rest_request(ip, method, path)), closing(socket));
    auto outcome = co_await std::move(request);
    // Two layers of result: an empty outcome means the deadline passed, while a present one holds
    // the exchange's own answer or error.
    if (!outcome) {
        if (trace_on()) trace("rest timeout " + ip.text());
        co_return std::unexpected(TvError{TvErrorCode::timeout, std::string(kTvTimeoutText)});
    }
    auto& answer = *outcome;
    if (!answer) {
        if (trace_on()) trace("rest failed " + ip.text() + ": " + answer.error().detail);
        co_return std::unexpected(std::move(answer.error()));
    }
    auto parsed = sam_parse_answer(*answer);
    if (trace_on())
        trace("rest status " + (parsed ? std::to_string(parsed->status) : std::string("unreadable")) + " from " +
              ip.text());
    co_return parsed;
}

asio::awaitable<std::optional<nlohmann::json>> sam_device_info(Ipv4 ip, std::chrono::seconds timeout) {
    const auto answer = co_await sam_rest(ip, "GET", "/api/v2/", timeout);
    if (!answer) co_return std::nullopt;
    auto value = parse_outside_json(answer->body);
    // Text that is not JSON arrives as a discarded value.
    if (value.is_discarded()) co_return std::nullopt;
    co_return value;
}

}  // namespace kelv
