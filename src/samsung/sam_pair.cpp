/*
 * Opens a control channel to a television, waits on it for a token and returns that token as the
 * command's answer. sam_pair_command takes the host from the arguments; sam_pair checks it,
 * connects without a token, waits and closes the channel. sam_token_event and sam_token_failure
 * decide what each message or failed read means, and the loop here carries the SamTokenWait state
 * between those decisions.
 */
#include "samsung/sam_pair.hpp"

#include <nlohmann/json.hpp>

#include "lib/command_args.hpp"
#include "lib/text.hpp"

namespace kelv {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

}  // namespace

boost::asio::awaitable<std::expected<TvConnectionPtr, TvError>> sam_connect(Ipv4 ip, std::string token) {
    const std::string path = sam_channel_path(token);
    auto secure = co_await tv_ws_open("wss://" + ip.text() + ":" + std::to_string(kSamSecurePort) + path);
    if (secure) co_return std::move(*secure);
    // Only a refusal on 8002 sends us to 8001: a set that is slow or speaks
    // no TLS there is not one to talk to in the clear.
    if (secure.error().kind != TvOpenFailureKind::refused) co_return std::unexpected(tv_open_error("wss", secure.error()));
    // The refusal in the system's own words, with its code.
    const std::string refusal = "wss: " + secure.error().refused_text;
    auto plain = co_await tv_ws_open("ws://" + ip.text() + ":" + std::to_string(kSamPlainPort) + path);
    if (plain) co_return std::move(*plain);
    co_return std::unexpected(TvError{TvErrorCode::connect, refusal + "; " + tv_open_error("ws", plain.error()).detail});
}

boost::asio::awaitable<std::expected<std::string, TvError>> sam_wait_token(TvConnection& channel,
                                                                           std::chrono::seconds timeout,
                                                                           Pairing pairing) {
    // Fixed once before the loop, so an event that is passed over uses up part of the timeout
    // instead of starting it anew.
    const auto deadline = Clock::now() + timeout;
    SamTokenWait wait{pairing, false};
    for (;;) {
        auto message = co_await tv_ws_next_json(channel, deadline);
        auto step = message ? sam_token_event(wait, *message) : sam_token_failure(wait, std::move(message.error()));
        if (step.kind == SamTokenStep::Kind::keep_waiting) continue;
        if (step.kind == SamTokenStep::Kind::token) co_return std::move(step.token);
        co_return std::unexpected(std::move(step.error));
    }
}

boost::asio::awaitable<CommandResult> sam_pair(std::string host) {
    const auto ip = lan_ipv4(host, DeviceKind::television);
    if (!ip) co_return std::unexpected(ip.error());
    auto channel = co_await sam_connect(*ip, "");
    if (!channel) co_return tv_error_object(channel.error());
    auto token = co_await sam_wait_token(**channel, kSamPairWait, Pairing::yes);
    // Closing comes before the token is examined, so success and failure both pass through it;
    // afterwards channel holds a moved-from pointer and must not be used.
    co_await tv_ws_close(std::move(*channel));
    if (!token) co_return tv_error_object(token.error());
    // key is an empty string when the set admitted the pairing without ever giving a token.
    co_return json{{"key", std::move(*token)}, {"ok", true}};
}

boost::asio::awaitable<CommandResult> sam_pair_command(const nlohmann::json& args) {
    auto host = arg_string(args, "sam_pair", "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    co_return co_await sam_pair(std::move(*host));
}

}  // namespace kelv
