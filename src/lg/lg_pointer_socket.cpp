#include "lg/lg_pointer_socket.hpp"

#include <memory>
#include <optional>

#include "lan/device_keeper.hpp"
#include "lan/tv_ws.hpp"
#include "lg/lg_request.hpp"

namespace kelv {
namespace {

using nlohmann::json;

// Asks the session for the pointer-input socket and opens it.
boost::asio::awaitable<std::expected<LgPointer, TvError>> lg_open_pointer(LgSession& session, Ipv4 set) {
    auto answer = co_await lg_request(session, std::string(kLgPointerSocketUri), std::nullopt);
    if (!answer) co_return std::unexpected(answer.error());
    const auto path = answer->is_object() ? answer->find("socketPath") : answer->end();
    if (path == answer->end() || !path->is_string())
        co_return std::unexpected(TvError{TvErrorCode::error, std::string(kLgNoPointerSocket)});
    const std::string& address = path->get_ref<const std::string&>();
    // Only the set itself is connected to, whatever it names.
    if (!lg_pointer_socket_is_on(address, set))
        co_return std::unexpected(TvError{TvErrorCode::error, std::string(kLgPointerSocketElsewhere)});
    auto opened = co_await tv_ws_open(address);
    if (!opened) co_return std::unexpected(tv_open_error("pointer", opened.error()));
    // Nothing is read from it; watching tells when the set has dropped it.
    tv_ws_watch(**opened);
    co_return LgPointer{std::move(*opened), {}};
}

}  // namespace

boost::asio::awaitable<std::expected<json, TvError>> lg_pointer_send(LgSession& session, Ipv4 set,
                                                                      const std::string& frame) {
    // One socket per session: one host and one key in its cache. A kept
    // socket serves until the set drops it.
    const auto is_usable = [](const LgPointer& pointer) { return !tv_ws_has_ended(*pointer.connection); };
    const auto open = [&session, set] { return lg_open_pointer(session, set); };
    const auto send = [&frame](const DeviceUse<LgPointer>& use,
                               DeviceAttempt) -> boost::asio::awaitable<std::expected<json, TvError>> {
        auto sent = co_await tv_ws_send_text(*use.entry->connection, frame);
        if (!sent) co_return std::unexpected(std::move(sent.error()));
        co_return json(nullptr);
    };
    // Pinged while idle like the session; dropping it is closing it, for a
    // socket that has ended is handed out no more.
    const auto keep = [](const boost::asio::any_io_executor& executor, const std::shared_ptr<LgPointer>& pointer,
                         std::uint64_t) {
        device_keep(
            executor, pointer, [](LgPointer& kept) { return kept.connection.get(); }, [](LgPointer&) { return true; },
            [](LgPointer& kept) { tv_ws_abort(*kept.connection); });
    };
    auto sent = device_cache_run(*session.pointer, std::string(), std::string(), is_usable, open, send, keep);
    co_return co_await std::move(sent);
}

bool lg_pointer_socket_is_on(std::string_view socket_path, const Ipv4& set) {
    // The opener's own reading of the address, so that what is checked is
    // what would be connected to.
    const auto url = tv_ws_parse_url(socket_path);
    return url && url->address == set;
}

}  // namespace kelv
