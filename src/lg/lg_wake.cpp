/*
 * Checks the host and MAC arguments in turn, then sends the wake packets on the coroutine's own
 * executor and answers with empty data.
 */
#include "lg/lg_wake.hpp"

#include <boost/asio/this_coro.hpp>

#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"
#include "lan/wake_on_lan.hpp"
#include "lib/command_args.hpp"

namespace kelv {

boost::asio::awaitable<CommandResult> lg_wake_command(const nlohmann::json& args) {
    constexpr std::string_view kName = "lg_wake";
    auto host = arg_string(args, kName, "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    auto mac_text = arg_string(args, kName, "mac");
    if (!mac_text) co_return std::unexpected(std::move(mac_text.error()));
    const auto ip = lan_ipv4(*host, DeviceKind::television);
    if (!ip) co_return std::unexpected(ip.error());
    const auto mac = wol_mac(*mac_text);
    // Failures so far left as error text; from here on, a bad MAC or a failed send answers with a
    // TV error object instead.
    if (!mac) co_return tv_error_object({TvErrorCode::bad_mac, ""});
    const auto woken = wol_send(co_await boost::asio::this_coro::executor, *ip, *mac);
    if (!woken) co_return tv_error_object(woken.error());
    co_return nlohmann::json{{"data", nlohmann::json::object()}, {"ok", true}};
}

}  // namespace kelv
