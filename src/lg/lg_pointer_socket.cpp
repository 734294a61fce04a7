#include "lg/lg_pointer_socket.hpp"

#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan/tv_ws.hpp"
#include "lg/lg_request.hpp"

namespace kelv {
namespace {

using nlohmann::json;

// Asks the session for the pointer-input socket and opens it.
boost::asio::awaitable<std::expected<TvConnectionPtr, TvError>> lg_open_pointer(LgSession& session, Ipv4 set) {
    auto answer = co_await lg_request(session, std::string(kLgPointerSocketUri), std::nullopt);
    if (!answer) co_return std::unexpected(answer.error());
    const auto path = answer->is_object() ? answer->find("socketPath") : answer->end();
    if (path == answer->end() || !path->is_string())
        co_return std::unexpected(TvError{"error", std::string(kLgNoPointerSocket)});
    const std::string& address = path->get_ref<const std::string&>();
    // Only the set itself is connected to, whatever it names.
    if (!lg_pointer_socket_is_on(address, set))
        co_return std::unexpected(TvError{"error", std::string(kLgPointerSocketElsewhere)});
    auto opened = co_await tv_ws_open(address);
    if (!opened) {
        if (opened.error().timed_out) co_return std::unexpected(TvError{"timeout", std::string(kTvTooSlow)});
        co_return std::unexpected(TvError{"connect", "pointer: " + opened.error().text});
    }
    // Nothing is read from it; watching tells when the set has dropped it.
    tv_ws_watch(**opened);
    co_return std::move(*opened);
}

struct PointerSocket {
    std::shared_ptr<TvConnection> connection;
    bool opened_now = false;
};

// The session's pointer socket: the kept one unless it has ended or is
// `failed`, else one opened now. Presses that come while one is being opened
// wait for it, so that they go out in the order they came.
boost::asio::awaitable<std::expected<PointerSocket, TvError>> pointer_socket(LgSession& session, Ipv4 set,
                                                                             const TvConnection* failed) {
    while (session.pointer_opening) {
        const auto opening = session.pointer_opening;
        co_await opening->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    if (session.pointer && session.pointer.get() != failed && !tv_ws_has_ended(*session.pointer))
        co_return PointerSocket{session.pointer, false};
    session.pointer.reset();
    const auto opening = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                                     boost::asio::steady_timer::time_point::max());
    session.pointer_opening = opening;
    auto opened = co_await lg_open_pointer(session, set);
    session.pointer_opening.reset();
    opening->cancel();
    if (!opened) co_return std::unexpected(opened.error());
    session.pointer = std::shared_ptr<TvConnection>(std::move(*opened));
    co_return PointerSocket{session.pointer, true};
}

}  // namespace

boost::asio::awaitable<std::expected<json, TvError>> lg_pointer_send(LgSession& session, Ipv4 set,
                                                                      const std::string& frame) {
    auto pointer = co_await pointer_socket(session, set, nullptr);
    if (!pointer) co_return std::unexpected(pointer.error());
    auto sent = co_await tv_ws_send_text(*pointer->connection, frame);
    if (sent) co_return json(nullptr);
    if (pointer->opened_now) co_return std::unexpected(sent.error());
    // Dropped by the set, or the send failed: opened again, once.
    const TvConnection* failed = pointer->connection.get();
    pointer = co_await pointer_socket(session, set, failed);
    if (!pointer) co_return std::unexpected(pointer.error());
    sent = co_await tv_ws_send_text(*pointer->connection, frame);
    if (!sent) co_return std::unexpected(sent.error());
    co_return json(nullptr);
}

bool lg_pointer_socket_is_on(std::string_view socket_path, const Ipv4& set) {
    // The opener's own reading of the address, so that what is checked is
    // what would be connected to.
    const auto url = tv_ws_parse_url(socket_path);
    return url && url->address == set;
}

}  // namespace kelv
