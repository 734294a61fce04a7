#include "samsung/sam_pair.hpp"

#include <nlohmann/json.hpp>

#include "lib/command_args.hpp"
#include "lib/text.hpp"

namespace kelv {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSamChannelBase = "/api/v2/channels/samsung.remote.control?name=";
constexpr std::string_view kEventAdmitted = "ms.channel.connect";
constexpr std::string_view kEventGaveUp = "ms.channel.timeOut";
constexpr std::string_view kEventRefused = "ms.channel.unauthorized";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// "data"."token" when it is a non-empty string.
std::string token_of(const json& event) {
    const auto data = event.find("data");
    if (data == event.end() || !data->is_object()) return {};
    const auto token = data->find("token");
    if (token == data->end() || !token->is_string()) return {};
    return token->get<std::string>();
}

}  // namespace

std::string sam_percent_encode(std::string_view token) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : token) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string sam_channel_path(std::string_view token) {
    std::string path(kSamChannelBase);
    path += kSamRemoteName;
    if (!token.empty()) {
        path += "&token=";
        path += sam_percent_encode(token);
    }
    return path;
}

SamTokenStep sam_token_event(SamTokenWait& wait, const json& message) {
    using Kind = SamTokenStep::Kind;
    const auto event = message.is_object() ? message.find("event") : message.end();
    if (event == message.end() || !event->is_string()) return {};
    const auto& name = event->get_ref<const std::string&>();
    if (name == kEventAdmitted) {
        std::string token = token_of(message);
        if (!token.empty() || wait.pairing == Pairing::no) return {Kind::token, std::move(token), {}};
        // Admitted during a pairing, but without a token: some sets send it
        // later, others never do.
        wait.admitted_without_token = true;
        return {};
    }
    if (name == kEventGaveUp) {
        if (wait.admitted_without_token) return {Kind::token, {}, {}};
        return {Kind::failed, {}, TvError{"timeout", std::string(kSamTvGaveUp)}};
    }
    if (name == kEventRefused) return {Kind::failed, {}, TvError{"denied", json_text(message)}};
    return {};
}

SamTokenStep sam_token_failure(const SamTokenWait& wait, TvError error) {
    if (wait.admitted_without_token && error.code == "timeout") return {SamTokenStep::Kind::token, {}, {}};
    return {SamTokenStep::Kind::failed, {}, std::move(error)};
}

boost::asio::awaitable<std::expected<TvConnectionPtr, TvError>> sam_connect(Ipv4 ip, std::string token) {
    const std::string path = sam_channel_path(token);
    auto secure = co_await tv_ws_open("wss://" + ip.text() + ":" + std::to_string(kSamSecurePort) + path);
    if (secure) co_return std::move(*secure);
    // Only a refusal on 8002 sends us to 8001: a set that is slow or speaks
    // no TLS there is not one to talk to in the clear.
    if (secure.error().timed_out) co_return std::unexpected(TvError{"connect", "wss: timeout"});
    if (!secure.error().refused) co_return std::unexpected(TvError{"connect", "wss: " + secure.error().text});
    const std::string refusal = "wss: " + secure.error().refused_text;
    auto plain = co_await tv_ws_open("ws://" + ip.text() + ":" + std::to_string(kSamPlainPort) + path);
    if (plain) co_return std::move(*plain);
    co_return std::unexpected(
        TvError{"connect", refusal + "; ws: " + (plain.error().timed_out ? std::string("timeout") : plain.error().text)});
}

boost::asio::awaitable<std::expected<std::string, TvError>> sam_wait_token(TvConnection& channel,
                                                                           std::chrono::seconds timeout,
                                                                           Pairing pairing) {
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
    co_await tv_ws_close(std::move(*channel));
    if (!token) co_return tv_error_object(token.error());
    co_return json{{"key", std::move(*token)}, {"ok", true}};
}

boost::asio::awaitable<CommandResult> sam_pair_command(const nlohmann::json& args) {
    auto host = arg_string(args, "sam_pair", "host");
    if (!host) co_return std::unexpected(std::move(host.error()));
    co_return co_await sam_pair(std::move(*host));
}

}  // namespace kelv
