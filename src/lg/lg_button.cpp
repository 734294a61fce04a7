/*
 * Presses a remote button by sending one text frame over the pointer socket of a set's session.
 * lg_button_command takes the strings out of the arguments and hands them to lg_button, which
 * checks them, builds the frame and lets lg_with_session supply the session that lg_pointer_send
 * writes to. Every refusal comes before the session is asked for, so bad input causes no traffic.
 */
#include "lg/lg_button.hpp"

#include "lan/button_name.hpp"
#include "lg/lg_cmd.hpp"
#include "lg/lg_pointer_socket.hpp"
#include "lg/lg_request.hpp"
#include "lib/command_args.hpp"
#include "lib/text.hpp"

namespace kelv {

using nlohmann::json;

// The name goes in without escaping and the blank line ends the frame, so lg_button runs
// is_button_name first.
std::string lg_button_frame(std::string_view name) {
    std::string frame = "type:button\nname:";
    frame += name;
    frame += "\n\n";
    return frame;
}

boost::asio::awaitable<CommandResult> lg_button(LgSessionCache& cache, std::string host, std::string key,
                                                std::string name) {
    const auto ip = lan_ipv4(host, DeviceKind::television);
    if (!ip) co_return std::unexpected(ip.error());
    if (trim_white_space(key).empty()) co_return std::unexpected(std::string(kLgKeyAndUriNeeded));
    if (!is_button_name(name)) co_return std::unexpected(std::string(kButtonNameInvalid));
    const std::string host_key(trim_white_space(host));
    const std::string frame = lg_button_frame(name);

    // The lambda borrows frame, which lives in this coroutine until the await is done.
    const Ipv4 set = *ip;
    auto pressed = co_await lg_with_session(cache, set, host_key, key,
                                            [set, &frame](LgSession& session) { return lg_pointer_send(session, set, frame); });
    if (!pressed) co_return tv_error_object(pressed.error());
    // The socket gives no reply, so ok means the frame was sent, not that the set acted on it.
    co_return json{{"ok", true}};
}

boost::asio::awaitable<CommandResult> lg_button_command(LgSessionCache& cache, const nlohmann::json& args) {
    constexpr std::string_view kName = "lg_button";
    auto host = arg_string(args, kName, "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    auto key = arg_string(args, kName, "key");
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto name = arg_string(args, kName, "name");
    if (!name) co_return std::unexpected(std::move(name.error()));
    co_return co_await lg_button(cache, std::move(*host), std::move(*key), std::move(*name));
}

}  // namespace kelv
